// Host names in the peers file: which names are written as host names, and
// their addresses. Names are resolved when the table is loaded (at start and
// at each reload), never while an association is negotiated, so a slow or
// failing name service delays a load, not a sender.
// Thread-safe: getaddrinfo is.
#ifndef HOST_PEERS_HOST_NAMES_H
#define HOST_PEERS_HOST_NAMES_H

#include "base/status.h"
#include "peers/ip_address.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host::peers {

// Whether `text` is written as a host name: dot-separated labels of letters,
// digits, '-' and '_' (1 to 63 each, 253 in all, one trailing dot allowed),
// the last not all digits, so that a mistyped address ("10.0.0",
// "10.0.0.256") is not taken for a name.
bool looksLikeHostName(std::string_view text);

// Every address of a host name, without repeats, in the order the name
// service gives them; a failure says why ("Name or service not known").
using HostNameResolver = std::function<Result<std::vector<IpAddress>>(const std::string& name)>;

// The system's name service (getaddrinfo: /etc/hosts, DNS, ...).
Result<std::vector<IpAddress>> resolveHostName(const std::string& name);

} // namespace host::peers

#endif // HOST_PEERS_HOST_NAMES_H
