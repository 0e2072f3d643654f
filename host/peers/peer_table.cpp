/*
 * Holds the loaded peers and answers per-association questions about them. The constructor indexes
 * peers by AE title to positions in peers_, and find, callAddress and decide go through that index
 * after trimming the title. decide runs its checks in a fixed order, AE title, address, then
 * certificate, and returns at the first that fails. summary and describe render the same data as
 * text for the log and for `check`.
 */
#include "peers/peer_table.h"

#include "peers/ae_title.h"

namespace host::peers {

std::shared_ptr<const PeerTable> PeerTable::unrestricted()
{
    // The default constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<const PeerTable>(new PeerTable());
}

PeerTable::PeerTable(PeersFile file)
    : restricted_(true), open_(file.open), file_(std::move(file.file)), peers_(std::move(file.peers))
{
    // emplace keeps the first index when a title repeats, so find returns the first such peer.
    // Positions stay valid because peers_ never changes after this.
    for (size_t i = 0; i < peers_.size(); ++i)
        byAeTitle_.emplace(peers_[i].aeTitle, i);
}

const Peer* PeerTable::find(std::string_view aeTitle) const
{
    // Stored titles are trimmed by the parser, so the caller's title is trimmed the same way
    // before the exact lookup.
    const auto found = byAeTitle_.find(trimAeTitle(aeTitle));
    return found == byAeTitle_.end() ? nullptr : &peers_[found->second];
}

std::optional<CallAddress> PeerTable::callAddress(std::string_view aeTitle) const
{
    const Peer* peer = find(aeTitle);
    return peer != nullptr ? peer->call : std::nullopt;
}

Decision PeerTable::decide(std::string_view callingAeTitle, const std::optional<IpAddress>& client,
                           const std::optional<CertificateFingerprint>& clientCertificate) const
{
    // No file: every right, no entry and an empty reason.
    if (!restricted_)
        return {FailedCheck::none, Rights::all(), nullptr, {}};
    const Peer* peer = find(callingAeTitle);
    if (peer == nullptr) {
        if (open_)
            return {FailedCheck::none, Rights::all(), nullptr, "calling AE title not in the peers file; accepted (open)"};
        return {FailedCheck::callingAeTitle, {}, nullptr, "calling AE title not in the peers file"};
    }
    // Without a known address only `addresses = any` passes; with one, acceptsAddress returns true
    // for such a peer.
    if (!client && !peer->anyAddress)
        return {FailedCheck::address, {}, peer, "the client's address is unknown, and " + peer->aeTitle + " has addresses"};
    if (client && !peer->acceptsAddress(*client))
        return {FailedCheck::address, {}, peer, "address " + client->text() + " is not one of " + peer->aeTitle + "'s"};
    // Only peers that list certificates are checked; a certificate presented to any other peer is
    // ignored.
    if (!peer->certificates.empty()) {
        if (!clientCertificate)
            return {FailedCheck::certificateMissing, {}, peer,
                    peer->aeTitle + " must present a client certificate and presented none"};
        if (!peer->acceptsCertificate(*clientCertificate))
            return {FailedCheck::certificateMismatch, {}, peer,
                    "client certificate " + clientCertificate->text() + " is not " + peer->aeTitle + "'s"};
    }
    // The accepted path builds no reason string, so it does not allocate for it.
    return {FailedCheck::none, peer->rights, peer, {}};
}

std::string PeerTable::summary() const
{
    if (!restricted_)
        return "no peers file: any peer may connect, with every right";
    const std::string count = std::to_string(peers_.size()) + (peers_.size() == 1 ? " peer" : " peers");
    return "peers file " + file_.string() + ": " + count + "; unknown calling AE titles " +
           (open_ ? "accepted with every right (open)" : "refused");
}

std::string PeerTable::describe() const
{
    std::string text = summary() + "\n";
    for (const Peer& peer : peers_) {
        text += "[" + peer.aeTitle + "]  (line " + std::to_string(peer.line) + ")\n";
        std::string addresses;
        for (const PeerAddress& address : peer.addresses) {
            std::string item = address.written;
            if (!address.hostName && address.ranges.size() == 1 && address.ranges[0].text() != address.written) {
                item += " (= " + address.ranges[0].text() + ")";
            } else if (address.hostName) {
                std::string resolved;
                for (const AddressRange& range : address.ranges)
                    resolved += (resolved.empty() ? "" : " ") + range.text();
                // A resolved name lists its addresses separated by spaces; an unresolved one shows
                // why it matches nothing.
                item += address.unresolved.empty() ? " (" + resolved + ")"
                                                   : " (not resolved: " + address.unresolved + "; matches nothing)";
            }
            addresses += (addresses.empty() ? "" : ", ") + item;
        }
        // `any` is shown instead of the list, since acceptsAddress then ignores the items.
        text += "  addresses    " + (peer.anyAddress ? std::string("any") : addresses) + "\n";
        text += "  allow        " + peer.rights.text() + "\n";
        for (const AcceptedCertificate& certificate : peer.certificates) {
            // "?" when the entry holds no fingerprint.
            text += "  certificate  " + (certificate.fingerprint ? certificate.fingerprint->text() : "?");
            text += certificate.file.empty() ? "\n" : " (from " + certificate.file.string() + ")\n";
        }
        if (peer.call)
            text += "  call         " + peer.call->text() + "\n";
    }
    return text;
}

} // namespace host::peers
