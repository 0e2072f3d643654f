// The texts made from the options table: the usage text of --help and of a
// usage error, the man page's OPTIONS section (packaging/dicom-host.1),
// docs/host.md's table of options, and the commented-out options of the
// packaged dicom-host.conf. The man page, docs/host.md and the packaged file
// hold a copy between markers, which a test compares with these. Pure
// functions; thread-safe.
#ifndef HOST_OPTIONS_OPTION_DOCS_H
#define HOST_OPTIONS_OPTION_DOCS_H

#include <string>

namespace host {

std::string usageText();

// roff, from ".SH OPTIONS" to the list of keys dicom-host.conf takes.
std::string manPageOptions();

// A Markdown table: option, commands, default, key in dicom-host.conf, what it does.
std::string markdownOptions();

// Each option dicom-host.conf takes, commented out at its default, with what
// it does above it.
std::string settingsFileOptions();

} // namespace host

#endif // HOST_OPTIONS_OPTION_DOCS_H
