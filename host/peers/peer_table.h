// The peers table: an immutable snapshot of the peers file as loaded, and
// the decision at association time of whether a calling peer is accepted
// and with which rights.
//
// Negotiation takes one snapshot per association (PeerTableHolder) and asks
// it once, before any data is read: decide(calling AE title, the client's
// address, the SHA-256 fingerprint of its TLS certificate if it presented
// one). The address is the client's as the connection or the PROXY header
// names it. Then, for each proposed presentation context,
// decision.rights.allowsAbstractSyntax(uid).
//
//   - No peers file: every peer is accepted with every right.
//   - A calling AE title the file does not name: refused; with the file
//     open (`open = yes` or --peers-open), accepted with every right.
//   - A named one: refused unless the client's address is one of its
//     addresses and, when it has a `certificate`, the client presented one
//     of those; accepted with its `allow` rights.
//
// Every refusal is the same to the peer (A-ASSOCIATE-RJ, permanent, service
// user, calling AE title not recognised); the decision says for the log
// which check failed, without quoting the calling AE title (the caller's
// log line names it, escaped). decide() takes no lock and allocates only
// when it refuses.
//
// Thread-safe: a table does not change after it is made.
#ifndef HOST_PEERS_PEER_TABLE_H
#define HOST_PEERS_PEER_TABLE_H

#include "peers/certificate_fingerprint.h"
#include "peers/ip_address.h"
#include "peers/peer.h"
#include "peers/peers_file.h"
#include "peers/rights.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::peers {

// The check that refused an association, or none when it was accepted.
enum class FailedCheck {
    none,
    callingAeTitle,        // not in the file (and the file is not open)
    address,               // a known AE title from an address not its own
    certificateMissing,    // a known AE title that must present a certificate, without one
    certificateMismatch,   // ... with another certificate
};

struct Decision {
    FailedCheck failed = FailedCheck::none;
    // What the peer may do; none when refused.
    Rights rights;
    // Its entry, valid while the table is held; null for a calling AE title
    // the table does not name and for no peers file.
    const Peer* peer = nullptr;
    // For the log: why it was refused ("address 10.0.0.9 is not one of
    // CT_ROOM3's"), or that an unknown AE title was let in by the open file;
    // empty otherwise.
    std::string reason;

    bool accepted() const { return failed == FailedCheck::none; }
};

class PeerTable {
public:
    // No peers file: no restriction.
    static std::shared_ptr<const PeerTable> unrestricted();
    // The peers of `file`, their host names resolved and certificate files
    // read (loadPeers); open when `file.open`.
    explicit PeerTable(PeersFile file);

    // `client` is nothing when the connection's address could not be
    // learnt: a known peer is then accepted only with `addresses = any`.
    Decision decide(std::string_view callingAeTitle, const std::optional<IpAddress>& client,
                    const std::optional<CertificateFingerprint>& clientCertificate) const;

    // The entry of `aeTitle` (trimmed of spaces, then exact), or null.
    const Peer* find(std::string_view aeTitle) const;
    // Where storage commitment reports reach `aeTitle`: its `call`, if any.
    std::optional<CallAddress> callAddress(std::string_view aeTitle) const;

    // False for no peers file.
    bool restricted() const { return restricted_; }
    // Unknown AE titles accepted with every right.
    bool open() const { return open_; }
    // No file, or open: the start-up and `check` warning "any peer may store".
    bool anyPeerMayStore() const { return !restricted_ || open_; }
    // Empty for no peers file.
    const std::filesystem::path& file() const { return file_; }
    // In the file's order.
    const std::vector<Peer>& peers() const { return peers_; }

    // One line: "peers file F: 2 peers; unknown calling AE titles refused".
    std::string summary() const;
    // The table as understood, for `dicom-host check`: the summary line,
    // then per peer its "[AE title]" line and indented lines of what it may
    // do from where (host names with the addresses they resolved to).
    std::string describe() const;

private:
    PeerTable() = default;

    bool restricted_ = false;
    bool open_ = false;
    std::filesystem::path file_;
    std::vector<Peer> peers_;
    std::map<std::string, size_t, std::less<>> byAeTitle_;
};

} // namespace host::peers

#endif // HOST_PEERS_PEER_TABLE_H
