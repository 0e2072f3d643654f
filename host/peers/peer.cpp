/*
 * Implements the per-peer address and certificate checks that PeerTable::decide calls, and the
 * text form of a call address.
 */
#include "peers/peer.h"

#include <algorithm>

namespace host::peers {

std::string CallAddress::text() const
{
    // A colon can only come from an IPv6 literal; brackets keep the port's colon unambiguous, as
    // in "[2001:db8::7]:104".
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool Peer::acceptsAddress(const IpAddress& client) const
{
    if (anyAddress)
        return true;
    // An item with no ranges, such as an unresolved host name, matches no client.
    return std::any_of(addresses.begin(), addresses.end(), [&](const PeerAddress& address) {
        return std::any_of(address.ranges.begin(), address.ranges.end(),
                           [&](const AddressRange& range) { return range.contains(client); });
    });
}

bool Peer::acceptsCertificate(const CertificateFingerprint& presented) const
{
    if (certificates.empty())
        return true;
    return std::any_of(certificates.begin(), certificates.end(),
                       [&](const AcceptedCertificate& accepted) { return accepted.fingerprint == presented; });
}

} // namespace host::peers
