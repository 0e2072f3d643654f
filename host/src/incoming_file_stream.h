// The output stream that a received data set is written through.
//
// It appends to an open file and reports success to its writer whatever the
// disk does, keeping the first failure for its owner to ask after. DCMTK's
// receive loop gives up on a data set at the first failed write and then
// waits for data that never comes, losing the association; with this stream
// the data set is always read to its end, so the host can answer the request
// with a failure status and the association goes on. It can also keep a copy
// of what it writes, up to a limit, so that a small object is checked from
// memory instead of being read back from its file. Not thread-safe.
#ifndef HOST_INCOMING_FILE_STREAM_H
#define HOST_INCOMING_FILE_STREAM_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrma.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

class IncomingFileConsumer : public DcmConsumer {
public:
    IncomingFileConsumer(std::FILE* file, std::vector<std::uint8_t>* copy, size_t copyLimit)
        : file_(file), copy_(copy), copyLimit_(copyLimit)
    {
    }
    ~IncomingFileConsumer() override;

    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override;
    offile_off_t write(const void* buf, offile_off_t buflen) override;
    void flush() override {}

    // Flushes and closes the file; false (with `error` set) when any write,
    // the flush or the close failed.
    bool close(std::string& error);
    // True when the copy holds every byte written (it is emptied once more
    // than the limit was written).
    bool copiedAll() const { return copy_ != nullptr && !copyOverflowed_; }

private:
    void fail(int errorNumber);

    std::FILE* file_;
    int firstError_ = 0;
    std::vector<std::uint8_t>* copy_;
    size_t copyLimit_;
    bool copyOverflowed_ = false;
};

// Owns its consumer, which must exist before the stream's base does.
class IncomingFileStream : private IncomingFileConsumer, public DcmOutputStream {
public:
    // Takes ownership of `file`, opened for appending. With `copy`, appends
    // what it writes to `copy` as long as `copy` stays within `copyLimit`
    // bytes.
    explicit IncomingFileStream(std::FILE* file, std::vector<std::uint8_t>* copy = nullptr, size_t copyLimit = 0)
        : IncomingFileConsumer(file, copy, copyLimit), DcmOutputStream(consumer())
    {
    }

    using IncomingFileConsumer::close;
    using IncomingFileConsumer::copiedAll;

private:
    DcmConsumer* consumer() { return this; }
};

} // namespace host

#endif // HOST_INCOMING_FILE_STREAM_H
