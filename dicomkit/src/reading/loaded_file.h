// What LoadFile keeps of one DICOM file: one buffer of bytes and an index of
// the top-level elements of the file meta information and of the data set up
// to and including the pixel data header, each with its tag, VR, stored value
// length and, for text and binary numbers, where its value lies in the
// buffer. Values are neither copied out of the buffer nor decoded while
// loading: GetValue decodes them from there when asked (value_conversion.h).
//
// The lean reader reads the file into the buffer and points the index at the
// values where they lie (bytes as stored, in the file's byte order); for a
// deflated data set, and for the DCMTK reader, the values are appended to it.
// A file read from memory (a whole file its caller already holds) is not
// copied: the index points at its values there (`wholeFile`), which must
// then outlive every use of the values.
//
// Filled by one reader, then read-only and shared (shared_ptr<const>) by the
// file object and the element objects it hands out; reading is thread-safe.
#ifndef DICOMKIT_LOADED_FILE_H
#define DICOMKIT_LOADED_FILE_H

#include "dicomkit/value_representation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace dicomkit {

inline constexpr uint32_t kTagSpecificCharacterSet = 0x00080005;
inline constexpr uint32_t kTagPixelRepresentation = 0x00280103;
inline constexpr uint32_t kTagPixelData = 0x7FE00010;

// A growable run of bytes whose new bytes are left uninitialised: the reader
// reads into them at once, so clearing them first would be wasted work.
class ByteBuffer {
public:
    const uint8_t* data() const { return data_.get(); }
    uint8_t* data() { return data_.get(); }
    size_t size() const { return size_; }

    void clear() { size_ = 0; }
    // Drops the bytes from `size` on (`size` at most size()).
    void truncate(size_t size) { size_ = size; }
    size_t capacity() const { return capacity_; }
    // Gives the memory back.
    void release()
    {
        data_.reset();
        size_ = 0;
        capacity_ = 0;
    }

    // Adds `n` bytes to the end and answers where they start.
    uint8_t* extend(size_t n)
    {
        if (n > capacity_ - size_)
            grow(n);
        uint8_t* added = data_.get() + size_;
        size_ += n;
        return added;
    }

    void append(const void* bytes, size_t n)
    {
        if (n > 0)
            std::memcpy(extend(n), bytes, n);
    }

private:
    void grow(size_t n)
    {
        const size_t capacity = std::max(size_ + n, 2 * capacity_);
        auto larger = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (size_ > 0)
            std::memcpy(larger.get(), data_.get(), size_);
        data_ = std::move(larger);
        capacity_ = capacity;
    }

    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Where an element's value is kept.
enum class ValuePlace : uint8_t {
    None,       // not kept (sequences, bulk data)
    Buffer,     // in LoadedFile::bytes
    WholeFile,  // in LoadedFile::wholeFile
};

struct ElementRecord {
    uint32_t tag = 0;
    Vr vr = kVrImplicit;
    ValuePlace place = ValuePlace::None;
    bool bigEndian = false;  // binary numbers are stored big endian
    uint32_t length = 0;     // as stored; for undefined length, the bytes up to the delimiter
    uint32_t valueOffset = 0;  // where the value starts in its place

    bool valueKept() const { return place != ValuePlace::None; }
};

struct LoadedFile {
    std::vector<ElementRecord> elements;  // ordered by tag (stable: meta group first)
    ByteBuffer bytes;
    const uint8_t* wholeFile = nullptr;  // the file read from memory, if it was

    void clear()
    {
        elements.clear();
        bytes.clear();
        wholeFile = nullptr;
    }

    // Orders the elements by tag if the file did not store them that way.
    void finish()
    {
        auto byTag = [](const ElementRecord& a, const ElementRecord& b) { return a.tag < b.tag; };
        if (!std::is_sorted(elements.begin(), elements.end(), byTag))
            std::stable_sort(elements.begin(), elements.end(), byTag);
    }

    const ElementRecord* find(uint32_t tag) const
    {
        auto it = std::lower_bound(elements.begin(), elements.end(), tag,
                                   [](const ElementRecord& e, uint32_t t) { return e.tag < t; });
        return it != elements.end() && it->tag == tag ? &*it : nullptr;
    }

    std::string_view valueOf(const ElementRecord& element) const
    {
        if (!element.valueKept() || element.length == 0)
            return {};
        const uint8_t* base = element.place == ValuePlace::WholeFile ? wholeFile : bytes.data();
        return {reinterpret_cast<const char*>(base) + element.valueOffset, element.length};
    }

    // Appends a value and returns its offset.
    uint32_t keep(const void* value, size_t length)
    {
        const auto offset = static_cast<uint32_t>(bytes.size());
        bytes.append(value, length);
        return offset;
    }
};

} // namespace dicomkit

#endif // DICOMKIT_LOADED_FILE_H
