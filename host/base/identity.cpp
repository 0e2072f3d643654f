/*
 * Defines the version constants, with a compile-time check that the implementation version name
 * fits its 16-character limit.
 */
#include "base/identity.h"

namespace host {
namespace {

constexpr char kVersionName[] = "DICOM_HOST_" DICOM_HOST_VERSION;
// sizeof counts the closing null character, hence the minus one. A longer version string stops the
// build here.
static_assert(sizeof kVersionName - 1 <= 16, "an implementation version name holds at most 16 characters");

} // namespace

const char* const kHostVersion = DICOM_HOST_VERSION;
const char* const kImplementationVersionName = kVersionName;

} // namespace host
