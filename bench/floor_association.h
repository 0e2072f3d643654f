// One association of the floor receiver, on its connected socket: accepts
// the request, answers C-ECHO, receives each C-STORE's data set into a file
// through an ObjectFiler and answers Success (0xA700 when a file step
// failed), until the peer releases or aborts. Any PDU out of place or
// malformed ends it with an A-ABORT. The socket's reads and writes follow
// the chosen SocketWork.
//
// Used by one thread; the work and folders it is given must outlive it.
#ifndef BENCH_FLOOR_ASSOCIATION_H
#define BENCH_FLOOR_ASSOCIATION_H

#include "floor_upper_layer.h"
#include "floor_work.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class FloorAssociation {
public:
    FloorAssociation(int socket, const FloorWork& work, const FloorFolders& folders, unsigned long id);

    // Serves the association to its end; the caller closes the socket.
    void run();

private:
    bool readPdu(PduType& type, const std::uint8_t*& body, std::size_t& length);
    bool fill(std::size_t needed);
    bool send(const std::uint8_t* bytes, std::size_t length);
    bool send(const std::vector<std::uint8_t>& bytes) { return send(bytes.data(), bytes.size()); }
    bool receiveData(const std::uint8_t* body, std::size_t length);
    bool takeCommand(std::uint8_t contextId);
    bool answer(std::uint8_t contextId, std::uint16_t status);
    void fail(const std::string& why);

    int socket_;
    const SocketWork& socketWork_;
    ObjectFiler filer_;
    unsigned long id_;

    // What has been read from the socket and not yet taken: [begin_, end_).
    std::vector<std::uint8_t> input_;
    std::size_t begin_ = 0, end_ = 0;

    std::vector<std::uint8_t> commandBytes_;
    Command command_;
    std::uint8_t commandContextId_ = 0;
    bool expectingDataSet_ = false; // a C-STORE command came; its data set is being received
    bool objectBegun_ = false;      // the filer holds its incoming file
    std::string problem_;
    std::vector<std::uint8_t> output_;
};

} // namespace bench

#endif // BENCH_FLOOR_ASSOCIATION_H
