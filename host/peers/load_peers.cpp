/*
 * Turns a peers file into a shareable PeerTable plus warnings for the log. loadPeers reads and
 * parses the file, then fills fingerprints from certificate files, failing on the first it cannot
 * read, then resolves host names into address ranges, then merges --peers-open into the file's own
 * setting before choosing warnings. Without a file it returns the unrestricted table and one
 * warning.
 */
#include "peers/load_peers.h"

#include <map>

namespace host::peers {

namespace {

// The "file:line: " prefix shared by errors and warnings.
std::string at(const std::filesystem::path& file, int line)
{
    return file.string() + ":" + std::to_string(line) + ": ";
}

// Resolves every host name of `file` (each distinct name once), and warns
// of those that do not resolve.
void resolveHostNames(PeersFile& file, const HostNameResolver& resolve, std::vector<std::string>& warnings)
{
    // Keyed by the name as written; failures are cached too, so a name used by several peers is
    // looked up once, though each use gets its own warning.
    std::map<std::string, Result<std::vector<IpAddress>>> resolved;
    for (Peer& peer : file.peers) {
        for (PeerAddress& address : peer.addresses) {
            if (!address.hostName)
                continue;
            auto found = resolved.find(address.written);
            if (found == resolved.end())
                found = resolved.emplace(address.written, resolve(address.written)).first;
            const auto& addresses = found->second;
            if (!addresses) {
                // Kept so describe() can say why the item matches nothing; its ranges stay empty.
                address.unresolved = addresses.status().message();
                warnings.push_back(at(file.file, peer.line) + "host name " + address.written + " of [" + peer.aeTitle +
                                   "] does not resolve (" + address.unresolved +
                                   "): it matches no client until the file is loaded again");
                continue;
            }
            for (const IpAddress& ip : *addresses)
                address.ranges.emplace_back(ip);
        }
    }
}

Status readCertificateFiles(PeersFile& file)
{
    for (Peer& peer : file.peers) {
        for (AcceptedCertificate& certificate : peer.certificates) {
            // An empty path means the fingerprint was written out in the file and is already set.
            if (certificate.file.empty())
                continue;
            auto fingerprint = CertificateFingerprint::ofFile(certificate.file);
            // Stops at the first unreadable file, naming the line of that certificate item.
            if (!fingerprint)
                return Status::failure(at(file.file, certificate.line) + fingerprint.status().message());
            certificate.fingerprint = *fingerprint;
        }
    }
    return Status::ok();
}

} // namespace

Result<LoadedPeers> loadPeers(const PeersOptions& options)
{
    LoadedPeers loaded;
    if (options.file.empty()) {
        loaded.table = PeerTable::unrestricted();
        loaded.warnings.push_back("no peers file (--peers): any peer may store, under any AE title");
        return loaded;
    }
    auto file = readPeersFile(options.file);
    if (!file)
        return file.status();
    // Certificate files are read before names are resolved, so a bad file fails the load without
    // first waiting on the name service.
    if (Status status = readCertificateFiles(*file); !status)
        return status;
    resolveHostNames(*file, options.resolve, loaded.warnings);
    // The option can only open the table; it never closes a file that says `open = yes`.
    file->open = file->open || options.open;

    // The open warning takes precedence: an open file naming no peer still accepts every unknown
    // AE title, so "every association is refused" would be false.
    if (file->open)
        loaded.warnings.push_back("the peers file " + options.file.string() +
                                  " is open: any peer may store under an AE title it does not name");
    else if (file->peers.empty())
        loaded.warnings.push_back("the peers file " + options.file.string() +
                                  " names no peer: every association is refused");
    loaded.table = std::make_shared<const PeerTable>(std::move(*file));
    return loaded;
}

} // namespace host::peers
