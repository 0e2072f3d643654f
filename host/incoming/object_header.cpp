#include "incoming/object_header.h"

#include "dicomkit/reading_limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace host {
namespace {

constexpr std::uint64_t kUndefinedLength = 0xFFFFFFFFu;
// The two UIDs read are at most 64 characters; a longer value is malformed.
constexpr std::uint32_t kMaxUidLength = 64;
// Most headers fit in the first read.
constexpr size_t kBufferSize = 4096;

// Sequential reading of a file, or of a whole file's bytes in memory, from
// some point on optionally through raw deflate. Skips beyond the buffer seek
// instead of reading.
class ByteReader {
public:
    explicit ByteReader(int fd) : fd_(fd), raw_(kBufferSize), bytes_(raw_.data()) {}
    // Reads `wholeFile` where it lies, without a copy; nothing follows it.
    explicit ByteReader(std::span<const std::uint8_t> wholeFile)
        : fd_(-1), bytes_(wholeFile.data()), end_(wholeFile.size())
    {
    }
    ~ByteReader()
    {
        if (inflating_)
            inflateEnd(&zstream_);
    }

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // Copies the next `n` bytes without consuming them; false at end of data.
    bool peek(std::uint8_t* out, size_t n)
    {
        if (!available(n))
            return false;
        std::memcpy(out, bytes_ + pos_, n);
        return true;
    }
    bool read(std::uint8_t* out, size_t n)
    {
        if (!peek(out, n))
            return false;
        pos_ += n;
        consumed_ += n;
        return true;
    }
    bool skip(std::uint64_t n)
    {
        const std::uint64_t buffered = end_ - pos_;
        if (n <= buffered) {
            pos_ += n;
            consumed_ += n;
            return true;
        }
        if (!inflating_) {
            if (fd_ < 0)
                return false;
            const std::uint64_t beyond = n - buffered;
            struct stat info {};
            const off_t at = lseek(fd_, 0, SEEK_CUR);
            if (fstat(fd_, &info) != 0 || at < 0 || beyond > static_cast<std::uint64_t>(info.st_size - at))
                return false;
            lseek(fd_, static_cast<off_t>(beyond), SEEK_CUR);
            pos_ = end_ = 0;
            consumed_ += n;
            return true;
        }
        std::array<std::uint8_t, 4096> discard;
        while (n > 0) {
            const size_t step = static_cast<size_t>(std::min<std::uint64_t>(n, discard.size()));
            if (!read(discard.data(), step))
                return false;
            n -= step;
        }
        return true;
    }
    // True when no byte is left (or reading failed).
    bool atEnd() { return !available(1); }
    // Bytes consumed since the last call to resetCount(): positions within
    // the data set, which are the same whether it is deflated or not.
    std::uint64_t position() const { return consumed_; }
    void resetCount() { consumed_ = 0; }

    // From the current position on, the file holds raw deflate.
    bool startInflating()
    {
        std::memset(&zstream_, 0, sizeof zstream_);
        if (inflateInit2(&zstream_, -MAX_WBITS) != Z_OK) {
            error_ = "cannot start inflating";
            return false;
        }
        inflating_ = true;
        // The bytes already buffered are the start of the compressed stream.
        compressed_.assign(bytes_ + pos_, bytes_ + end_);
        compressedPos_ = 0;
        inflated_.assign(kBufferSize, 0);
        bytes_ = inflated_.data();
        pos_ = end_ = 0;
        return true;
    }

private:
    std::vector<std::uint8_t>& data() { return inflating_ ? inflated_ : raw_; }

    // The common case, bytes already buffered, without a call: the walk asks
    // for a few bytes at a time, several times per element.
    bool available(size_t n) { return end_ - pos_ >= n || ensure(n); }

    // Makes `n` bytes available at pos_; false at end of data or on failure.
    bool ensure(size_t n)
    {
        if (end_ - pos_ >= n)
            return true;
        if (fd_ < 0 && !inflating_)
            return false; // the whole file is in memory
        std::vector<std::uint8_t>& buffer = data();
        if (buffer.size() < n)
            buffer.resize(n);
        bytes_ = buffer.data();
        std::memmove(buffer.data(), buffer.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (end_ < n) {
            const ssize_t got = inflating_ ? inflateSome(buffer.data() + end_, buffer.size() - end_)
                                           : ::read(fd_, buffer.data() + end_, buffer.size() - end_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && error_.empty())
                error_ = std::strerror(errno);
            if (got <= 0)
                return false;
            end_ += static_cast<size_t>(got);
        }
        return true;
    }

    // Inflates into `out`: bytes produced, 0 at the end of the stream, -1
    // (with errno or error_ set) on failure.
    ssize_t inflateSome(std::uint8_t* out, size_t size)
    {
        zstream_.next_out = out;
        zstream_.avail_out = static_cast<uInt>(size);
        while (zstream_.avail_out == size && !streamEnded_) {
            if (compressedPos_ == compressed_.size()) {
                compressed_.resize(kBufferSize);
                const ssize_t got = fd_ < 0 ? 0 : ::read(fd_, compressed_.data(), compressed_.size());
                if (got < 0)
                    return -1;
                compressed_.resize(static_cast<size_t>(got));
                compressedPos_ = 0;
                if (got == 0)
                    break;
            }
            zstream_.next_in = compressed_.data() + compressedPos_;
            zstream_.avail_in = static_cast<uInt>(compressed_.size() - compressedPos_);
            const int result = inflate(&zstream_, Z_NO_FLUSH);
            compressedPos_ = compressed_.size() - zstream_.avail_in;
            if (result == Z_STREAM_END)
                streamEnded_ = true;
            else if (result != Z_OK && result != Z_BUF_ERROR) {
                error_ = "the deflated data set is corrupt";
                return -1;
            }
        }
        return static_cast<ssize_t>(size - zstream_.avail_out);
    }

    int fd_; // -1: the whole file is in memory at bytes_
    std::vector<std::uint8_t> raw_;
    const std::uint8_t* bytes_; // the buffer read from: raw_, inflated_ or the file in memory
    size_t pos_ = 0;
    size_t end_ = 0;
    std::uint64_t consumed_ = 0;
    std::string error_;

    bool inflating_ = false;
    bool streamEnded_ = false;
    z_stream zstream_{};
    std::vector<std::uint8_t> compressed_;
    size_t compressedPos_ = 0;
    std::vector<std::uint8_t> inflated_;
};

// A UID value of `length` bytes without its padding; false when too long or
// cut short.
bool readUidValue(ByteReader& in, std::uint32_t length, std::string& value)
{
    std::uint8_t bytes[kMaxUidLength];
    if (length > kMaxUidLength || !in.read(bytes, length))
        return false;
    value.assign(reinterpret_cast<const char*>(bytes), length);
    while (!value.empty() && (value.back() == '\0' || value.back() == ' '))
        value.pop_back();
    return true;
}

enum class Syntax { ImplicitLittle, ExplicitLittle, ExplicitBig };

constexpr unsigned vrCode(char first, char second)
{
    return static_cast<unsigned>(static_cast<unsigned char>(first)) << 8 | static_cast<unsigned char>(second);
}

// Value representations whose length takes 4 bytes after 2 reserved ones.
bool hasLongLength(const char vr[2])
{
    switch (vrCode(vr[0], vr[1])) {
    case vrCode('O', 'B'): case vrCode('O', 'D'): case vrCode('O', 'F'): case vrCode('O', 'L'):
    case vrCode('O', 'V'): case vrCode('O', 'W'): case vrCode('S', 'Q'): case vrCode('S', 'V'):
    case vrCode('U', 'C'): case vrCode('U', 'N'): case vrCode('U', 'R'): case vrCode('U', 'T'):
    case vrCode('U', 'V'):
        return true;
    default:
        return false;
    }
}

bool isKnownShortVr(const char vr[2])
{
    switch (vrCode(vr[0], vr[1])) {
    case vrCode('A', 'E'): case vrCode('A', 'S'): case vrCode('A', 'T'): case vrCode('C', 'S'):
    case vrCode('D', 'A'): case vrCode('D', 'S'): case vrCode('D', 'T'): case vrCode('F', 'D'):
    case vrCode('F', 'L'): case vrCode('I', 'S'): case vrCode('L', 'O'): case vrCode('L', 'T'):
    case vrCode('P', 'N'): case vrCode('S', 'H'): case vrCode('S', 'L'): case vrCode('S', 'S'):
    case vrCode('S', 'T'): case vrCode('T', 'M'): case vrCode('U', 'I'): case vrCode('U', 'L'):
    case vrCode('U', 'S'):
        return true;
    default:
        return false;
    }
}

struct Tag {
    std::uint16_t group;
    std::uint16_t element;
    bool is(std::uint16_t g, std::uint16_t e) const { return group == g && element == e; }
};

class HeaderWalk {
public:
    HeaderWalk(ByteReader& reader, ObjectHeader& header) : in_(reader), header_(header) {}

    // The data set to its end or its pixel data.
    bool walkDataSet(Syntax syntax)
    {
        in_.resetCount();
        if (in_.atEnd()) {
            header_.empty = !in_.failed();
            return header_.empty || fail(in_.error());
        }
        return walkElements(syntax, kUndefinedLength, 0);
    }

    bool fail(const std::string& why)
    {
        if (header_.problem.empty())
            header_.problem = why;
        return false;
    }

private:
    std::uint16_t u16(const std::uint8_t* p, Syntax syntax) const
    {
        return syntax == Syntax::ExplicitBig ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                                             : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const std::uint8_t* p, Syntax syntax) const
    {
        return syntax == Syntax::ExplicitBig
                   ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                   : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }

    bool readTag(Syntax syntax, Tag& tag)
    {
        std::uint8_t bytes[4];
        if (!in_.read(bytes, 4))
            return fail(truncated());
        tag = {u16(bytes, syntax), u16(bytes + 2, syntax)};
        return true;
    }
    bool readLength32(Syntax syntax, std::uint32_t& length)
    {
        std::uint8_t bytes[4];
        if (!in_.read(bytes, 4))
            return fail(truncated());
        length = u32(bytes, syntax);
        return true;
    }
    std::string truncated() const { return in_.failed() ? in_.error() : "the data set ends within an element"; }

    // Elements until `end` (a position in the data set), or with an undefined
    // end: until an item delimitation inside an item, until the end of the
    // data or the pixel data at the top level. `depth`: how many sequences
    // enclose them, 0 at the top level.
    bool walkElements(Syntax syntax, std::uint64_t end, int depth)
    {
        for (;;) {
            if (end != kUndefinedLength) {
                if (in_.position() == end)
                    return true;
                if (in_.position() > end)
                    return fail("an element runs past the end of its item");
            } else if (depth == 0 && in_.atEnd()) {
                return !in_.failed() || fail(in_.error());
            }
            Tag tag{};
            if (!readTag(syntax, tag))
                return false;
            if (depth == 0 && tag.is(0x7FE0, 0x0010))
                return true;
            if (tag.group == 0xFFFE) {
                std::uint32_t length = 0;
                if (!readLength32(syntax, length))
                    return false;
                if (tag.element == 0xE00D && depth > 0 && end == kUndefinedLength)
                    return length == 0 || fail("an item delimitation with a length");
                return fail("an item tag where an element was expected");
            }
            if (!walkElement(syntax, tag, end, depth))
                return false;
        }
    }

    bool walkElement(Syntax syntax, Tag tag, std::uint64_t end, int depth)
    {
        char vr[2] = {0, 0};
        std::uint32_t length = 0;
        if (syntax == Syntax::ImplicitLittle) {
            if (!readLength32(syntax, length))
                return false;
        } else {
            std::uint8_t head[4];
            if (!in_.read(head, 2))
                return fail(truncated());
            vr[0] = static_cast<char>(head[0]);
            vr[1] = static_cast<char>(head[1]);
            if (hasLongLength(vr)) {
                if (!in_.read(head, 2) || !readLength32(syntax, length))
                    return fail(truncated());
            } else if (isKnownShortVr(vr)) {
                if (!in_.read(head, 2))
                    return fail(truncated());
                length = u16(head, syntax);
            } else {
                return fail("an element with an unknown value representation");
            }
        }

        if (length == kUndefinedLength) {
            const bool sequenceLike = syntax == Syntax::ImplicitLittle || (vr[0] == 'S' && vr[1] == 'Q') ||
                                      (vr[0] == 'U' && vr[1] == 'N') || (vr[0] == 'O' && vr[1] == 'B') ||
                                      (vr[0] == 'O' && vr[1] == 'W');
            if (!sequenceLike)
                return fail("an element of undefined length that is no sequence");
            // A UN sequence of undefined length is encoded in implicit VR.
            const Syntax inner = vr[0] == 'U' && vr[1] == 'N' ? Syntax::ImplicitLittle : syntax;
            return walkItems(inner, kUndefinedLength, depth + 1);
        }
        const std::uint64_t valueEnd = in_.position() + length;
        if (end != kUndefinedLength && valueEnd > end)
            return fail("an element runs past the end of its item");
        if (vr[0] == 'S' && vr[1] == 'Q')
            return walkItems(syntax, valueEnd, depth + 1);
        if (depth == 0 && tag.group == 0x0008 && (tag.element == 0x0016 || tag.element == 0x0018))
            return readUid(length, tag.element == 0x0016 ? header_.sopClassUid : header_.sopInstanceUid);
        return in_.skip(length) || fail(truncated());
    }

    // The items of a sequence nested `depth` deep (1 at the top level), as
    // deep as the component reads them.
    bool walkItems(Syntax syntax, std::uint64_t end, int depth)
    {
        if (depth > dicomkit::kMaxSequenceDepth)
            return fail("sequences nested more than " + std::to_string(dicomkit::kMaxSequenceDepth) + " deep");
        for (;;) {
            if (end != kUndefinedLength && in_.position() == end)
                return true;
            Tag tag{};
            std::uint32_t length = 0;
            if (!readTag(syntax, tag) || !readLength32(syntax, length))
                return false;
            if (tag.is(0xFFFE, 0xE0DD))
                return end == kUndefinedLength || fail("a sequence delimitation in a sequence of defined length");
            if (!tag.is(0xFFFE, 0xE000))
                return fail("an element where a sequence item was expected");
            if (length == kUndefinedLength) {
                if (!walkElements(syntax, kUndefinedLength, depth))
                    return false;
                continue;
            }
            const std::uint64_t itemEnd = in_.position() + length;
            if (end != kUndefinedLength && itemEnd > end)
                return fail("an item runs past the end of its sequence");
            if (!walkElements(syntax, itemEnd, depth))
                return false;
        }
    }

    bool readUid(std::uint32_t length, std::string& value)
    {
        if (length > kMaxUidLength)
            return fail("a UID longer than 64 characters");
        return readUidValue(in_, length, value) || fail(truncated());
    }

    ByteReader& in_;
    ObjectHeader& header_;
};

// The meta header: its transfer syntax and Media Storage SOP Instance UID,
// and the reader left at the data set.
bool readMetaHeader(ByteReader& in, std::string& transferSyntax, std::string& sopInstanceUid, std::string& problem)
{
    std::uint8_t preamble[132];
    if (!in.read(preamble, sizeof preamble) || std::memcmp(preamble + 128, "DICM", 4) != 0) {
        problem = "no DICOM file (no DICM prefix)";
        return false;
    }
    for (;;) {
        std::uint8_t head[8];
        if (!in.peek(head, 2) || (head[0] | head[1] << 8) != 0x0002)
            return true;
        if (!in.read(head, 8)) {
            problem = "the meta header is truncated";
            return false;
        }
        const char vr[2] = {static_cast<char>(head[4]), static_cast<char>(head[5])};
        std::uint32_t length = static_cast<std::uint32_t>(head[6] | head[7] << 8);
        if (hasLongLength(vr)) {
            std::uint8_t bytes[4];
            if (!in.read(bytes, 4)) {
                problem = "the meta header is truncated";
                return false;
            }
            length = std::uint32_t(bytes[3]) << 24 | std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[1]) << 8 |
                     bytes[0];
        }
        const std::uint16_t element = static_cast<std::uint16_t>(head[2] | head[3] << 8);
        std::string* uid = element == 0x0010 ? &transferSyntax : element == 0x0003 ? &sopInstanceUid : nullptr;
        if (uid != nullptr && length <= kMaxUidLength) {
            if (!readUidValue(in, length, *uid)) {
                problem = "the meta header is truncated";
                return false;
            }
        } else if (length == kUndefinedLength || !in.skip(length)) {
            problem = "the meta header is truncated";
            return false;
        }
    }
}

void readHeader(ByteReader& in, ObjectHeader& header)
{
    std::string transferSyntax;
    if (!readMetaHeader(in, transferSyntax, header.metaSopInstanceUid, header.problem))
        return;
    Syntax syntax = Syntax::ExplicitLittle;
    if (transferSyntax == "1.2.840.10008.1.2")
        syntax = Syntax::ImplicitLittle;
    else if (transferSyntax == "1.2.840.10008.1.2.2")
        syntax = Syntax::ExplicitBig;
    const bool deflated = transferSyntax == "1.2.840.10008.1.2.1.99";
    HeaderWalk walk(in, header);
    if (transferSyntax.empty())
        header.problem = "the meta header names no transfer syntax";
    else if ((!deflated || in.startInflating()) && walk.walkDataSet(syntax))
        header.readable = true;
    else if (header.problem.empty())
        header.problem = in.failed() ? in.error() : "unreadable";
}

} // namespace

ObjectHeader readObjectHeader(const std::filesystem::path& file)
{
    ObjectHeader header;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        header.problem = std::strerror(errno);
        return header;
    }
    {
        ByteReader in(fd);
        readHeader(in, header);
    }
    close(fd);
    return header;
}

ObjectHeader readObjectHeader(std::span<const std::uint8_t> wholeFile)
{
    ObjectHeader header;
    ByteReader in(wholeFile);
    readHeader(in, header);
    return header;
}

} // namespace host
