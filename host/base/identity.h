// dicom-host's own DICOM identity: the implementation class UID and
// implementation version name it announces in every association it accepts
// and writes into the meta header of every file it makes, so that a peer and
// a reader of the archive can tell what received an object. The version comes
// from the project's (DICOM_HOST_VERSION, defined for every user of
// host_base). Constants; thread-safe.
#ifndef HOST_BASE_IDENTITY_H
#define HOST_BASE_IDENTITY_H

namespace host {

// The project's version, "1.0.0".
inline constexpr const char* kHostVersion = DICOM_HOST_VERSION;

// A UID under the 2.25 root, made once from a random UUID
// (d1519115-f4be-43c9-aaaa-663e713d6bc7), so that it is dicom-host's alone;
// it stays the same from version to version.
inline constexpr const char* kImplementationClassUid = "2.25.278232169853517039187351849161870633927";

// "DICOM_HOST_" and the version: an SH value, at most 16 characters.
inline constexpr char kImplementationVersionName[] = "DICOM_HOST_" DICOM_HOST_VERSION;
static_assert(sizeof kImplementationVersionName - 1 <= 16,
              "an implementation version name holds at most 16 characters");

} // namespace host

#endif // HOST_BASE_IDENTITY_H
