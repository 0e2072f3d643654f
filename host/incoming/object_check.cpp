#include "incoming/object_check.h"

#include "incoming/object_header.h"
#include "log/host_log.h"

#include <dcmtk/dcmnet/dimse.h>

namespace host {

ObjectCheck checkReceivedHeader(const ObjectHeader& header, const std::string& affectedSopClassUid,
                                const std::string& affectedSopInstanceUid)
{
    auto refuse = [](Uint16 status, const std::string& reason) { return ObjectCheck{status, reason}; };
    if (!header.readable)
        return refuse(STATUS_STORE_Error_CannotUnderstand,
                      "its data set cannot be read: " + escapeForLog(header.problem));
    if (header.empty)
        return refuse(STATUS_STORE_Error_CannotUnderstand, "its data set is empty");
    if (header.sopClassUid.empty())
        return refuse(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass, "its data set has no SOP Class UID");
    if (header.sopClassUid != affectedSopClassUid)
        return refuse(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass,
                      "its data set's SOP Class UID " + escapeForLog(header.sopClassUid) +
                          " is not the command's " + escapeForLog(affectedSopClassUid));
    if (header.sopInstanceUid.empty())
        return refuse(STATUS_STORE_Error_CannotUnderstand, "its data set has no SOP Instance UID");
    if (header.sopInstanceUid != affectedSopInstanceUid)
        return refuse(STATUS_STORE_Error_CannotUnderstand,
                      "its data set's SOP Instance UID " + escapeForLog(header.sopInstanceUid) +
                          " is not the command's");
    return {};
}

ObjectCheck checkExistingFile(const std::filesystem::path& file, std::string& notice)
{
    const ObjectHeader header = readObjectHeader(file);
    if (!header.readable)
        return {STATUS_STORE_Error_CannotUnderstand, "its data set cannot be read: " + escapeForLog(header.problem)};
    if (header.empty)
        return {STATUS_STORE_Error_CannotUnderstand, "its data set is empty"};
    if (header.sopInstanceUid.empty())
        return {STATUS_STORE_Error_CannotUnderstand, "its data set has no SOP Instance UID"};
    if (!header.metaSopInstanceUid.empty() && header.metaSopInstanceUid != header.sopInstanceUid)
        notice = "its meta header's Media Storage SOP Instance UID " + escapeForLog(header.metaSopInstanceUid) +
                        " is not its data set's SOP Instance UID " + escapeForLog(header.sopInstanceUid) +
                        "; it is filed by the data set's";
    return {};
}

} // namespace host
