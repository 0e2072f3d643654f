/*
 * Implements the consumer behind IncomingFileStream. Bytes go to the file until the first failed
 * write, and after that they are dropped. The writer is told every byte was taken. The first error
 * number is kept, and only close reports it, so close must be called to learn whether the file is
 * whole. The optional in-memory copy grows with each write until a write would pass the limit; it
 * is then emptied and stops for good.
 */
#include "incoming_file_stream.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace host {

IncomingFileConsumer::~IncomingFileConsumer()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

// Reports INT_MAX bytes free at all times, so the writer never holds back for lack of room.
offile_off_t IncomingFileConsumer::avail() const { return std::numeric_limits<int>::max(); }

offile_off_t IncomingFileConsumer::write(const void* buf, offile_off_t buflen)
{
    // Once a write has failed, later writes to the file are skipped, since the file can no longer
    // be whole.
    if (firstError_ == 0 && file_ != nullptr && buflen > 0 &&
        std::fwrite(buf, 1, static_cast<size_t>(buflen), file_) != static_cast<size_t>(buflen))
        fail(errno);
    if (copy_ != nullptr && !copyOverflowed_ && buflen > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(buf);
        // For example, with a limit of 1000 and 900 bytes held, a 200-byte write makes 1100, so
        // the copy is cleared and copyOverflowed_ stays set. A write that ends at exactly 1000 is
        // still kept.
        if (copy_->size() + static_cast<size_t>(buflen) <= copyLimit_) {
            copy_->insert(copy_->end(), bytes, bytes + buflen);
        } else {
            copyOverflowed_ = true;
            copy_->clear();
        }
    }
    // The full length is always returned, even when the file write failed, so the writer keeps
    // reading the data set to its end.
    return buflen;
}

void IncomingFileConsumer::fail(int errorNumber)
{
    if (firstError_ == 0)
        firstError_ = errorNumber != 0 ? errorNumber : EIO;
}

bool IncomingFileConsumer::close(std::string& error)
{
    if (file_ != nullptr) {
        if (std::fflush(file_) != 0)
            fail(errno);
        if (std::fclose(file_) != 0)
            fail(errno);
        // Clearing file_ keeps the destructor from closing the file a second time.
        file_ = nullptr;
    }
    if (firstError_ != 0)
        error = std::string("write failed: ") + std::strerror(firstError_);
    return firstError_ == 0;
}

} // namespace host
