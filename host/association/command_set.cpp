/*
 * Parses DIMSE command sets (group 0000, implicit VR little endian) into DCMTK's T_DIMSE_Message
 * and builds C-STORE and C-ECHO response command sets in a fixed buffer. Elements::read walks the
 * bytes once, keeping pointers into the caller's buffer for the first occurrence of each
 * group-0000 element it knows. A parser, picked by Command Field, then pulls typed values; require
 * remembers the first missing element, so one error names it. CommandBytes writes element headers
 * and values little endian in call order, and finish then patches the group length at the start.
 */
#include "association/command_set.h"

#include "base/little_endian.h"

#include <dcmtk/dcmnet/cond.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace host {
namespace {

// The elements of group 0000 the parser reads, by element number.
enum Slot : int {
    // Each value indexes both kSlotNames and the arrays of Elements, so the order here must match
    // kSlotNames entry for entry; kSlots is the count.
    kAffectedSopClassUid,
    kRequestedSopClassUid,
    kCommandField,
    kMessageId,
    kMessageIdBeingRespondedTo,
    kPriority,
    kDataSetType,
    kStatus,
    kAffectedSopInstanceUid,
    kRequestedSopInstanceUid,
    kEventTypeId,
    kActionTypeId,
    kMoveOriginatorAeTitle,
    kMoveOriginatorMessageId,
    kSlots
};

struct SlotName {
    std::uint16_t element;
    const char* name;
};
constexpr SlotName kSlotNames[kSlots] = {
    {0x0002, "Affected SOP Class UID"},
    {0x0003, "Requested SOP Class UID"},
    {0x0100, "Command Field"},
    {0x0110, "Message ID"},
    {0x0120, "Message ID Being Responded To"},
    {0x0700, "Priority"},
    {0x0800, "Command Data Set Type"},
    {0x0900, "Status"},
    {0x1000, "Affected SOP Instance UID"},
    {0x1001, "Requested SOP Instance UID"},
    {0x1002, "Event Type ID"},
    {0x1008, "Action Type ID"},
    {0x1030, "Move Originator Application Entity Title"},
    {0x1031, "Move Originator Message ID"},
};

// A linear search over the fourteen entries; -1 marks an element the parser does not read, which
// read() steps over.
int slotOf(std::uint16_t element)
{
    for (int slot = 0; slot < kSlots; ++slot)
        if (kSlotNames[slot].element == element)
            return slot;
    return -1;
}

// The set std::isspace gives in the C locale: space, tab, newline, vertical tab, form feed and
// carriage return.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

OFCondition parseFailure(const std::string& why)
{
    return makeDcmnetCondition(DIMSEC_PARSEFAILED, OF_error, ("DIMSE: Command Parse Failed: " + why).c_str());
}

OFCondition badMessage(const char* why)
{
    return makeDcmnetCondition(DIMSEC_BADMESSAGE, OF_error, (std::string("DIMSE: Invalid Message: ") + why).c_str());
}

// The command set's elements, found once; what each means is asked after.
class Elements {
public:
    OFCondition read(std::span<const std::uint8_t> bytes)
    {
        // Each element is an 8-byte header (group 2, element 2, length 4) and then its value: 00
        // 00 00 01 02 00 00 00 30 00 is (0000,0100) with the 2-byte value 0x0030.
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            if (bytes.size() - offset < 8)
                return parseFailure("an element header is cut short");
            const std::uint8_t* header = bytes.data() + offset;
            const auto group = static_cast<std::uint16_t>(loadLittleEndian(header, 2));
            const auto element = static_cast<std::uint16_t>(loadLittleEndian(header + 2, 2));
            const auto length = static_cast<std::uint32_t>(loadLittleEndian(header + 4, 4));
            offset += 8;
            if (length == 0xFFFFFFFF)
                return parseFailure("an element of undefined length");
            // Compared against the bytes left, rather than adding the offset and length, so a
            // length near 2^32 cannot wrap.
            if (length > bytes.size() - offset)
                return parseFailure("an element runs past the end of the command set");
            // The first of two elements with one tag counts, as in DCMTK,
            // which ignores the second.
            if (const int slot = group == 0 ? slotOf(element) : -1; slot >= 0 && values_[slot] == nullptr) {
                values_[slot] = bytes.data() + offset;
                lengths_[slot] = length;
            }
            offset += length;
        }
        return EC_Normal;
    }

    bool present(Slot slot) const { return values_[slot] != nullptr; }

    // An unsigned short's first value.
    bool unsignedShort(Slot slot, DIC_US& value) const
    {
        // A value shorter than two bytes counts as unreadable; a longer one (several values)
        // yields its first.
        if (values_[slot] == nullptr || lengths_[slot] < 2)
            return false;
        value = static_cast<DIC_US>(loadLittleEndian(values_[slot], 2));
        return true;
    }

    // A string as DCMTK's getString and DU_stripLeadingAndTrailingSpaces
    // leave it in a field of `maxLength` characters; false when its value,
    // padding included, is longer.
    bool string(Slot slot, char* field, std::size_t maxLength, bool uid) const
    {
        // The length counts the padding, so a 64-character UID padded to 65 bytes is refused. The
        // field must hold maxLength + 1 bytes, because the memset below zeroes up to
        // field[maxLength].
        if (values_[slot] == nullptr || lengths_[slot] > maxLength)
            return false;
        std::string_view value(reinterpret_cast<const char*>(values_[slot]), lengths_[slot]);
        value = value.substr(0, value.find('\0'));
        // A UID drops every whitespace character here; any other string keeps its inner ones and
        // is only trimmed at both ends. " AE 1 " leaves "AE 1", followed by zeros to the end of
        // the field.
        std::size_t size = 0;
        for (const char c : value)
            if (!uid || !isSpace(c))
                field[size++] = c;
        std::size_t begin = 0;
        while (begin < size && isSpace(field[begin]))
            ++begin;
        while (size > begin && isSpace(field[size - 1]))
            --size;
        // For a UID with value "1.2.3" and a NUL, the value is cut to five characters at the NUL
        // and then shifted into place, and 60 zeros fill the rest of the 65-byte field.
        std::memmove(field, field + begin, size - begin);
        std::memset(field + (size - begin), 0, maxLength + 1 - (size - begin));
        return true;
    }

    // A required element's value; the first one missing or unreadable is
    // what missing() names.
    void require(Slot slot, DIC_US& value)
    {
        if (!unsignedShort(slot, value))
            noteMissing(slot);
    }
    void requireUid(Slot slot, char* field)
    {
        if (!string(slot, field, DIC_UI_LEN, true))
            noteMissing(slot);
    }

    OFCondition missing() const
    {
        // The message names the first required element found missing, in the order the parser
        // asked, such as "(0000,0110) Message ID".
        if (missing_ < 0)
            return EC_Normal;
        char tag[16];
        std::snprintf(tag, sizeof tag, "(0000,%04x)", kSlotNames[missing_].element);
        return parseFailure(std::string("Element: ") + tag + " " + kSlotNames[missing_].name);
    }

private:
    void noteMissing(Slot slot)
    {
        if (missing_ < 0)
            missing_ = slot;
    }

    // Pointers into the bytes given to read(), which must outlive these Elements; null means the
    // element is absent.
    const std::uint8_t* values_[kSlots] = {};
    std::uint32_t lengths_[kSlots] = {};
    int missing_ = -1;
};

T_DIMSE_DataSetType dataSetType(DIC_US value)
{
    // Any value except DIMSE_DATASET_NULL counts as a data set being present, a missing element
    // included (0 stays in `type`).
    return value == DIMSE_DATASET_NULL ? DIMSE_DATASET_NULL : DIMSE_DATASET_PRESENT;
}

// The parts every request has: message ID and data set type.
template <typename Request>
void parseRequest(Elements& elements, Request& request)
{
    DIC_US type = 0;
    elements.require(kMessageId, request.MessageID);
    elements.require(kDataSetType, type);
    request.DataSetType = dataSetType(type);
}

OFCondition parseEchoRequest(Elements& elements, T_DIMSE_C_EchoRQ& request)
{
    parseRequest(elements, request);
    elements.requireUid(kAffectedSopClassUid, request.AffectedSOPClassUID);
    // Missing elements are reported before the data set check, so a command lacking both gets the
    // parse failure.
    if (OFCondition missing = elements.missing(); missing.bad())
        return missing;
    if (request.DataSetType != DIMSE_DATASET_NULL)
        return badMessage("C-ECHO-RQ announces a data set");
    return EC_Normal;
}

OFCondition parseStoreRequest(Elements& elements, T_DIMSE_C_StoreRQ& request)
{
    parseRequest(elements, request);
    elements.requireUid(kAffectedSopClassUid, request.AffectedSOPClassUID);
    elements.requireUid(kAffectedSopInstanceUid, request.AffectedSOPInstanceUID);
    DIC_US priority = 0;
    elements.require(kPriority, priority);
    request.Priority = static_cast<T_DIMSE_Priority>(priority);
    if (OFCondition missing = elements.missing(); missing.bad())
        return missing;
    // An optional element that is absent or too long leaves its opts flag unset and is left out.
    if (elements.string(kMoveOriginatorAeTitle, request.MoveOriginatorApplicationEntityTitle, DIC_AE_LEN, false))
        request.opts |= O_STORE_MOVEORIGINATORAETITLE;
    if (elements.unsignedShort(kMoveOriginatorMessageId, request.MoveOriginatorID))
        request.opts |= O_STORE_MOVEORIGINATORID;
    // These checks follow the required elements, so a store request lacking both its data set and
    // its message ID is reported as a parse failure.
    if (request.DataSetType == DIMSE_DATASET_NULL)
        return badMessage("C-STORE-RQ announces no data set");
    if (request.AffectedSOPInstanceUID[0] == '\0')
        return badMessage("C-STORE-RQ has an empty Affected SOP Instance UID");
    return EC_Normal;
}

OFCondition parseActionRequest(Elements& elements, T_DIMSE_N_ActionRQ& request)
{
    parseRequest(elements, request);
    elements.requireUid(kRequestedSopClassUid, request.RequestedSOPClassUID);
    elements.requireUid(kRequestedSopInstanceUid, request.RequestedSOPInstanceUID);
    elements.require(kActionTypeId, request.ActionTypeID);
    // An action request's data set type is taken without being checked.
    return elements.missing();
}

OFCondition parseEventReportResponse(Elements& elements, T_DIMSE_N_EventReportRSP& response)
{
    DIC_US type = 0;
    elements.require(kMessageIdBeingRespondedTo, response.MessageIDBeingRespondedTo);
    elements.require(kDataSetType, type);
    response.DataSetType = dataSetType(type);
    elements.require(kStatus, response.DimseStatus);
    if (OFCondition missing = elements.missing(); missing.bad())
        return missing;
    // The affected UIDs and the event type are optional here; each sets its opts flag only when it
    // is readable.
    if (elements.string(kAffectedSopClassUid, response.AffectedSOPClassUID, DIC_UI_LEN, true))
        response.opts |= O_NEVENTREPORT_AFFECTEDSOPCLASSUID;
    if (elements.string(kAffectedSopInstanceUid, response.AffectedSOPInstanceUID, DIC_UI_LEN, true))
        response.opts |= O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID;
    if (elements.unsignedShort(kEventTypeId, response.EventTypeID))
        response.opts |= O_NEVENTREPORT_EVENTTYPEID;
    return EC_Normal;
}

// The command fields DCMTK's parser knows besides those parsed here.
bool otherKnownCommand(DIC_US field)
{
    // For these, parseCommandSet succeeds with only CommandField set, so the caller must refuse
    // them by their field.
    switch (field) {
    case DIMSE_C_ECHO_RSP:
    case DIMSE_C_STORE_RSP:
    case DIMSE_C_GET_RQ:
    case DIMSE_C_GET_RSP:
    case DIMSE_C_FIND_RQ:
    case DIMSE_C_FIND_RSP:
    case DIMSE_C_MOVE_RQ:
    case DIMSE_C_MOVE_RSP:
    case DIMSE_C_CANCEL_RQ:
    case DIMSE_N_EVENT_REPORT_RQ:
    case DIMSE_N_GET_RQ:
    case DIMSE_N_GET_RSP:
    case DIMSE_N_SET_RQ:
    case DIMSE_N_SET_RSP:
    case DIMSE_N_ACTION_RSP:
    case DIMSE_N_CREATE_RQ:
    case DIMSE_N_CREATE_RSP:
    case DIMSE_N_DELETE_RQ:
    case DIMSE_N_DELETE_RSP:
        return true;
    default:
        return false;
    }
}

} // namespace

OFCondition parseCommandSet(std::span<const std::uint8_t> bytes, T_DIMSE_Message& message)
{
    // Zeroing first leaves every field a parser does not set, the opts flags included, at zero.
    std::memset(static_cast<void*>(&message), 0, sizeof message);
    Elements elements;
    if (OFCondition cond = elements.read(bytes); cond.bad())
        return cond;
    DIC_US field = 0;
    if (!elements.unsignedShort(kCommandField, field))
        return parseFailure("Missing CommandField");
    message.CommandField = static_cast<T_DIMSE_Command>(field);
    switch (field) {
    case DIMSE_C_ECHO_RQ:
        return parseEchoRequest(elements, message.msg.CEchoRQ);
    case DIMSE_C_STORE_RQ:
        return parseStoreRequest(elements, message.msg.CStoreRQ);
    case DIMSE_N_ACTION_RQ:
        return parseActionRequest(elements, message.msg.NActionRQ);
    case DIMSE_N_EVENT_REPORT_RSP:
        return parseEventReportResponse(elements, message.msg.NEventReportRSP);
    default:
        if (otherKnownCommand(field))
            return EC_Normal;
        char text[64];
        std::snprintf(text, sizeof text, "DIMSE: Invalid Command Message: 0x%x", field);
        // An unknown field is named in hex in the condition's text.
        return makeDcmnetCondition(DIMSEC_BADCOMMANDTYPE, OF_error, text);
    }
}

void CommandBytes::put(std::uint64_t value, int bytes)
{
    // Writes the low `bytes` bytes of `value` little endian at the end of what is built, with no
    // bounds check: the builders' sum fits the 256-byte array.
    storeLittleEndian(bytes_.data() + size_, value, static_cast<std::size_t>(bytes));
    size_ += static_cast<std::size_t>(bytes);
}

void CommandBytes::addHeader(std::uint16_t element, std::uint32_t length)
{
    // The group is always 0000: the builder only writes command elements.
    put(0x0000, 2);
    put(element, 2);
    put(length, 4);
}

CommandBytes::CommandBytes()
{
    // Bytes 0 to 11 are (0000,0000) with length 4 and a zero value, so finish() knows where to
    // write.
    addHeader(0x0000, 4); // the group length, set by finish()
    put(0, 4);
}

void CommandBytes::addUnsignedShort(std::uint16_t element, std::uint16_t value)
{
    addHeader(element, 2);
    put(value, 2);
}

void CommandBytes::addUid(std::uint16_t element, const char* value)
{
    // strnlen stops at 64 characters, so a field that is not NUL-terminated is read no further.
    std::string_view uid(value, ::strnlen(value, DIC_UI_LEN));
    while (!uid.empty() && isSpace(uid.front()))
        uid.remove_prefix(1);
    while (!uid.empty() && isSpace(uid.back()))
        uid.remove_suffix(1);
    // Odd lengths get one NUL: "1.2.3" has a header length of 6, then five characters and a 0.
    const std::size_t padded = uid.size() + uid.size() % 2;
    addHeader(element, static_cast<std::uint32_t>(padded));
    std::memcpy(bytes_.data() + size_, uid.data(), uid.size());
    size_ += uid.size();
    if (padded != uid.size())
        bytes_[size_++] = 0;
}

void CommandBytes::finish()
{
    // The group length's value, after its 8-byte header.
    storeLittleEndian(bytes_.data() + 8, size_ - 12, 4);
}

CommandBytes storeResponseCommand(const T_DIMSE_C_StoreRQ& request, std::uint16_t status)
{
    CommandBytes command;
    // Elements are added in ascending element number, the order a command set's elements take.
    command.addUid(0x0002, request.AffectedSOPClassUID);
    command.addUnsignedShort(0x0100, DIMSE_C_STORE_RSP);
    command.addUnsignedShort(0x0120, request.MessageID);
    command.addUnsignedShort(0x0800, DIMSE_DATASET_NULL);
    command.addUnsignedShort(0x0900, status);
    command.addUid(0x1000, request.AffectedSOPInstanceUID);
    command.finish();
    return command;
}

CommandBytes echoResponseCommand(const T_DIMSE_C_EchoRQ& request, std::uint16_t status)
{
    CommandBytes command;
    command.addUid(0x0002, request.AffectedSOPClassUID);
    command.addUnsignedShort(0x0100, DIMSE_C_ECHO_RSP);
    command.addUnsignedShort(0x0120, request.MessageID);
    command.addUnsignedShort(0x0800, DIMSE_DATASET_NULL);
    command.addUnsignedShort(0x0900, status);
    command.finish();
    return command;
}

} // namespace host
