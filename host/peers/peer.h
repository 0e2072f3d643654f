// One remote AE of the peers file as understood: where it may connect from,
// what it may do, the certificate it must present and where the server
// reaches it. Read from its section of the file by the parser (host names
// and certificate files not yet looked at), then completed by the table's
// load (names resolved, certificate files read). Values; thread-safe as
// values are.
#ifndef HOST_PEERS_PEER_H
#define HOST_PEERS_PEER_H

#include "peers/certificate_fingerprint.h"
#include "peers/ip_address.h"
#include "peers/rights.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host::peers {

// One item of `addresses`: an address, a range or a host name.
struct PeerAddress {
    std::string written;               // as in the file
    bool hostName = false;
    // What it matches: the literal's range, or each address the host name
    // resolved to (none when it did not resolve, or is not resolved yet).
    std::vector<AddressRange> ranges;
    std::string unresolved;            // why a host name matches nothing; else empty
};

// One item of `certificate`.
struct AcceptedCertificate {
    // Given in the file, or taken from `file` at load.
    std::optional<CertificateFingerprint> fingerprint;
    std::filesystem::path file;        // empty when the fingerprint is written out
    int line = 0;
};

// `call`: where the server opens associations to the peer (storage
// commitment reports). `host` is a host name, an IPv4 address or an IPv6
// address without brackets, resolved by whoever connects.
struct CallAddress {
    std::string host;
    std::uint16_t port = 0;
    // "10.0.0.7:104", "[2001:db8::7]:104", "ct3.example.org:104".
    std::string text() const;
};

struct Peer {
    std::string aeTitle;               // trimmed; compared exactly
    int line = 0;                      // of its section's header
    bool anyAddress = false;           // `addresses = any`
    std::vector<PeerAddress> addresses;
    Rights rights;
    std::vector<AcceptedCertificate> certificates; // empty: none required
    std::optional<CallAddress> call;

    bool acceptsAddress(const IpAddress& client) const;
    // True without a required certificate; else when `presented` is one of
    // the accepted ones.
    bool acceptsCertificate(const CertificateFingerprint& presented) const;
};

} // namespace host::peers

#endif // HOST_PEERS_PEER_H
