// Fuzz target: arbitrary bytes as the command set of a DIMSE message a peer
// sent, parsed as dicom-host parses every command (association/command_set.h).
//
// Invariants: the parser ends without reading past the bytes (the sanitizers
// watch); a refusal says why; an accepted command's strings end within their
// fields, a C-STORE-RQ has a data set and an Affected SOP Instance UID, a
// C-ECHO-RQ no data set; and where DCMTK reads the same bytes as a data set
// (implicit VR little endian, as its DIMSE layer reads a command), it finds
// the command field, message ID and UIDs the parser took. (DCMTK may refuse
// bytes the parser takes: an element of another group that DCMTK's
// dictionary calls a sequence, say, which the parser steps over unread.)
#include "association/command_set.h"
#include "fuzz_environment.h"
#include "fuzz_targets.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/oflog/oflog.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzz {
namespace {

bool endsWithin(const char* field, std::size_t size) { return std::memchr(field, '\0', size) != nullptr; }

// A string as DCMTK gives it up to its first NUL, without leading and
// trailing spaces and, for a UID, without spaces anywhere.
std::string dcmtkString(DcmDataset& dataSet, const DcmTagKey& tag, bool uid)
{
    const char* value = nullptr;
    if (dataSet.findAndGetString(tag, value).bad() || value == nullptr)
        return std::string();
    std::string text;
    for (const char* c = value; *c != '\0'; ++c)
        if (!uid || !std::isspace(static_cast<unsigned char>(*c)))
            text += *c;
    const std::size_t begin = text.find_first_not_of(" \t\n\v\f\r");
    const std::size_t end = text.find_last_not_of(" \t\n\v\f\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

void checkAgainstDcmtk(const std::uint8_t* data, std::size_t size, const T_DIMSE_Message& message)
{
    DcmInputBufferStream stream;
    stream.setBuffer(data, static_cast<offile_off_t>(size));
    stream.setEos();
    DcmDataset dataSet;
    dataSet.transferInit();
    const OFCondition read = dataSet.read(stream, EXS_LittleEndianImplicit, EGL_withoutGL);
    dataSet.transferEnd();
    if (read.bad())
        return;
    Uint16 field = 0;
    check(dataSet.findAndGetUint16(DCM_CommandField, field).good() && field == message.CommandField,
          "DCMTK reads the command field the parser took");
    Uint16 messageId = 0;
    switch (message.CommandField) {
    case DIMSE_C_STORE_RQ:
        check(dataSet.findAndGetUint16(DCM_MessageID, messageId).good() &&
                  messageId == message.msg.CStoreRQ.MessageID,
              "DCMTK reads the store request's message ID");
        check(dcmtkString(dataSet, DCM_AffectedSOPClassUID, true) == message.msg.CStoreRQ.AffectedSOPClassUID &&
                  dcmtkString(dataSet, DCM_AffectedSOPInstanceUID, true) ==
                      message.msg.CStoreRQ.AffectedSOPInstanceUID,
              "DCMTK reads the store request's UIDs");
        break;
    case DIMSE_C_ECHO_RQ:
        check(dataSet.findAndGetUint16(DCM_MessageID, messageId).good() && messageId == message.msg.CEchoRQ.MessageID,
              "DCMTK reads the echo request's message ID");
        break;
    case DIMSE_N_ACTION_RQ:
        check(dcmtkString(dataSet, DCM_RequestedSOPInstanceUID, true) ==
                  message.msg.NActionRQ.RequestedSOPInstanceUID,
              "DCMTK reads the action request's Requested SOP Instance UID");
        break;
    default:
        break;
    }
}

} // namespace

int commandSetOne(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        // DCMTK's warnings about each malformed input are noise here.
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        return true;
    }();
    (void)quiet;

    T_DIMSE_Message message;
    const OFCondition parsed = host::parseCommandSet({data, size}, message);
    if (parsed.bad()) {
        check(parsed.text() != nullptr && *parsed.text() != '\0', "a refused command set says why");
        return 0;
    }
    switch (message.CommandField) {
    case DIMSE_C_STORE_RQ: {
        const T_DIMSE_C_StoreRQ& request = message.msg.CStoreRQ;
        check(endsWithin(request.AffectedSOPClassUID, sizeof request.AffectedSOPClassUID) &&
                  endsWithin(request.AffectedSOPInstanceUID, sizeof request.AffectedSOPInstanceUID) &&
                  endsWithin(request.MoveOriginatorApplicationEntityTitle,
                             sizeof request.MoveOriginatorApplicationEntityTitle),
              "a store request's strings end within their fields");
        check(request.AffectedSOPInstanceUID[0] != '\0' && request.DataSetType == DIMSE_DATASET_PRESENT,
              "a store request has an instance UID and a data set");
        break;
    }
    case DIMSE_C_ECHO_RQ:
        check(endsWithin(message.msg.CEchoRQ.AffectedSOPClassUID, sizeof message.msg.CEchoRQ.AffectedSOPClassUID) &&
                  message.msg.CEchoRQ.DataSetType == DIMSE_DATASET_NULL,
              "an echo request has its class UID and no data set");
        break;
    default:
        break;
    }
    checkAgainstDcmtk(data, size, message);
    return 0;
}

} // namespace fuzz
