// `dicom-host preview`: where the module would file each of some files, and
// why it would refuse one, found by letting the real module file copies of
// them under a temporary storage root.
//
// The module reads DicomServer.ini beside the executable and creates its
// storage root when it is loaded, so the preview never loads it in the
// calling process: it builds a temporary installation (a link or copy of
// dicom-host, links to the module, the toolkit component and the platform
// library, and a DicomServer.ini with the configured settings but a storage
// root of its own) and runs `dicom-host preview` there. That second process
// knows it by kPreviewEnvironment; it checks that the module serves the
// temporary root before it hands anything over, checks each file as `file`
// does (object_check.h) and refuses what fails, files copies of the others
// one by one, prints each one's name relative to the root (or why it was
// refused: the check's reason or the module's line), says when it would
// replace a file of that name under the configured storage root (which it
// only looks at) or one of the given files, and deletes what was filed. The temporary installation is
// removed at the end. The configured storage root and the given files are
// never written to.
#ifndef HOST_PREVIEW_H
#define HOST_PREVIEW_H

#include "module/module_session.h"
#include "module/served_configuration.h"
#include "options/host_options.h"

#include <filesystem>
#include <optional>

namespace host {

// Names the temporary installation in the environment of its process.
inline constexpr const char* kPreviewEnvironment = "DICOM_HOST_PREVIEW_INSTALLATION";

// The temporary installation this process runs in, when it is one.
std::optional<std::filesystem::path> previewInstallation(const std::filesystem::path& exeDir);

// In the configured installation: builds the temporary one, runs the preview
// there, removes it. Answers the exit status (0: every file would be filed).
int runPreview(const HostOptions& options, const std::filesystem::path& exeDir,
               const std::filesystem::path& modulePath);

// In the temporary installation, with the module loaded.
int runPreviewInInstallation(ModuleSession& session, const ServedConfiguration& settings,
                             const HostOptions& options, const std::filesystem::path& installation);

} // namespace host

#endif // HOST_PREVIEW_H
