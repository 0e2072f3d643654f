// The checks an object passes before it is handed to the module: the toolkit
// component can read it, its data set is not empty, and its SOP Instance UID
// is present; for a received object, its SOP Class UID and SOP Instance UID
// are the ones the C-STORE command announced. Read with the component's own
// reader and limits (dicomkit/object_summary.h), so that the host refuses no
// object the component would read and passes none it would not; only the
// header is read, up to the pixel data.
//
// Stateless and thread-safe.
#ifndef HOST_OBJECT_CHECK_H
#define HOST_OBJECT_CHECK_H

#include "dicomkit/object_summary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>

#include <filesystem>
#include <string>

namespace host {

struct ObjectCheck {
    Uint16 status = 0;  // 0: passed; otherwise the C-STORE failure status
    std::string reason; // why it failed, with the object's values escaped for the log

    bool passed() const { return status == 0; }
};

// Of a received object, as read from its file or from the bytes it was just
// written from (dicomkit::readObjectSummary): 0xA900 (data set does not match
// SOP class) for an absent or other SOP Class UID; 0xC000 (cannot understand)
// for an unreadable or empty data set, or an absent or other SOP Instance
// UID.
ObjectCheck checkReceivedObject(const dicomkit::ObjectSummary& object, const std::string& affectedSopClassUid,
                                const std::string& affectedSopInstanceUid);

// For `dicom-host file` and `preview`: the same reading, and a SOP Instance
// UID present (without one, files filed by it would replace one another). A
// meta header whose Media Storage SOP Instance UID is not the data set's
// passes, with `notice` saying so for the log (values escaped): the module
// files by the data set's.
ObjectCheck checkExistingFile(const std::filesystem::path& file, /*out*/ std::string& notice);

} // namespace host

#endif // HOST_OBJECT_CHECK_H
