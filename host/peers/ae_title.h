// Application Entity titles as the peers table keys them. DICOM does not
// count leading and trailing spaces in an AE title; what remains is compared
// exactly, letter case included. Thread-safe: no state.
#ifndef HOST_PEERS_AE_TITLE_H
#define HOST_PEERS_AE_TITLE_H

#include "base/status.h"

#include <string_view>

namespace host::peers {

constexpr std::size_t kMaxAeTitleLength = 16;

// `title` without its leading and trailing spaces.
std::string_view trimAeTitle(std::string_view title);

// Ok for a trimmed AE title a peer can send: 1 to 16 characters of printable
// ASCII other than the backslash (the value separator). The failure says
// what is wrong, without repeating the title.
Status checkAeTitle(std::string_view trimmedTitle);

} // namespace host::peers

#endif // HOST_PEERS_AE_TITLE_H
