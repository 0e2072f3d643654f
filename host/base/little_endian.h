// Unsigned integers stored little endian in byte buffers, as DICOM's implicit
// VR little endian command sets and the events journal's records hold them.
// Pure functions; thread-safe.
#ifndef HOST_BASE_LITTLE_ENDIAN_H
#define HOST_BASE_LITTLE_ENDIAN_H

#include <cstddef>
#include <cstdint>

namespace host {

// Writes the low `bytes` bytes of `value` to `out`, the lowest first.
inline void storeLittleEndian(void* out, std::uint64_t value, std::size_t bytes)
{
    auto* byte = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < bytes; ++i)
        byte[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The value of `bytes` bytes at `in`, the lowest first.
inline std::uint64_t loadLittleEndian(const void* in, std::size_t bytes)
{
    const auto* byte = static_cast<const unsigned char*>(in);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(byte[i]) << (8 * i);
    return value;
}

} // namespace host

#endif // HOST_BASE_LITTLE_ENDIAN_H
