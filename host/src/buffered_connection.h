// A plain TCP connection that reads ahead.
//
// DCMTK reads a PDU in pieces (its 6-byte header, then its body, in the
// sizes the PDU's items give) and, waiting with a timeout, asks whether
// data is there before each read: two system calls per piece. This
// connection fills a buffer with whatever the socket holds and serves small
// reads from it, and answers that data is there while the buffer holds some,
// so a command and the data set that follows it usually take one read. Reads
// at least as large as the buffer, with the buffer empty, go straight to the
// socket. Not thread-safe, as DCMTK's connections are not.
#ifndef HOST_BUFFERED_CONNECTION_H
#define HOST_BUFFERED_CONNECTION_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include <cstddef>
#include <memory>

namespace host {

class BufferedConnection : public DcmTCPConnection {
public:
    explicit BufferedConnection(DcmNativeSocketType openSocket);

    ssize_t read(void* buf, size_t nbyte) override;
    OFBool networkDataAvailable(int timeout) override;
    // Whether the socket is readable no longer tells whether data is there:
    // DCMTK must ask the connection, not select on its socket.
    OFBool isTransparentConnection() override { return OFFalse; }

private:
    static constexpr size_t kBufferSize = 64 * 1024;

    std::unique_ptr<unsigned char[]> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

} // namespace host

#endif // HOST_BUFFERED_CONNECTION_H
