// The lean reader; see lean_reader.h.
#include "lean_reader.h"

#include "dictionary.h"
#include "inflated_window.h"

#include "dicomkit/reading_limits.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dicomkit {

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
constexpr uint32_t kTagItem = 0xFFFEE000;
constexpr uint32_t kTagItemDelimitation = 0xFFFEE00D;
constexpr uint32_t kTagSequenceDelimitation = 0xFFFEE0DD;
constexpr uint16_t kGroupFileMeta = 0x0002;
constexpr uint16_t kGroupDelimiters = 0xFFFE;

// Bytes read ahead of what the parser asks for: enough for the whole header
// of a typical image in one read.
constexpr size_t kReadAhead = 16 * 1024;
// Read ahead while stepping from fragment to fragment of pixel data.
constexpr size_t kFragmentReadAhead = 64;
// Values of implicit VR elements up to this size are kept without asking the
// dictionary whether they are bulk data.
constexpr uint32_t kKeepUnlookedUpTo = 64 * 1024;
// Room made in the index at first, in elements: a CT or MR header has a few
// hundred top-level elements.
constexpr size_t kTypicalElements = 512;

constexpr std::string_view kUidImplicitLittleEndian = "1.2.840.10008.1.2";
constexpr std::string_view kUidExplicitBigEndian = "1.2.840.10008.1.2.2";
constexpr std::string_view kUidDeflated = "1.2.840.10008.1.2.1.99";
constexpr std::string_view kUidJpipReferencedDeflate = "1.2.840.10008.1.2.4.95";

struct Syntax {
    bool explicitVr = true;
    bool bigEndian = false;
};

constexpr Syntax kExplicitLittle{true, false};
constexpr Syntax kImplicitLittle{false, false};

inline uint16_t u16(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline uint32_t u32(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

// A view of the file through the loaded file's buffer. The bytes the parser
// asks for are read into the buffer's last stretch (the current chunk),
// extended while the parser moves on through the file, and started afresh
// where it jumps over a value it does not keep. Bytes before the end of the
// last kept value stay where they are, so the index can point at them; the
// rest of the buffer is reused for the next chunk.
class FileWindow {
public:
    FileWindow(int fd, uint64_t size, ByteBuffer& buffer) : fd_(fd), size_(size), buffer_(buffer) {}

    uint64_t size() const { return size_; }
    int lastError() const { return lastError_; }

    // The rest of the file from `position` on, as compressed data.
    DeflatedInput deflatedFrom(uint64_t position) const { return {fd_, position, size_, nullptr}; }

    // Whether the file holds at least `end` bytes (for a value about to be
    // read, or one stepped over).
    bool holds(uint64_t end) const { return end <= size_; }
    bool skipTo(uint64_t end) const { return end <= size_; }
    bool endsAt(uint64_t position) const { return position >= size_; }

    // Why the last request could not be met.
    ReadOutcome failure() const
    {
        if (lastError_ != 0)
            return {ReadStatus::IoError, std::strerror(lastError_)};
        return {ReadStatus::Truncated, {}};
    }

    // The `n` bytes at `offset`, or nullptr when the file ends before them
    // (or a read fails: lastError() then is the errno). Valid until the next
    // call.
    const uint8_t* bytes(uint64_t offset, size_t n, size_t readAhead = kReadAhead)
    {
        if (offset >= chunkStart_ && offset + n <= chunkStart_ + chunkLength_)
            return buffer_.data() + chunkAt_ + (offset - chunkStart_);
        return read(offset, n, readAhead);
    }

    // Makes the `n` bytes at `offset` part of what the buffer keeps and
    // answers where they start in it.
    bool keep(uint64_t offset, size_t n, uint32_t& at)
    {
        if (n == 0) {
            at = 0;
            return true;
        }
        const uint8_t* value = bytes(offset, n);
        if (!value)
            return false;
        at = static_cast<uint32_t>(value - buffer_.data());
        kept_ = at + n;
        return true;
    }

    // The current chunk: the file's bytes [chunkStart(), chunkEnd()) at
    // chunkData(), which is offset chunkAt() in the buffer. Valid until the
    // next request.
    const uint8_t* chunkData() const { return buffer_.data() + chunkAt_; }
    size_t chunkAt() const { return chunkAt_; }
    uint64_t chunkStart() const { return chunkStart_; }
    uint64_t chunkEnd() const { return chunkStart_ + chunkLength_; }
    size_t bufferSize() const { return buffer_.size(); }
    // Keeps the buffer's bytes up to `end`, which lies in the current chunk.
    void keepUpTo(size_t end) { kept_ = end; }

    // Gives back the buffer beyond the last kept value.
    void releaseUnkept()
    {
        buffer_.truncate(kept_);
        chunkAt_ = kept_;
        chunkStart_ = 0;
        chunkLength_ = 0;
    }

private:
    const uint8_t* read(uint64_t offset, size_t n, size_t readAhead)
    {
        if (offset > size_ || n > size_ - offset)
            return nullptr;
        const uint64_t end = offset + std::min<uint64_t>(std::max(n, readAhead), size_ - offset);
        const uint64_t chunkEnd = chunkStart_ + chunkLength_;
        if (chunkLength_ == 0 || offset < chunkStart_ || offset > chunkEnd) {
            // Not next to the current chunk: a new one after the kept bytes.
            buffer_.truncate(kept_);
            chunkAt_ = kept_;
            chunkStart_ = offset;
            chunkLength_ = 0;
        }
        const uint64_t from = chunkStart_ + chunkLength_;
        const auto more = static_cast<size_t>(end - from);
        if (!readAt(from, more, buffer_.extend(more))) {
            buffer_.truncate(chunkAt_ + chunkLength_);
            return nullptr;
        }
        chunkLength_ += more;
        return buffer_.data() + chunkAt_ + (offset - chunkStart_);
    }

    bool readAt(uint64_t offset, size_t n, uint8_t* out)
    {
        while (n > 0) {
            const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                lastError_ = errno;
                return false;
            }
            if (got == 0)
                return false;  // the file shrank under us: treated as its end
            out += got;
            offset += static_cast<uint64_t>(got);
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    int fd_;
    uint64_t size_;
    ByteBuffer& buffer_;
    size_t kept_ = 0;          // the buffer's bytes up to here are kept
    size_t chunkAt_ = 0;       // where the current chunk starts in the buffer
    uint64_t chunkStart_ = 0;  // ... and in the file
    size_t chunkLength_ = 0;
    int lastError_ = 0;
};

// A whole file in memory, read where it lies: one chunk from its first byte
// to its last, which the index points into (ValuePlace::WholeFile).
class MemoryWindow {
public:
    explicit MemoryWindow(std::span<const uint8_t> file) : data_(file.data()), size_(file.size()) {}

    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    int lastError() const { return 0; }

    bool holds(uint64_t end) const { return end <= size_; }
    bool skipTo(uint64_t end) const { return end <= size_; }
    bool endsAt(uint64_t position) const { return position >= size_; }
    ReadOutcome failure() const { return {ReadStatus::Truncated, {}}; }

    const uint8_t* bytes(uint64_t offset, size_t n, size_t /*readAhead*/ = 0) const
    {
        return offset <= size_ && n <= size_ - offset ? data_ + offset : nullptr;
    }

    // Where the `n` bytes at `offset` lie: at that offset of the file.
    bool keep(uint64_t offset, size_t n, uint32_t& at) const
    {
        if (!bytes(offset, n))
            return false;
        at = static_cast<uint32_t>(offset);
        return true;
    }

    const uint8_t* chunkData() const { return data_; }
    size_t chunkAt() const { return 0; }
    uint64_t chunkStart() const { return 0; }
    uint64_t chunkEnd() const { return size_; }
    size_t bufferSize() const { return 0; }
    void keepUpTo(size_t /*end*/) {}
    void releaseUnkept() {}

    DeflatedInput deflatedFrom(uint64_t position) const { return {-1, position, size_, data_}; }

private:
    const uint8_t* data_;
    uint64_t size_;
};

// Where a window's kept values lie, and whether the reader may index a whole
// chunk of it at a time (indexWithinChunk).
template <class Window>
inline constexpr ValuePlace kKeptPlace = ValuePlace::Buffer;
template <>
inline constexpr ValuePlace kKeptPlace<MemoryWindow> = ValuePlace::WholeFile;
template <class Window>
inline constexpr bool kIndexesChunks = !std::is_same_v<Window, InflatedWindow>;

// Puts a value of the data set in the loaded file's buffer: where it lies,
// for the file itself (in the buffer, or in memory); a copy, for inflated
// bytes (dropped as the window moves on).
template <class Window>
bool keepValue(Window& window, ByteBuffer& /*buffer*/, uint64_t offset, size_t n, uint32_t& at)
{
    return window.keep(offset, n, at);
}

bool keepValue(InflatedWindow& window, ByteBuffer& buffer, uint64_t offset, size_t n, uint32_t& at)
{
    at = static_cast<uint32_t>(buffer.size());
    if (n == 0)
        return true;
    const uint8_t* value = window.bytes(offset, n);
    if (!value)
        return false;
    buffer.append(value, n);
    return true;
}

struct Header {
    uint32_t tag = 0;
    Vr vr = kVrImplicit;
    uint32_t length = 0;
    uint64_t valueStart = 0;
};

// The elements of a data set, read through a Window: the file itself
// (FileWindow) or the inflated bytes of a deflated data set
// (InflatedWindow). Every stored length is checked against the bytes the
// window holds before anything is read or kept for it.
//
// The steps answer false when reading must stop; `failure_` then says why.
template <class Window>
class DataSetParser {
public:
    DataSetParser(Window& window, LoadedFile& out) : window_(window), out_(out) {}

    // The top-level elements of the data set from `position` on, up to and
    // including the pixel data header.
    bool readDataSet(uint64_t position, Syntax syntax)
    {
        // The loop runs for every element of every file: one copy per
        // encoding, so that each reads its headers without asking which.
        if (syntax.explicitVr)
            return syntax.bigEndian ? readElements<true, true>(position) : readElements<true, false>(position);
        return syntax.bigEndian ? readElements<false, true>(position) : readElements<false, false>(position);
    }

    const ReadOutcome& failure() const { return failure_; }

protected:
    bool fail(ReadOutcome outcome)
    {
        failure_ = std::move(outcome);
        return false;
    }
    bool windowFailed() { return fail(window_.failure()); }
    bool malformed(std::string reason) { return fail({ReadStatus::Malformed, std::move(reason)}); }

    // Reads the element header at `position` in `syntax`. Items and
    // delimiters carry no VR in any syntax.
    bool readHeader(uint64_t position, Syntax syntax, Header& header)
    {
        if (syntax.explicitVr)
            return syntax.bigEndian ? readHeaderIn<true, true>(position, header)
                                    : readHeaderIn<true, false>(position, header);
        return syntax.bigEndian ? readHeaderIn<false, true>(position, header)
                                : readHeaderIn<false, false>(position, header);
    }

    template <bool ExplicitVr, bool BigEndian>
    [[gnu::always_inline]] bool readHeaderIn(uint64_t position, Header& header)
    {
        const uint8_t* p = window_.bytes(position, 8);
        if (!p)
            return windowFailed();
        const uint16_t group = u16(p, BigEndian);
        header.tag = uint32_t(group) << 16 | u16(p + 2, BigEndian);
        if (!ExplicitVr || group == kGroupDelimiters) {
            header.vr = kVrImplicit;
            header.length = u32(p + 4, BigEndian);
            header.valueStart = position + 8;
            return true;
        }
        if (!looksLikeVr(p[4], p[5]))
            return malformed("invalid value representation in element " + tagText(header.tag));
        header.vr = makeVr(static_cast<char>(p[4]), static_cast<char>(p[5]));
        if (!hasLongLengthField(header.vr)) {
            header.length = u16(p + 6, BigEndian);
            header.valueStart = position + 8;
            return true;
        }
        p = window_.bytes(position, 12);
        if (!p)
            return windowFailed();
        header.length = u32(p + 8, BigEndian);
        header.valueStart = position + 12;
        return true;
    }

    // Indexes an element of defined length; with `keep`, its value is put in
    // the buffer for GetValue.
    [[gnu::always_inline]] bool addDefinedLength(const Header& header, Syntax syntax, bool keep)
    {
        const uint64_t end = header.valueStart + header.length;
        if (!(keep ? window_.holds(end) : window_.skipTo(end)))
            return windowFailed();
        ElementRecord& record = out_.elements.emplace_back();
        record.tag = header.tag;
        record.vr = header.vr;
        record.bigEndian = syntax.bigEndian;
        record.length = header.length;
        if (keep) {
            if (out_.bytes.size() + header.length > std::numeric_limits<uint32_t>::max())
                return malformed("values too large");
            if (!keepValue(window_, out_.bytes, header.valueStart, header.length, record.valueOffset))
                return windowFailed();
            record.place = kKeptPlace<Window>;
        }
        return true;
    }

    Window& window_;
    LoadedFile& out_;
    ReadOutcome failure_;

private:
    template <bool ExplicitVr, bool BigEndian>
    bool readElements(uint64_t position)
    {
        constexpr Syntax syntax{ExplicitVr, BigEndian};
        while (!window_.endsAt(position)) {
            if constexpr (kIndexesChunks<Window> && !BigEndian) {
                position = indexWithinChunk<ExplicitVr>(position);
                if (window_.endsAt(position))
                    break;
            }
            Header header;
            if (!readHeaderIn<ExplicitVr, BigEndian>(position, header))
                return false;
            if (header.tag >> 16 == kGroupDelimiters) {
                // A stray sequence delimiter after the data set is tolerated.
                if (header.tag == kTagSequenceDelimitation && header.length == 0) {
                    position = header.valueStart;
                    continue;
                }
                return malformed("item " + tagText(header.tag) + " outside a sequence");
            }
            if (header.tag == kTagPixelData)
                return addPixelData(header, syntax);
            if (header.length == kUndefinedLength) {
                uint64_t end = 0;
                if (!skipSequence(header.valueStart, contentSyntax(header, syntax), 1, end))
                    return false;
                addUnkept(header, syntax, end);
                position = end;
                continue;
            }
            if (!addDefinedLength(header, syntax, shouldKeep(header, syntax)))
                return false;
            position = header.valueStart + header.length;
        }
        return true;
    }

    // Indexes the elements from `position` on whose header and kept value
    // lie wholly in the window's current chunk: the common case, read with
    // everything at hand in local variables. Stops before anything that
    // needs more (the pixel data, items, undefined lengths, a value or header
    // the chunk does not hold, an invalid VR, an implicit VR value too large
    // to keep unasked, a full index) and answers where, so that the loop
    // above reads that element the general way, with the same result.
    template <bool ExplicitVr>
    uint64_t indexWithinChunk(uint64_t position)
    {
        const uint64_t chunkStart = window_.chunkStart();
        const uint64_t chunkEnd = window_.chunkEnd();
        if (position < chunkStart)
            return position;
        const uint8_t* const chunk = window_.chunkData();
        const size_t chunkAt = window_.chunkAt();
        const uint64_t fileSize = window_.size();
        // A kept value's place in the buffer must fit 32 bits, as the
        // general way checks: the longest value this chunk may keep.
        const uint64_t bufferSize = window_.bufferSize();
        constexpr uint64_t kLargestPlace = std::numeric_limits<uint32_t>::max();
        const uint64_t keepLimit = bufferSize <= kLargestPlace ? kLargestPlace - bufferSize : 0;
        std::vector<ElementRecord>& elements = out_.elements;
        uint64_t keptUpTo = 0;  // where the last kept value ends, in the file
        while (position + 12 <= chunkEnd && elements.size() < elements.capacity()) {
            const uint8_t* p = chunk + (position - chunkStart);
            const uint16_t group = u16(p, false);
            const uint32_t tag = uint32_t(group) << 16 | u16(p + 2, false);
            if (group == kGroupDelimiters || tag == kTagPixelData)
                break;
            Vr vr = kVrImplicit;
            uint32_t length;
            uint64_t valueStart;
            bool keep;
            if constexpr (ExplicitVr) {
                const uint8_t first = p[4];
                const uint8_t second = p[5];
                if (!looksLikeVr(first, second))
                    break;
                vr = makeVr(static_cast<char>(first), static_cast<char>(second));
                // Two letters already: straight to the table, without
                // traitsOf asking again.
                const uint8_t traits = vr_traits::kTable[vr_traits::index(first, second)];
                if (traits & vr_traits::kLongLength) {
                    length = u32(p + 8, false);
                    valueStart = position + 12;
                } else {
                    length = u16(p + 6, false);
                    valueStart = position + 8;
                }
                keep = traits & (vr_traits::kText | vr_traits::kNumber);
            } else {
                length = u32(p + 4, false);
                valueStart = position + 8;
                if (length > kKeepUnlookedUpTo)
                    break;
                keep = true;
            }
            if (length == kUndefinedLength)
                break;
            const uint64_t end = valueStart + length;
            if (keep ? end > chunkEnd || length > keepLimit : end > fileSize)
                break;
            uint32_t valueOffset = 0;
            if (keep && length > 0) {
                valueOffset = static_cast<uint32_t>(chunkAt + (valueStart - chunkStart));
                keptUpTo = end;
            }
            elements.push_back({.tag = tag,
                                .vr = vr,
                                .place = keep ? kKeptPlace<Window> : ValuePlace::None,
                                .length = length,
                                .valueOffset = valueOffset});
            position = end;
        }
        if (keptUpTo > 0)
            window_.keepUpTo(chunkAt + (keptUpTo - chunkStart));
        return position;
    }

    // The encoding inside an undefined-length value: a UN value holds
    // implicit VR little endian data.
    static Syntax contentSyntax(const Header& header, Syntax syntax)
    {
        return header.vr == kVrUN ? kImplicitLittle : syntax;
    }

    bool shouldKeep(const Header& header, Syntax syntax) const
    {
        if (syntax.explicitVr)
            return isTextOrNumber(header.vr);
        if (header.length <= kKeepUnlookedUpTo)
            return true;
        const Vr vr = dictionaryVr(header.tag);
        return isTextOrNumber(vr) || readsAsNumber(vr);
    }

    void addUnkept(const Header& header, Syntax syntax, uint64_t end)
    {
        ElementRecord& record = out_.elements.emplace_back();
        record.tag = header.tag;
        // An implicit VR element of undefined length can only be a sequence.
        record.vr = header.vr == kVrImplicit ? kVrSQ : header.vr;
        record.bigEndian = syntax.bigEndian;
        // The content up to (not including) the sequence delimitation item.
        const uint64_t content = end - 8 - header.valueStart;
        record.length = static_cast<uint32_t>(std::min<uint64_t>(content, kUndefinedLength - 1));
    }

    bool addPixelData(const Header& header, Syntax syntax)
    {
        if (header.length != kUndefinedLength)
            return addDefinedLength(header, syntax, false);
        uint64_t end = 0;
        if (!skipFragments(header.valueStart, syntax, end))
            return false;
        addUnkept(header, syntax, end);
        return true;
    }

    // The tag and length of an item or sequence delimiter, from the 8 bytes
    // `p` at `position` (null when the window could not give them); moves
    // `position` past them.
    bool readItemHeader(const uint8_t* p, Syntax syntax, uint64_t& position, uint32_t& tag, uint32_t& length)
    {
        if (!p)
            return windowFailed();
        tag = uint32_t(u16(p, syntax.bigEndian)) << 16 | u16(p + 2, syntax.bigEndian);
        length = u32(p + 4, syntax.bigEndian);
        position += 8;
        return true;
    }

    // Steps over encapsulated pixel data: items of defined length up to the
    // sequence delimiter. `end` is the offset after the delimiter.
    bool skipFragments(uint64_t position, Syntax syntax, uint64_t& end)
    {
        for (;;) {
            uint32_t tag = 0, length = 0;
            if (!readItemHeader(window_.bytes(position, 8, kFragmentReadAhead), syntax, position, tag, length))
                return false;
            if (tag == kTagSequenceDelimitation) {
                end = position;
                return true;
            }
            if (tag != kTagItem || length == kUndefinedLength)
                return malformed("invalid pixel data fragment " + tagText(tag));
            position += length;
            if (!window_.skipTo(position))
                return windowFailed();
        }
    }

    // Steps over the items of an undefined-length sequence starting at
    // `position`, nested `depth` deep (1 at the top level of the data set).
    // `end` is the offset after its sequence delimiter.
    bool skipSequence(uint64_t position, Syntax syntax, int depth, uint64_t& end)
    {
        if (depth > kMaxSequenceDepth)
            return fail({ReadStatus::BeyondLimits, "sequences nested too deeply"});
        for (;;) {
            uint32_t tag = 0, length = 0;
            if (!readItemHeader(window_.bytes(position, 8), syntax, position, tag, length))
                return false;
            if (tag == kTagSequenceDelimitation) {
                end = position;
                return true;
            }
            if (tag != kTagItem)
                return malformed("unexpected element " + tagText(tag) + " in a sequence");
            if (length != kUndefinedLength) {
                position += length;
                if (!window_.skipTo(position))
                    return windowFailed();
                continue;
            }
            if (!skipItem(position, syntax, depth + 1, position))
                return false;
        }
    }

    // Steps over the elements of an undefined-length item starting at
    // `position`. `end` is the offset after its item delimiter.
    bool skipItem(uint64_t position, Syntax syntax, int depth, uint64_t& end)
    {
        for (;;) {
            Header header;
            if (!readHeader(position, syntax, header))
                return false;
            if (header.tag == kTagItemDelimitation) {
                end = header.valueStart;
                return true;
            }
            if (header.length == kUndefinedLength) {
                if (!skipSequence(header.valueStart, contentSyntax(header, syntax), depth, position))
                    return false;
                continue;
            }
            position = header.valueStart + header.length;
            if (!window_.skipTo(position))
                return windowFailed();
        }
    }
};

// How the meta header names the data set's encoding.
enum class NamedSyntax { None, ImplicitLittle, ExplicitBig, ExplicitLittle, Deflated };

NamedSyntax namedSyntax(std::string_view uid)
{
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
        uid.remove_suffix(1);
    if (uid.empty())
        return NamedSyntax::None;
    if (uid == kUidDeflated || uid == kUidJpipReferencedDeflate)
        return NamedSyntax::Deflated;
    if (uid == kUidImplicitLittleEndian)
        return NamedSyntax::ImplicitLittle;
    if (uid == kUidExplicitBigEndian)
        return NamedSyntax::ExplicitBig;
    return NamedSyntax::ExplicitLittle;
}

// A whole file: preamble and file meta information, then its data set in
// the transfer syntax they name (or one worked out from its first element).
// Read through a FileWindow, or a MemoryWindow for a file already in memory.
template <class Window>
class FileParser : public DataSetParser<Window> {
    using Base = DataSetParser<Window>;
    using Base::addDefinedLength;
    using Base::fail;
    using Base::failure_;
    using Base::malformed;
    using Base::out_;
    using Base::readDataSet;
    using Base::readHeader;
    using Base::window_;
    using Base::windowFailed;

public:
    using Base::Base;

    ReadOutcome run()
    {
        if (!read())
            return std::move(failure_);
        out_.finish();
        return {};
    }

private:
    bool read()
    {
        out_.clear();
        if (out_.elements.capacity() == 0)
            out_.elements.reserve(kTypicalElements);
        if constexpr (std::is_same_v<Window, MemoryWindow>)
            out_.wholeFile = window_.data();
        const uint64_t size = window_.size();
        uint64_t position = 0;
        bool partTen = false;
        NamedSyntax named = NamedSyntax::None;
        if (size >= 132) {
            const uint8_t* head = window_.bytes(0, 132);
            if (!head)
                return windowFailed();
            partTen = std::memcmp(head + 128, "DICM", 4) == 0;
        }
        if (partTen) {
            position = 132;
            if (!readMeta(position, named))
                return false;
        }
        if (position == size)
            return partTen || fail({ReadStatus::NotDicom, {}});
        Syntax syntax;
        switch (named) {
        case NamedSyntax::Deflated:
            return readDeflated(position);
        case NamedSyntax::ImplicitLittle:
            syntax = kImplicitLittle;
            break;
        case NamedSyntax::ExplicitBig:
            syntax = Syntax{true, true};
            break;
        case NamedSyntax::ExplicitLittle:
            syntax = kExplicitLittle;
            break;
        case NamedSyntax::None:
            if (!detect(position, partTen, syntax))
                return false;
            break;
        }
        return readDataSet(position, syntax);
    }

    // A deflated data set from `position` on: explicit VR little endian once
    // inflated. Its values are copied into the buffer, after the meta
    // header's.
    bool readDeflated(uint64_t position)
    {
        window_.releaseUnkept();
        InflatedWindow inflated(window_.deflatedFrom(position));
        DataSetParser<InflatedWindow> parser(inflated, out_);
        return parser.readDataSet(0, kExplicitLittle) || fail(parser.failure());
    }

    // The file meta information: explicit VR little endian elements of group
    // 0002 from `position` on.
    bool readMeta(uint64_t& position, NamedSyntax& named)
    {
        uint32_t transferSyntaxIndex = kUndefinedLength;
        while (position < window_.size()) {
            const uint8_t* p = window_.bytes(position, 2);
            if (!p)
                return windowFailed();
            if (u16(p, false) != kGroupFileMeta)
                break;
            Header header;
            if (!readHeader(position, kExplicitLittle, header))
                return false;
            if (header.length == kUndefinedLength)
                return malformed("undefined length in the file meta information");
            if (!addDefinedLength(header, kExplicitLittle, /*keep=*/true))
                return false;
            if (header.tag == 0x00020010)
                transferSyntaxIndex = static_cast<uint32_t>(out_.elements.size() - 1);
            position = header.valueStart + header.length;
        }
        if (transferSyntaxIndex != kUndefinedLength)
            named = namedSyntax(out_.valueOf(out_.elements[transferSyntaxIndex]));
        return true;
    }

    // Works out the encoding of a data set without a transfer syntax from its
    // first element; for a file without a preamble this also decides whether
    // it is DICOM at all: an even group up to that of the pixel data, a VR
    // (or none), a length that fits the file.
    bool detect(uint64_t position, bool partTen, Syntax& syntax)
    {
        const uint64_t remaining = window_.size() - position;
        const uint8_t* p = remaining >= 8 ? window_.bytes(position, 8) : nullptr;
        if (!p) {
            if (window_.lastError() != 0)
                return windowFailed();
            return fail({partTen ? ReadStatus::Truncated : ReadStatus::NotDicom, {}});
        }
        const uint16_t groupLittle = u16(p, false);
        const uint16_t groupBig = u16(p, true);
        const bool bigEndian = groupBig < groupLittle;
        const bool explicitVr =
            looksLikeVr(p[4], p[5]) && isKnownVr(makeVr(static_cast<char>(p[4]), static_cast<char>(p[5])));
        syntax = Syntax{explicitVr, bigEndian};
        if (!partTen) {
            const uint16_t group = bigEndian ? groupBig : groupLittle;
            Header header;
            const bool plausible = group >= 0x0002 && group <= 0x7FE0 && group % 2 == 0 &&
                                   readHeader(position, syntax, header) &&
                                   (header.length == kUndefinedLength ||
                                    header.valueStart + header.length <= window_.size());
            if (!plausible)
                return fail({ReadStatus::NotDicom, {}});
        }
        if (!explicitVr && bigEndian)
            return fail({ReadStatus::NeedsDcmtk, "implicit VR big endian"});
        return true;
    }
};

} // namespace

ReadOutcome readLean(int fd, uint64_t fileSize, LoadedFile& out)
{
    FileWindow window(fd, fileSize, out.bytes);
    return FileParser<FileWindow>(window, out).run();
}

ReadOutcome readLean(std::span<const uint8_t> wholeFile, LoadedFile& out)
{
    if (wholeFile.size() > std::numeric_limits<uint32_t>::max()) {
        out.clear();
        return {ReadStatus::Malformed, "a file of 4 GB or more is read from disk, not from memory"};
    }
    MemoryWindow window(wholeFile);
    return FileParser<MemoryWindow>(window, out).run();
}

} // namespace dicomkit
