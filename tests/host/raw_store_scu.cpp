/*
 * Sends C-STORE requests over a DCMTK association that proposes CT Image Storage once per transfer
 * syntax. connect must succeed first. store then sends a data set through DIMSE, while storeBytes
 * writes a hand-encoded command and the given data bytes straight onto the association as two
 * presentation data values. Both read the reply through responseStatus, and messageId_ goes up by
 * one per request on either path.
 */
#include "raw_store_scu.h"

#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

namespace {

// One presentation context per syntax, by its odd id.
struct Context {
    T_ASC_PresentationContextID id;
    E_TransferSyntax syntax;
    const char* uid;
};

// Requestor context IDs must be odd. contextFor looks a syntax up here and returns 0, which is not
// a valid ID, when the syntax is absent.
const Context kContexts[] = {
    {1, EXS_LittleEndianExplicit, UID_LittleEndianExplicitTransferSyntax},
    {3, EXS_LittleEndianImplicit, UID_LittleEndianImplicitTransferSyntax},
    {5, EXS_BigEndianExplicit, UID_BigEndianExplicitTransferSyntax},
};

T_ASC_PresentationContextID contextFor(E_TransferSyntax syntax)
{
    for (const Context& context : kContexts)
        if (context.syntax == syntax)
            return context.id;
    return 0;
}

} // namespace

RawStoreScu::~RawStoreScu()
{
    // Release comes before destroy so the association is ended with a release. If connect never
    // got an association, only the network is dropped.
    if (association_ != nullptr) {
        ASC_releaseAssociation(association_);
        ASC_destroyAssociation(&association_);
    }
    if (network_ != nullptr)
        ASC_dropNetwork(&network_);
}

bool RawStoreScu::connect(std::uint16_t port, const std::string& calledAe)
{
    T_ASC_Parameters* params = nullptr;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // Requestor network with no listening port and a 30 s timeout; any failing setup step returns
    // false.
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &network_).bad() ||
        ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).bad() ||
        ASC_setAPTitles(params, "RAWSCU", calledAe.c_str(), nullptr).bad() ||
        ASC_setPresentationAddresses(params, "localhost", address.c_str()).bad())
        return false;
    for (const Context& context : kContexts) {
        const char* syntaxes[] = {context.uid};
        if (ASC_addPresentationContext(params, context.id, UID_CTImageStorage, syntaxes, 1).bad())
            return false;
    }
    // True only if the server accepted all three contexts, so every syntax in kContexts can be
    // used afterwards.
    return ASC_requestAssociation(network_, params, &association_).good() &&
           ASC_countAcceptedPresentationContexts(params) == static_cast<int>(std::size(kContexts));
}

int RawStoreScu::store(const std::string& sopClassUid, const std::string& sopInstanceUid, DcmDataset* data)
{
    ++messageId_;
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_C_STORE_RQ;
    T_DIMSE_C_StoreRQ& store = request.msg.CStoreRQ;
    store.MessageID = messageId_;
    // strlcpy cuts UIDs longer than DCMTK's fixed-size fields.
    OFStandard::strlcpy(store.AffectedSOPClassUID, sopClassUid.c_str(), sizeof store.AffectedSOPClassUID);
    OFStandard::strlcpy(store.AffectedSOPInstanceUID, sopInstanceUid.c_str(), sizeof store.AffectedSOPInstanceUID);
    store.DataSetType = DIMSE_DATASET_PRESENT;
    store.Priority = DIMSE_PRIORITY_MEDIUM;
    // DCMTK encodes `data` itself, always on the explicit VR little endian context, ID 1.
    if (DIMSE_sendMessageUsingMemoryData(association_, contextFor(EXS_LittleEndianExplicit), &request, nullptr, data,
                                         nullptr, nullptr)
            .bad())
        return -1;
    return responseStatus();
}

int RawStoreScu::storeBytes(const std::string& sopClassUid, const std::string& sopInstanceUid,
                            const std::vector<char>& dataSet, E_TransferSyntax syntax)
{
    ++messageId_;
    const T_ASC_PresentationContextID context = contextFor(syntax);
    std::vector<char> command = storeCommand(sopClassUid, sopInstanceUid);
    // The fragments take non-const pointers, hence the copies. An empty data set points at
    // `nothing`, so the fragment still has a buffer while its length stays 0.
    std::vector<char> data = dataSet;
    char nothing = 0;
    DUL_PDV fragments[2] = {};
    // Both fragments are marked last. The command is built after messageId_ was raised, so it
    // carries the new ID.
    fragments[0] = {static_cast<unsigned long>(command.size()), context, DUL_COMMANDPDV, OFTrue, command.data()};
    fragments[1] = {static_cast<unsigned long>(data.size()), context, DUL_DATASETPDV, OFTrue,
                    data.empty() ? &nothing : data.data()};
    DUL_PDVLIST list{};
    list.count = 2;
    list.pdv = fragments;
    // A syntax outside kContexts gives context 0 and returns -1 without writing anything.
    if (context == 0 || DUL_WritePDVs(&association_->DULassociation, &list).bad())
        return -1;
    return responseStatus();
}

int RawStoreScu::responseStatus()
{
    T_DIMSE_Message response{};
    T_ASC_PresentationContextID responseContext = 0;
    // Blocks until a command arrives, since the 0 timeout does not apply in blocking mode. Any
    // reply other than C-STORE-RSP counts as no response; otherwise the DIMSE status is returned,
    // such as 0 for success.
    OFCondition cond = DIMSE_receiveCommand(association_, DIMSE_BLOCKING, 0, &responseContext, &response, nullptr);
    if (cond.bad() || response.CommandField != DIMSE_C_STORE_RSP)
        return -1;
    return response.msg.CStoreRSP.DimseStatus;
}

// A C-STORE request command in implicit VR little endian.
std::vector<char> RawStoreScu::storeCommand(const std::string& sopClassUid, const std::string& sopInstanceUid) const
{
    std::vector<char> elements;
    // Each element: group 0000 as two zero bytes, then the element number and a 32-bit length in
    // little endian, then the value padded to even length.
    auto put = [&elements](Uint16 element, std::string value) {
        if (value.size() % 2 != 0)
            value.push_back('\0');
        const Uint32 length = static_cast<Uint32>(value.size());
        const unsigned char header[8] = {0, 0, static_cast<unsigned char>(element & 0xff),
                                         static_cast<unsigned char>(element >> 8),
                                         static_cast<unsigned char>(length & 0xff),
                                         static_cast<unsigned char>(length >> 8 & 0xff),
                                         static_cast<unsigned char>(length >> 16 & 0xff),
                                         static_cast<unsigned char>(length >> 24)};
        elements.insert(elements.end(), header, header + 8);
        elements.insert(elements.end(), value.begin(), value.end());
    };
    auto us = [](Uint16 value) { return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)}; };
    put(0x0002, sopClassUid);
    put(0x0100, us(0x0001)); // C-STORE-RQ
    // Message ID 2, for example, is written 02 00.
    put(0x0110, us(messageId_));
    put(0x0700, us(0x0000)); // medium priority
    put(0x0800, us(0x0000)); // a data set follows
    put(0x1000, sopInstanceUid);
    std::vector<char> command;
    // The group length counts the six elements written so far. Its own element, put last, is 8
    // header bytes plus a 4-byte value, so the last 12 bytes are moved to the front and the group
    // length comes first.
    const Uint32 groupLength = static_cast<Uint32>(elements.size());
    put(0x0000, std::string{static_cast<char>(groupLength & 0xff), static_cast<char>(groupLength >> 8 & 0xff),
                            static_cast<char>(groupLength >> 16 & 0xff), static_cast<char>(groupLength >> 24)});
    command.assign(elements.end() - 12, elements.end());
    command.insert(command.end(), elements.begin(), elements.end() - 12);
    return command;
}
