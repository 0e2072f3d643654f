// The output stream that a received data set is written through.
//
// It reports success to its writer whatever the disk does, keeping the first
// failure for its owner to ask after. DCMTK's receive loop gives up on a data
// set at the first failed write and then waits for data that never comes,
// losing the association; with this stream the data set is always read to
// its end, so the host can answer the request with a failure status and the
// association goes on.
//
// An object up to a limit is kept whole in memory and written with one call
// when the stream is closed, and can then be checked from memory instead of
// being read back from its file. Past the limit, what was kept is written out
// and the rest goes straight to the file. Not thread-safe.
#ifndef HOST_INCOMING_FILE_STREAM_H
#define HOST_INCOMING_FILE_STREAM_H

#include "base/status.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrma.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class IncomingFileConsumer : public DcmConsumer {
public:
    IncomingFileConsumer(int fd, std::vector<std::uint8_t>& kept, size_t keepLimit)
        : fd_(fd), kept_(kept), keepLimit_(keepLimit), size_(kept.size())
    {
    }
    ~IncomingFileConsumer() override;

    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override;
    offile_off_t write(const void* buf, offile_off_t buflen) override;
    void flush() override {}

    // Writes what is kept and closes the file; a failure says why a write
    // or the close failed. With `startWriteback`, the file's writeback to
    // the disk is started first (it is synced soon): its data then travels
    // while the object is checked and filed and waits for its round, and
    // the round's sync finds less left to write.
    Status close(bool startWriteback = false);
    // True when `kept` holds the whole file (it is emptied once more than the
    // limit was written).
    bool keptAll() const { return !overflowed_; }
    // The bytes the file holds once closed: what it began with and what was
    // written through the stream.
    std::uint64_t size() const { return size_; }

private:
    void writeOut(const std::uint8_t* bytes, size_t length);
    void fail(int errorNumber);

    int fd_;
    int firstError_ = 0;
    std::vector<std::uint8_t>& kept_;
    size_t keepLimit_;
    bool overflowed_ = false;
    std::uint64_t size_;
};

// Owns its consumer, which must exist before the stream's base does.
class IncomingFileStream : private IncomingFileConsumer, public DcmOutputStream {
public:
    // Takes ownership of `fd`, a file open for writing, or -1: then what
    // arrives is read and dropped. `kept` holds what the file begins with
    // (its meta header); the data set is appended to it while the whole stays
    // within `keepLimit` bytes.
    IncomingFileStream(int fd, std::vector<std::uint8_t>& kept, size_t keepLimit)
        : IncomingFileConsumer(fd, kept, keepLimit), DcmOutputStream(consumer())
    {
    }

    using IncomingFileConsumer::close;
    using IncomingFileConsumer::keptAll;
    using IncomingFileConsumer::size;

private:
    DcmConsumer* consumer() { return this; }
};

} // namespace host

#endif // HOST_INCOMING_FILE_STREAM_H
