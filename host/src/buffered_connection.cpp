/*
 * Serves DCMTK's small reads from a 64 KiB read-ahead buffer, refilled by one socket read whenever
 * it runs dry.
 */
#include "buffered_connection.h"

#include <algorithm>
#include <cstring>

namespace host {

BufferedConnection::BufferedConnection(DcmNativeSocketType openSocket)
    : DcmTCPConnection(openSocket), buffer_(new unsigned char[kBufferSize])
{
}

ssize_t BufferedConnection::read(void* buf, size_t nbyte)
{
    if (begin_ == end_) {
        // With the buffer empty, a read of at least 64 KiB bypasses it and avoids an extra copy.
        if (nbyte >= kBufferSize)
            return DcmTCPConnection::read(buf, nbyte);
        const ssize_t got = DcmTCPConnection::read(buffer_.get(), kBufferSize);
        // Zero (end of stream) or a negative error is passed through unchanged, and the buffer
        // stays empty.
        if (got <= 0)
            return got;
        begin_ = 0;
        end_ = static_cast<size_t>(got);
    }
    // Example: 1000 bytes buffered and a 6-byte header read returns 6 and leaves begin_ at 6.
    const size_t n = std::min(nbyte, end_ - begin_);
    std::memcpy(buf, buffer_.get() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
}

OFBool BufferedConnection::networkDataAvailable(int timeout)
{
    return begin_ != end_ || DcmTCPConnection::networkDataAvailable(timeout);
}

} // namespace host
