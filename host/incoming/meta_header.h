// The start of every incoming file: the 128-byte preamble, "DICM" and the
// File Meta Information (group 0002, explicit VR little endian) for one
// C-STORE request: group length, version 00 01, media storage SOP class and
// instance (the request's affected ones), transfer syntax (the presentation
// context's), implementation class UID and version name (dicom-host's own,
// base/identity.h) and source AE title (the calling AE title of the
// association). Byte for byte what DCMTK's DIMSE_createFilestream writes for
// the same request but for the identity, built without a DCMTK data set.
// Pure function; thread-safe.
#ifndef HOST_META_HEADER_H
#define HOST_META_HEADER_H

#include <string>
#include <string_view>

namespace host {

std::string fileMetaHeader(std::string_view sopClassUid, std::string_view sopInstanceUid,
                           std::string_view transferSyntaxUid, std::string_view callingAeTitle);

} // namespace host

#endif // HOST_META_HEADER_H
