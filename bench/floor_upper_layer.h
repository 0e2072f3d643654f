// Just enough of the DICOM upper layer and of DIMSE for the floor receiver
// to serve DCMTK's storescu and echoscu: the A-ASSOCIATE-AC that accepts
// every proposed presentation context with its first transfer syntax, the
// release and abort PDUs, the C-STORE and C-ECHO request commands (implicit
// VR little endian) and their responses. Encoding and decoding only: no I/O.
// Thread-safe (no state).
#ifndef BENCH_FLOOR_UPPER_LAYER_H
#define BENCH_FLOOR_UPPER_LAYER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class PduType : std::uint8_t {
    AssociateRequest = 0x01,
    AssociateAccept = 0x02,
    AssociateReject = 0x03,
    Data = 0x04,
    ReleaseRequest = 0x05,
    ReleaseResponse = 0x06,
    Abort = 0x07,
};

// Type, a reserved byte, the body's length (4 bytes, big endian).
inline constexpr std::size_t kPduHeaderBytes = 6;
// A PDV item's length (4 bytes, big endian), presentation context ID and
// message control header.
inline constexpr std::size_t kPdvHeaderBytes = 6;
// Message control header bits.
inline constexpr std::uint8_t kPdvCommand = 0x01;
inline constexpr std::uint8_t kPdvLastFragment = 0x02;

inline constexpr std::uint16_t kCommandStoreRequest = 0x0001;
inline constexpr std::uint16_t kCommandEchoRequest = 0x0030;
inline constexpr std::uint16_t kNoDataSet = 0x0101;
inline constexpr std::uint16_t kStatusSuccess = 0x0000;
inline constexpr std::uint16_t kStatusOutOfResources = 0xA700;

std::uint32_t readBigEndian32(const std::uint8_t* bytes);

// The A-ASSOCIATE-AC PDU, header included, that answers the A-ASSOCIATE-RQ
// whose body is `request`, offering `maxPduLength` as the longest PDU this
// end receives. False when the request is malformed.
bool acceptAssociation(const std::uint8_t* request, std::size_t length, std::uint32_t maxPduLength,
                       std::vector<std::uint8_t>& accept);

// A-RELEASE-RP, and A-ABORT from the service provider.
std::vector<std::uint8_t> releaseResponse();
std::vector<std::uint8_t> abortRequest();

struct Command {
    std::uint16_t field = 0;
    std::uint16_t messageId = 0;
    std::uint16_t dataSetType = kNoDataSet;
    std::string sopClassUid;    // affected SOP class, without its padding
    std::string sopInstanceUid; // affected SOP instance (C-STORE)
};

// Decodes a command set; false when malformed.
bool parseCommand(const std::uint8_t* bytes, std::size_t length, Command& command);

// The P-DATA-TF PDU, header included, of the response to a C-STORE or
// C-ECHO request on presentation context `contextId`.
void buildResponse(const Command& request, std::uint8_t contextId, std::uint16_t status, std::vector<std::uint8_t>& pdu);

} // namespace bench

#endif // BENCH_FLOOR_UPPER_LAYER_H
