/*
 * Decides whether an object may be handed on, and returns an ObjectCheck whose status 0 means it
 * passed; any other status is the C-STORE failure status, with an escaped reason. Both public
 * checks start with checkReadable, so an unreadable or empty data set is refused with 0xC000
 * before any UID is looked at. checkReceivedObject then compares the data set's UIDs with the
 * command's, while checkExistingFile reads the file's summary itself and only requires a SOP
 * Instance UID.
 */
#include "incoming/object_check.h"

#include "log/host_log.h"

#include <dcmtk/dcmnet/dimse.h>

namespace host {

namespace {

ObjectCheck refuse(Uint16 status, const std::string& reason) { return ObjectCheck{status, reason}; }

// What every object must be: readable by the component, not empty.
ObjectCheck checkReadable(const dicomkit::ObjectSummary& object)
{
    // Readability is tested before emptiness, so the reason given is the component's own problem
    // text.
    if (!object.readable)
        return refuse(STATUS_STORE_Error_CannotUnderstand,
                      "its data set cannot be read: " + escapeForLog(object.problem));
    if (object.empty)
        return refuse(STATUS_STORE_Error_CannotUnderstand, "its data set is empty");
    return {};
}

} // namespace

ObjectCheck checkReceivedObject(const dicomkit::ObjectSummary& object, const std::string& affectedSopClassUid,
                                const std::string& affectedSopInstanceUid)
{
    if (ObjectCheck check = checkReadable(object); !check.passed())
        return check;
    // An absent SOP Class UID gets its own reason but the same 0xA900 status as a mismatching one.
    if (object.sopClassUid.empty())
        return refuse(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass, "its data set has no SOP Class UID");
    if (object.sopClassUid != affectedSopClassUid)
        return refuse(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass,
                      "its data set's SOP Class UID " + escapeForLog(object.sopClassUid) +
                          " is not the command's " + escapeForLog(affectedSopClassUid));
    if (object.sopInstanceUid.empty())
        return refuse(STATUS_STORE_Error_CannotUnderstand, "its data set has no SOP Instance UID");
    // A mismatching instance UID gets 0xC000, unlike a class mismatch, and only the data set's
    // value is quoted in the reason.
    if (object.sopInstanceUid != affectedSopInstanceUid)
        return refuse(STATUS_STORE_Error_CannotUnderstand,
                      "its data set's SOP Instance UID " + escapeForLog(object.sopInstanceUid) +
                          " is not the command's");
    return {};
}

ObjectCheck checkExistingFile(const std::filesystem::path& file, std::string& notice)
{
    const dicomkit::ObjectSummary object = dicomkit::readObjectSummary(file.native());
    if (ObjectCheck check = checkReadable(object); !check.passed())
        return check;
    if (object.sopInstanceUid.empty())
        return refuse(STATUS_STORE_Error_CannotUnderstand, "its data set has no SOP Instance UID");
    // An absent meta UID gives no notice. A differing one only sets `notice` and the check still
    // passes; otherwise `notice` keeps whatever the caller put in it.
    if (!object.metaSopInstanceUid.empty() && object.metaSopInstanceUid != object.sopInstanceUid)
        notice = "its meta header's Media Storage SOP Instance UID " + escapeForLog(object.metaSopInstanceUid) +
                 " is not its data set's SOP Instance UID " + escapeForLog(object.sopInstanceUid) +
                 "; it is filed by the data set's";
    return {};
}

} // namespace host
