// dicom-host's own DIMSE command path (association/command_channel.h,
// association/command_set.h) against DCMTK's on a real association over
// loopback, both ends DCMTK's upper layer in this process:
// - the same command bytes, sent twice, are received once by DCMTK's
//   DIMSE_receiveCommand and once by the host's CommandReceiver, which must
//   agree on refusing them or fill the same message (a table of well-formed
//   and malformed commands; the few the host refuses beyond DCMTK say so);
// - the C-STORE and C-ECHO responses are the bytes DIMSE_sendStoreResponse
//   and DIMSE_sendEchoResponse write, in one fragment, or in DCMTK's
//   fragments when the largest PDU is too small for one;
// - a command whose fragments straddle a poll timeout is kept, and a release
//   or an abort by the peer reaches the caller as the upper layer reports it.
#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "association/command_channel.h"
#include "association/command_set.h"
#include "association/next_fragment.h"
#include "host_harness.h"

namespace {

// Presentation context IDs are odd numbers. The requestor proposes the first two and never
// proposes kNotProposedContext, so a fragment sent on that ID names a context the association does
// not have.
constexpr T_ASC_PresentationContextID kStorageContext = 1;
constexpr T_ASC_PresentationContextID kVerificationContext = 3;
constexpr T_ASC_PresentationContextID kNotProposedContext = 5;
// Seconds allowed for setting up the network, for the host receiver's poll in most calls, and for
// each fragment read in receiveFragments.
constexpr int kTimeoutSeconds = 30;

// ---- command sets, byte by byte (implicit VR little endian) ----

std::string littleEndian(std::uint32_t value, int bytes)
{
    // Writes the low `bytes` bytes of value, least significant first, and drops the rest. For
    // example, littleEndian(0x0102, 2) gives "\x02\x01" and littleEndian(0x00020001, 4) gives
    // "\x01\x00\x02\x00".
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Lays out one command element as implicit VR little endian does: group 0x0000, the element
// number, a four-byte length, then the value unchanged. For example, us(0x0100, 1) yields the ten
// bytes 00 00 00 01 02 00 00 00 01 00. Nothing pads the value, so an odd length passes through as
// given.
std::string element(std::uint16_t number, const std::string& value)
{
    return littleEndian(0, 2) + littleEndian(number, 2) + littleEndian(static_cast<std::uint32_t>(value.size()), 4) +
           value;
}

// An unsigned short element, whose value is always exactly two bytes.
std::string us(std::uint16_t number, std::uint16_t value) { return element(number, littleEndian(value, 2)); }

// A UID padded with a NUL to an even length, as senders write it.
std::string ui(std::uint16_t number, std::string value)
{
    // "1.2.3" has five characters and goes out as six. A 64-character UID stays at 64, and an
    // empty one stays empty with length zero.
    if (value.size() % 2 != 0)
        value += '\0';
    return element(number, value);
}

std::string withGroupLength(const std::string& rest)
{
    // The length counts only `rest`, not the twelve bytes of the prepended group length element
    // itself.
    return element(0x0000, littleEndian(static_cast<std::uint32_t>(rest.size()), 4)) + rest;
}

const std::string kCtClass = UID_CTImageStorage;
const std::string kInstance = "1.2.826.0.1.3680043.2.1125.1.42";
// 64 characters is the longest UI value allowed. The cases append one more character to get a UID
// that must be refused.
const std::string kLongestUid(64, '1');

std::string storeRequest(const std::string& extra = std::string(), const std::string& instance = kInstance,
                         std::uint16_t dataSetType = 0x0000)
{
    // Adds no group length, so callers either wrap the result in withGroupLength or use it bare to
    // test a command without one. `extra` lands after the fixed elements, which lets a case add an
    // optional element or a second copy of one. A data set type of 0x0000 announces a data set;
    // 0x0101 announces none.
    return ui(0x0002, kCtClass) + us(0x0100, DIMSE_C_STORE_RQ) + us(0x0110, 7) + us(0x0700, 0) +
           us(0x0800, dataSetType) + ui(0x1000, instance) + extra;
}

std::string echoRequest(std::uint16_t dataSetType = 0x0101)
{
    // By default the echo announces no data set with 0x0101. Passing 0x0000 makes the request
    // claim a data set.
    return withGroupLength(ui(0x0002, UID_VerificationSOPClass) + us(0x0100, DIMSE_C_ECHO_RQ) + us(0x0110, 9) +
                           us(0x0800, dataSetType));
}

std::string actionRequest(const std::string& extra = std::string())
{
    // Uses the Requested SOP Class and Instance UID elements (0003 and 1001) rather than the
    // affected ones, plus an action type of 1. `extra` goes inside the group length.
    return withGroupLength(ui(0x0003, UID_StorageCommitmentPushModelSOPClass) + us(0x0100, DIMSE_N_ACTION_RQ) +
                           us(0x0110, 11) + us(0x0800, 0x0000) +
                           ui(0x1001, UID_StorageCommitmentPushModelSOPInstance) + us(0x1008, 1) + extra);
}

std::string eventReportResponse(const std::string& optional)
{
    // Message ID Being Responded To is 12, with no data set and status 0x0000. The optional
    // elements follow the status, inside the group length.
    return withGroupLength(us(0x0100, DIMSE_N_EVENT_REPORT_RSP) + us(0x0120, 12) + us(0x0800, 0x0101) +
                           us(0x0900, 0x0000) + optional);
}

// ---- an association pair on loopback ----

class LoopbackAssociation {
public:
    // Both ends live in this process. A thread accepts while this thread requests, because
    // ASC_requestAssociation blocks until the acceptor answers. The acceptor takes CT storage and
    // verification, in implicit VR little endian only.
    LoopbackAssociation()
    {
        const std::uint16_t port = freeLoopbackPort();
        const bool listening = ASC_initializeNetwork(NET_ACCEPTOR, port, kTimeoutSeconds, &acceptorNetwork_).good();
        EXPECT_TRUE(listening) << "port " << port;
        // Every test checks acceptor() for null before using the pair, so a failed listen stops
        // the test there.
        if (!listening)
            return; // acceptor() stays null
        // The thread captures this; the join below keeps the object alive for the thread's whole
        // run and makes acceptor_ readable here afterwards.
        std::thread acceptor([this] {
            if (ASC_receiveAssociation(acceptorNetwork_, &acceptor_, ASC_DEFAULTMAXPDU).bad())
                return;
            const char* abstract[] = {UID_CTImageStorage, UID_VerificationSOPClass};
            const char* transfer[] = {UID_LittleEndianImplicitTransferSyntax};
            // Accepts only proposed contexts whose abstract syntax is one of the two listed.
            ASC_acceptContextsWithPreferredTransferSyntaxes(acceptor_->params, abstract, 2, transfer, 1);
            ASC_acknowledgeAssociation(acceptor_);
        });
        T_ASC_Parameters* params = nullptr;
        EXPECT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, kTimeoutSeconds, &requestorNetwork_).good());
        ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
        ASC_setAPTitles(params, "SCU", "SCP", nullptr);
        ASC_setPresentationAddresses(params, "localhost", ("127.0.0.1:" + std::to_string(port)).c_str());
        const char* transfer[] = {UID_LittleEndianImplicitTransferSyntax};
        ASC_addPresentationContext(params, kStorageContext, UID_CTImageStorage, transfer, 1);
        ASC_addPresentationContext(params, kVerificationContext, UID_VerificationSOPClass, transfer, 1);
        const OFCondition requested = ASC_requestAssociation(requestorNetwork_, params, &requestor_);
        // Joined only after the request returns, because the thread's acknowledge is what lets the
        // request finish.
        acceptor.join();
        EXPECT_TRUE(requested.good()) << requested.text();
        EXPECT_NE(acceptor_, nullptr);
    }

    ~LoopbackAssociation()
    {
        // Each association is dropped, closing the transport, and then destroyed. A null entry, as
        // after a failed setup, is skipped.
        for (T_ASC_Association** association : {&requestor_, &acceptor_})
            if (*association != nullptr) {
                ASC_dropAssociation(*association);
                ASC_destroyAssociation(association);
            }
        ASC_dropNetwork(&requestorNetwork_);
        ASC_dropNetwork(&acceptorNetwork_);
    }

    LoopbackAssociation(const LoopbackAssociation&) = delete;
    LoopbackAssociation& operator=(const LoopbackAssociation&) = delete;

    T_ASC_Association* acceptor() { return acceptor_; }
    // Lets a test close the acceptor's end early, which the abort case needs so the peer's abort
    // can finish.
    void closeAcceptor()
    {
        ASC_dropAssociation(acceptor_);
        ASC_destroyAssociation(&acceptor_);
    }
    T_ASC_Association* requestor() { return requestor_; }

    // One fragment in one P-DATA PDU, from the requestor.
    void send(const std::string& bytes, bool last, T_ASC_PresentationContextID context = kStorageContext,
              DUL_DATAPDV type = DUL_COMMANDPDV)
    {
        // fragment.data takes a non-const pointer, so the bytes are copied into a local that lives
        // through the write call.
        std::string copy = bytes;
        DUL_PDV fragment{};
        fragment.fragmentLength = static_cast<unsigned long>(copy.size());
        fragment.presentationContextID = context;
        fragment.pdvType = type;
        fragment.lastPDV = last ? OFTrue : OFFalse;
        fragment.data = copy.data();
        DUL_PDVLIST list{};
        list.count = 1;
        list.pdv = &fragment;
        // ASSERT_TRUE ends only this function, so a failed write marks the test failed without
        // returning from it.
        ASSERT_TRUE(DUL_WritePDVs(&requestor_->DULassociation, &list).good());
    }

    // The fragments of the next message the acceptor sent, as the requestor
    // receives them.
    std::vector<std::string> receiveFragments()
    {
        std::vector<std::string> fragments;
        // Reads fragments until one carries the last flag. On a read error it records a failure
        // and returns what it gathered so far, so the comparison that follows fails instead of
        // hanging.
        for (bool last = false; !last;) {
            DUL_PDV fragment{};
            const OFCondition cond = host::nextFragment(requestor_, kTimeoutSeconds, fragment);
            EXPECT_TRUE(cond.good()) << cond.text();
            if (cond.bad())
                break;
            // A response must be command fragments only; a data set fragment here counts as a
            // failure.
            EXPECT_EQ(fragment.pdvType, DUL_COMMANDPDV);
            fragments.emplace_back(static_cast<const char*>(fragment.data), fragment.fragmentLength);
            last = fragment.lastPDV;
        }
        return fragments;
    }

private:
    T_ASC_Network* acceptorNetwork_ = nullptr;
    T_ASC_Network* requestorNetwork_ = nullptr;
    T_ASC_Association* acceptor_ = nullptr;
    T_ASC_Association* requestor_ = nullptr;
};

// Joins fragments back into the command set they came from, so differences in fragmenting drop out
// of a comparison.
std::string joined(const std::vector<std::string>& fragments)
{
    std::string all;
    for (const std::string& fragment : fragments)
        all += fragment;
    return all;
}

// ---- the parser against DCMTK's ----

struct Fragment {
    std::string bytes;
    // Defaults to the storage context and a command fragment, so most rows give only bytes.
    T_ASC_PresentationContextID context = kStorageContext;
    DUL_DATAPDV type = DUL_COMMANDPDV;
};

// One row of the parser table: the same bytes go to both receivers, and each must return the
// verdict in its own flag.
struct CommandCase {
    const char* name;
    std::vector<Fragment> fragments; // each in its own PDU, the last one marked last
    bool accepted;                   // by dicom-host
    bool dcmtkAccepts;               // differs from `accepted` where dicom-host is stricter
};

// A command sent as a single fragment, marked last, on the storage context.
std::vector<Fragment> one(const std::string& bytes) { return {Fragment{bytes}}; }

const std::vector<CommandCase>& commandCases()
{
    // Built once and reused by reference. Exactly two rows expect the host to refuse what DCMTK
    // accepts: the element of undefined length and the element header cut short. "In two
    // fragments" splits the command at byte 40 across two PDUs. "A fragment of odd length" appends
    // one NUL to a well-formed command.
    static const std::vector<CommandCase> cases = {
        // Well formed.
        {"C-STORE-RQ", one(withGroupLength(storeRequest())), true, true},
        {"C-STORE-RQ without group length", one(storeRequest()), true, true},
        {"C-STORE-RQ with a UID of 64 characters", one(withGroupLength(storeRequest({}, kLongestUid))), true, true},
        {"C-STORE-RQ with move originator",
         one(withGroupLength(storeRequest(element(0x1030, "MOVER           ") + us(0x1031, 77)))), true, true},
        {"C-STORE-RQ with an empty move originator", one(withGroupLength(storeRequest(element(0x1030, "")))), true,
         true},
        {"C-STORE-RQ with a move originator of 17 characters (left out)",
         one(withGroupLength(storeRequest(element(0x1030, std::string(17, 'A') + " ")))), true, true},
        {"C-STORE-RQ with an empty move originator message ID (left out)",
         one(withGroupLength(storeRequest(element(0x1031, "")))), true, true},
        {"C-STORE-RQ with a status detail element", one(withGroupLength(storeRequest(us(0x0902, 5)))), true, true},
        {"C-STORE-RQ with an element of another group", one(withGroupLength(storeRequest(us(0x0008, 1)))), true,
         true},
        {"C-STORE-RQ with space padded UIDs",
         one(withGroupLength(ui(0x0002, " " + kCtClass + " ") + us(0x0100, 1) + us(0x0110, 7) + us(0x0700, 2) +
                             us(0x0800, 1) + ui(0x1000, kInstance + " "))),
         true, true},
        {"C-STORE-RQ with a space inside its UID", one(withGroupLength(storeRequest({}, "1.2. 3"))), true, true},
        {"C-STORE-RQ with a NUL inside its UID",
         one(withGroupLength(storeRequest({}, std::string("1.2\0.3", 6)))), true, true},
        {"C-STORE-RQ with elements out of order",
         one(us(0x0800, 0) + ui(0x1000, kInstance) + us(0x0100, 1) + us(0x0110, 7) + ui(0x0002, kCtClass) +
             us(0x0700, 0)),
         true, true},
        {"C-STORE-RQ with two values of priority", one(withGroupLength(ui(0x0002, kCtClass) + us(0x0100, 1) +
                                                                        us(0x0110, 7) +
                                                                        element(0x0700, littleEndian(0x00020001, 4)) +
                                                                        us(0x0800, 0) + ui(0x1000, kInstance))),
         true, true},
        {"C-STORE-RQ with its Affected SOP Instance UID twice",
         one(withGroupLength(storeRequest(ui(0x1000, "1.2.3")))), true, true},
        {"C-STORE-RQ in two fragments",
         {Fragment{withGroupLength(storeRequest()).substr(0, 40)}, Fragment{withGroupLength(storeRequest()).substr(40)}},
         true, true},
        {"C-ECHO-RQ", one(echoRequest()), true, true},
        {"N-ACTION-RQ", one(actionRequest()), true, true},
        {"N-EVENT-REPORT-RSP", one(eventReportResponse("")), true, true},
        {"N-EVENT-REPORT-RSP with its optional elements",
         one(eventReportResponse(ui(0x0002, UID_StorageCommitmentPushModelSOPClass) +
                                 ui(0x1000, UID_StorageCommitmentPushModelSOPInstance) + us(0x1002, 2))),
         true, true},
        {"C-FIND-RQ (another command)",
         one(withGroupLength(ui(0x0002, UID_FINDPatientRootQueryRetrieveInformationModel) + us(0x0100, 0x0020) +
                             us(0x0110, 1) + us(0x0700, 0) + us(0x0800, 0))),
         true, true},

        // Malformed.
        {"C-STORE-RQ without Affected SOP Instance UID",
         one(withGroupLength(ui(0x0002, kCtClass) + us(0x0100, 1) + us(0x0110, 7) + us(0x0700, 0) + us(0x0800, 0))),
         false, false},
        {"C-STORE-RQ with an empty Affected SOP Instance UID", one(withGroupLength(storeRequest({}, ""))), false,
         false},
        {"C-STORE-RQ with a UID of 65 characters", one(withGroupLength(storeRequest({}, kLongestUid + "1"))), false,
         false},
        {"C-STORE-RQ without priority",
         one(withGroupLength(ui(0x0002, kCtClass) + us(0x0100, 1) + us(0x0110, 7) + us(0x0800, 0) +
                             ui(0x1000, kInstance))),
         false, false},
        {"C-STORE-RQ without message ID",
         one(withGroupLength(ui(0x0002, kCtClass) + us(0x0100, 1) + us(0x0700, 0) + us(0x0800, 0) +
                             ui(0x1000, kInstance))),
         false, false},
        {"C-STORE-RQ with an empty message ID",
         one(withGroupLength(ui(0x0002, kCtClass) + us(0x0100, 1) + element(0x0110, "") + us(0x0700, 0) +
                             us(0x0800, 0) + ui(0x1000, kInstance))),
         false, false},
        {"C-STORE-RQ announcing no data set", one(withGroupLength(storeRequest({}, kInstance, 0x0101))), false,
         false},
        {"C-ECHO-RQ announcing a data set", one(echoRequest(0x0000)), false, false},
        {"N-ACTION-RQ without action type",
         one(withGroupLength(ui(0x0003, UID_StorageCommitmentPushModelSOPClass) + us(0x0100, DIMSE_N_ACTION_RQ) +
                             us(0x0110, 11) + us(0x0800, 0) + ui(0x1001, UID_StorageCommitmentPushModelSOPInstance))),
         false, false},
        {"N-EVENT-REPORT-RSP without status",
         one(withGroupLength(us(0x0100, DIMSE_N_EVENT_REPORT_RSP) + us(0x0120, 12) + us(0x0800, 0x0101))), false,
         false},
        {"no command field", one(withGroupLength(us(0x0110, 7) + us(0x0800, 0x0101))), false, false},
        {"an unknown command field", one(withGroupLength(us(0x0100, 0x0777) + us(0x0110, 7) + us(0x0800, 0x0101))),
         false, false},
        {"a data set fragment", {Fragment{withGroupLength(storeRequest()), kStorageContext, DUL_DATASETPDV}}, false,
         false},
        {"a presentation context not accepted", {Fragment{withGroupLength(storeRequest()), kNotProposedContext}},
         false, false},
        {"fragments in two presentation contexts",
         {Fragment{withGroupLength(storeRequest()).substr(0, 40)},
          Fragment{withGroupLength(storeRequest()).substr(40), kVerificationContext}},
         false, false},
        {"a fragment of odd length", one(withGroupLength(storeRequest()) + std::string(1, '\0')), false, false},
        {"an element of undefined length",
         one(withGroupLength(storeRequest()) + littleEndian(0x09020000, 4) + littleEndian(0xFFFFFFFF, 4)), false,
         true},
        {"an element header cut short",
         one(withGroupLength(storeRequest()) + littleEndian(0x00160008, 4) + littleEndian(2, 2)), false, true},
        {"an element longer than the command set",
         one(withGroupLength(storeRequest()) + littleEndian(0x02000000, 4) + littleEndian(100, 4) + "ab"), false,
         false},
    };
    return cases;
}

// The message fields DCMTK's parser fills, compared as bytes: both parsers
// start from a zeroed message.
bool sameMessage(const T_DIMSE_Message& a, const T_DIMSE_Message& b)
{
    // Compares every byte, including padding and unused union members, so a field one parser sets
    // and the other leaves zero counts as a difference.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The commands dicom-host serves, whose fields it fills; of the others it
// gives the command field only.
bool parsedByTheHost(T_DIMSE_Command field)
{
    // For any other command field, only CommandField is compared.
    return field == DIMSE_C_STORE_RQ || field == DIMSE_C_ECHO_RQ || field == DIMSE_N_ACTION_RQ ||
           field == DIMSE_N_EVENT_REPORT_RSP;
}

TEST(CommandChannel, ParsesCommandsAsDcmtkDoes)
{
    // Each row gets a fresh association, so leftovers of a refused command cannot spill into the
    // next row.
    for (const CommandCase& row : commandCases()) {
        SCOPED_TRACE(row.name);
        LoopbackAssociation association;
        ASSERT_NE(association.acceptor(), nullptr);
        // The fragments are sent twice in a row. DCMTK reads the first copy and the host's
        // receiver the second, so both parse the same bytes; the receive calls below must keep
        // that order.
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < row.fragments.size(); ++i)
                association.send(row.fragments[i].bytes, i + 1 == row.fragments.size(), row.fragments[i].context,
                                 row.fragments[i].type);

        T_DIMSE_Message dcmtkMessage;
        // Zeroed so that sameMessage compares only what the parser wrote.
        std::memset(static_cast<void*>(&dcmtkMessage), 0, sizeof dcmtkMessage);
        T_ASC_PresentationContextID dcmtkContext = 0;
        // With DIMSE_BLOCKING, the timeout argument of 0 does not apply.
        const OFCondition dcmtk = DIMSE_receiveCommand(association.acceptor(), DIMSE_BLOCKING, 0, &dcmtkContext,
                                                       &dcmtkMessage, nullptr);
        EXPECT_EQ(dcmtk.good(), row.dcmtkAccepts) << "DCMTK: " << dcmtk.text();

        host::CommandReceiver receiver;
        T_DIMSE_Message message;
        T_ASC_PresentationContextID context = 0;
        const OFCondition cond = receiver.receive(association.acceptor(), kTimeoutSeconds, context, message);
        EXPECT_EQ(cond.good(), row.accepted) << cond.text();
        // Contexts and fields are compared only when both sides accepted. A row accepted by just
        // one side is checked by the verdict flags alone.
        if (cond.good() && dcmtk.good()) {
            EXPECT_EQ(context, dcmtkContext);
            EXPECT_EQ(message.CommandField, dcmtkMessage.CommandField);
            if (parsedByTheHost(message.CommandField)) {
                EXPECT_TRUE(sameMessage(message, dcmtkMessage)) << "the messages differ";
            }
        }
    }
}

// A command set's bytes go through parseCommandSet alone as through the
// network: the same verdict for a well-formed store request, read in full.
TEST(CommandChannel, ParsedStoreRequestHoldsEveryField)
{
    // No association here: the bytes go straight to the parser as one buffer.
    T_DIMSE_Message message;
    // The move originator is sent as "MOVER " with a trailing space, which the parser drops, as
    // the expected "MOVER" below shows.
    const std::string bytes = withGroupLength(storeRequest(element(0x1030, "MOVER ") + us(0x1031, 77)));
    ASSERT_TRUE(host::parseCommandSet({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, message)
                    .good());
    const T_DIMSE_C_StoreRQ& request = message.msg.CStoreRQ;
    EXPECT_EQ(message.CommandField, DIMSE_C_STORE_RQ);
    EXPECT_EQ(request.MessageID, 7);
    EXPECT_STREQ(request.AffectedSOPClassUID, kCtClass.c_str());
    EXPECT_STREQ(request.AffectedSOPInstanceUID, kInstance.c_str());
    // A data set type of 0x0000 in the bytes becomes DIMSE_DATASET_PRESENT.
    EXPECT_EQ(request.DataSetType, DIMSE_DATASET_PRESENT);
    EXPECT_STREQ(request.MoveOriginatorApplicationEntityTitle, "MOVER");
    EXPECT_EQ(request.MoveOriginatorID, 77);
    // Both optional move originator elements were present, so both of their option bits are set
    // and no others.
    EXPECT_EQ(request.opts, unsigned{O_STORE_MOVEORIGINATORAETITLE | O_STORE_MOVEORIGINATORID});
}

// ---- the responses against DCMTK's ----

struct ResponseCase {
    const char* name;
    std::string sopClassUid;
    std::string sopInstanceUid;
    DIC_US messageId;
    DIC_US status;
};

TEST(CommandChannel, WritesTheResponsesDcmtkWrites)
{
    // The rows cover UIDs of odd and of even length, so padding is exercised both ways. They also
    // reach the largest message ID, 65535, use a 64-character instance UID, and leave the SOP
    // class UID empty in the last row.
    const ResponseCase cases[] = {
        {"success, UIDs of odd length", UID_CTImageStorage, "1.2.3", 1, STATUS_Success},
        {"out of resources, UIDs of even length", "1.2.840.10008.5.1.4.1.1.2.1", "1.2.34", 65535,
         STATUS_STORE_Refused_OutOfResources},
        {"cannot understand, a UID of 64 characters", UID_CTImageStorage, kLongestUid, 300,
         STATUS_STORE_Error_CannotUnderstand},
        {"data set does not match SOP class", "", "9", 2, STATUS_STORE_Error_DataSetDoesNotMatchSOPClass},
    };
    // One association serves every row. Each response is read in full before the next is sent, so
    // fragments from different responses never mix.
    LoopbackAssociation association;
    ASSERT_NE(association.acceptor(), nullptr);
    for (const ResponseCase& row : cases) {
        SCOPED_TRACE(row.name);
        T_DIMSE_C_StoreRQ request{};
        request.MessageID = row.messageId;
        request.DataSetType = DIMSE_DATASET_PRESENT;
        // strlcpy stops at the field's size, so each copy ends in a NUL.
        OFStandard::strlcpy(request.AffectedSOPClassUID, row.sopClassUid.c_str(), sizeof request.AffectedSOPClassUID);
        OFStandard::strlcpy(request.AffectedSOPInstanceUID, row.sopInstanceUid.c_str(),
                            sizeof request.AffectedSOPInstanceUID);
        // DCMTK takes the rest from the request, as the handler had it do.
        T_DIMSE_C_StoreRSP response{};
        response.DimseStatus = row.status;
        // DCMTK's response goes first and is read back as the reference for the host's response to
        // the same request.
        ASSERT_TRUE(
            DIMSE_sendStoreResponse(association.acceptor(), kStorageContext, &request, &response, nullptr).good());
        const std::string dcmtkStore = joined(association.receiveFragments());
        ASSERT_TRUE(host::sendStoreResponse(association.acceptor(), kStorageContext, request, row.status).good());
        const std::vector<std::string> store = association.receiveFragments();
        // At the default largest PDU, the host must fit the whole response in one fragment.
        EXPECT_EQ(store.size(), 1u);
        EXPECT_EQ(joined(store), dcmtkStore);

        // The echo response is checked the same way, with the row's message ID, class UID and
        // status, on the verification context.
        T_DIMSE_C_EchoRQ echo{};
        echo.MessageID = row.messageId;
        echo.DataSetType = DIMSE_DATASET_NULL;
        OFStandard::strlcpy(echo.AffectedSOPClassUID, row.sopClassUid.c_str(), sizeof echo.AffectedSOPClassUID);
        ASSERT_TRUE(
            DIMSE_sendEchoResponse(association.acceptor(), kVerificationContext, &echo, row.status, nullptr).good());
        const std::string dcmtkEcho = joined(association.receiveFragments());
        ASSERT_TRUE(host::sendEchoResponse(association.acceptor(), kVerificationContext, echo, row.status).good());
        const std::vector<std::string> echoed = association.receiveFragments();
        EXPECT_EQ(echoed.size(), 1u);
        EXPECT_EQ(joined(echoed), dcmtkEcho);
    }
}

// With a 64-character instance UID and a largest outgoing PDU of 100 bytes, the response cannot
// fit in one fragment. The host must still send it, split into several, and the joined bytes must
// equal the command storeResponseCommand builds.
TEST(CommandChannel, LeavesAResponseTooLargeForOnePduToDcmtk)
{
    LoopbackAssociation association;
    ASSERT_NE(association.acceptor(), nullptr);
    T_DIMSE_C_StoreRQ request{};
    request.MessageID = 5;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_CTImageStorage, sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, kLongestUid.c_str(), sizeof request.AffectedSOPInstanceUID);
    // Built before the limit is lowered, to serve as the reference for the joined fragments.
    const host::CommandBytes expected = host::storeResponseCommand(request, STATUS_Success);

    dcmMaxOutgoingPDUSize.set(100);
    const OFCondition sent = host::sendStoreResponse(association.acceptor(), kStorageContext, request, STATUS_Success);
    // Restored before the assertion below, because a failed ASSERT returns and would leave the
    // process-wide limit at 100 for later tests.
    dcmMaxOutgoingPDUSize.set(static_cast<Uint32>(-1));
    ASSERT_TRUE(sent.good()) << sent.text();
    const std::vector<std::string> fragments = association.receiveFragments();
    EXPECT_GT(fragments.size(), 1u);
    EXPECT_EQ(joined(fragments), std::string(reinterpret_cast<const char*>(expected.bytes().data()),
                                             expected.bytes().size()));
}

// ---- waiting, release and abort ----

TEST(CommandChannel, KeepsACommandBegunAcrossAPollTimeout)
{
    // Checks that a receiver keeps the first part of a command across a timeout and completes it
    // when the rest arrives.
    LoopbackAssociation association;
    ASSERT_NE(association.acceptor(), nullptr);
    const std::string command = withGroupLength(storeRequest());
    host::CommandReceiver receiver;
    T_DIMSE_Message message;
    T_ASC_PresentationContextID context = 0;

    // Sends the first 40 bytes without the last flag, so the command is still incomplete when the
    // one-second poll below runs out.
    association.send(command.substr(0, 40), false);
    EXPECT_EQ(receiver.receive(association.acceptor(), 1, context, message), DIMSE_NODATAAVAILABLE);
    // The same receiver is used again, because it holds the partial command.
    association.send(command.substr(40), true);
    const OFCondition cond = receiver.receive(association.acceptor(), kTimeoutSeconds, context, message);
    ASSERT_TRUE(cond.good()) << cond.text();
    EXPECT_EQ(message.CommandField, DIMSE_C_STORE_RQ);
    EXPECT_STREQ(message.msg.CStoreRQ.AffectedSOPInstanceUID, kInstance.c_str());
    EXPECT_EQ(context, kStorageContext);
}

// What the host's receiver makes of what the acceptor receives next.
OFCondition nextCommandCondition(LoopbackAssociation& association)
{
    // A new receiver each time, since only the condition it returns matters here.
    host::CommandReceiver receiver;
    T_DIMSE_Message message;
    T_ASC_PresentationContextID context = 0;
    return receiver.receive(association.acceptor(), kTimeoutSeconds, context, message);
}

TEST(CommandChannel, ReportsReleaseAndAbortByThePeer)
{
    {
        LoopbackAssociation association;
        ASSERT_NE(association.acceptor(), nullptr);
        // Release runs on another thread because it blocks until the acceptor acknowledges, and
        // the acceptor acknowledges only after the receiver has reported the request.
        auto released = std::async(std::launch::async, [&] { return ASC_releaseAssociation(association.requestor()); });
        EXPECT_EQ(nextCommandCondition(association), DUL_PEERREQUESTEDRELEASE);
        // Acknowledging lets the release on the other thread return, so the future below can
        // complete.
        ASC_acknowledgeRelease(association.acceptor());
        EXPECT_TRUE(released.get().good());
    }
    {
        LoopbackAssociation association;
        ASSERT_NE(association.acceptor(), nullptr);
        // DCMTK's abort waits for the acceptor to close its end.
        auto aborted = std::async(std::launch::async, [&] { return ASC_abortAssociation(association.requestor()); });
        EXPECT_EQ(nextCommandCondition(association), DUL_PEERABORTEDASSOCIATION);
        association.closeAcceptor();
        EXPECT_TRUE(aborted.get().good());
    }
}

} // namespace
