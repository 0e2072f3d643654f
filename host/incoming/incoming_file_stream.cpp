/*
 * Implements the consumer that DCMTK writes into. Every write reports full success. Bytes collect
 * in the caller's kept buffer until the limit would be passed, and after that they go straight to
 * the descriptor. Disk errors stop further writing and are remembered in firstError_, which only
 * close reports; close also writes whatever is still kept.
 */
#include "incoming/incoming_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace host {

IncomingFileConsumer::~IncomingFileConsumer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Tells DCMTK there is always room, so it never holds data back waiting for space.
offile_off_t IncomingFileConsumer::avail() const { return std::numeric_limits<int>::max(); }

offile_off_t IncomingFileConsumer::write(const void* buf, offile_off_t buflen)
{
    if (fd_ < 0 || buflen <= 0)
        return buflen;
    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    const auto length = static_cast<size_t>(buflen);
    size_ += length;
    // With a 132-byte header kept and a limit of 1000, a 900-byte write overflows: the 132 bytes
    // go out first and then the 900, which keeps the file in order.
    if (!overflowed_ && kept_.size() + length <= keepLimit_) {
        kept_.insert(kept_.end(), bytes, bytes + length);
        return buflen;
    }
    if (!overflowed_) {
        overflowed_ = true;
        writeOut(kept_.data(), kept_.size());
        kept_.clear();
    }
    writeOut(bytes, length);
    return buflen;
}

void IncomingFileConsumer::writeOut(const std::uint8_t* bytes, size_t length)
{
    while (firstError_ == 0 && length > 0) {
        const ssize_t written = ::write(fd_, bytes, length);
        if (written < 0) {
            if (errno != EINTR)
                fail(errno);
            continue;
        }
        if (written == 0) {
            fail(EIO);
            return;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void IncomingFileConsumer::fail(int errorNumber)
{
    if (firstError_ == 0)
        firstError_ = errorNumber != 0 ? errorNumber : EIO;
}

Status IncomingFileConsumer::close(bool startWriteback)
{
    if (fd_ >= 0) {
        if (!overflowed_)
            writeOut(kept_.data(), kept_.size());
        if (startWriteback && firstError_ == 0)
            ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (::close(fd_) != 0)
            fail(errno);
        fd_ = -1;
    }
    if (firstError_ != 0)
        return Status::systemFailure("write failed", firstError_);
    return Status::ok();
}

} // namespace host
