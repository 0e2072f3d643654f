// A DICOM peer written byte by byte, for what storescu and DcmSCU will not
// send: association requests with repeated presentation context IDs or an
// empty calling AE title, and a C-STORE that stops in the middle of its data
// set. Builds the PDUs (big endian) and the command set (implicit VR little
// endian) and reads the server's answers from a connected socket.
#ifndef TESTS_HOST_RAW_ASSOCIATION_H
#define TESTS_HOST_RAW_ASSOCIATION_H

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace raw {

struct ProposedContext {
    unsigned char id;
    std::string abstractSyntax;
    std::vector<std::string> transferSyntaxes;
};

// An A-ASSOCIATE-RQ; the AE titles are padded with spaces to 16 bytes.
std::string associateRequest(const std::string& calledAe, const std::string& callingAe,
                             const std::vector<ProposedContext>& contexts);

// A P-DATA-TF PDU holding one presentation data value.
std::string dataPdu(unsigned char contextId, bool command, bool last, const std::string& bytes);

// A C-STORE-RQ command set announcing a data set.
std::string storeCommand(const std::string& sopClassUid, const std::string& sopInstanceUid, unsigned short messageId);

enum PduType : int { kNone = -1, kAssociateAccept = 2, kAssociateReject = 3, kAbort = 7 };

struct Pdu {
    int type = kNone; // kNone: the connection ended or the time ran out first
    std::string body;
};

// What an A-ASSOCIATE-AC says: each presentation context's result (0
// acceptance, 3 abstract syntax not supported, 4 transfer syntaxes not
// supported, ...) and accepted transfer syntax, and the acceptor's identity.
struct AssociateAccept {
    struct Context {
        int result = -1;
        std::string transferSyntax;
    };
    std::map<int, Context> contexts; // by presentation context ID
    std::string implementationClassUid;
    std::string implementationVersionName;
};
AssociateAccept parseAssociateAccept(const std::string& body);

// The next PDU the server sends on `fd`, waiting at most `limit`.
Pdu readPdu(int fd, std::chrono::milliseconds limit = std::chrono::seconds(30));

bool sendAll(int fd, const std::string& bytes);

} // namespace raw

#endif // TESTS_HOST_RAW_ASSOCIATION_H
