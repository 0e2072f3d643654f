// The server's TLS: its certificate, key and the trusted CA certificates
// found in the certificate folder, and DCMTK's TLS layer set up with them.
//
// Naming: every file ending in .pem, .crt or .cer is read as a PEM
// certificate. The server's certificate is the one whose subject common name
// equals the configured name (the first in name order when several do); its
// private key is the PEM file of the same stem ending in .key, or else the
// certificate file itself when it also holds the key. Every certificate file
// in the folder is trusted for verifying peers.
//
// The layer speaks TLS 1.2 and later only, with the BCP 195 cipher suites
// (DCMTK's non-downgrading BCP 195 profile), so no peer can negotiate an
// older protocol version; with mutual authentication it requires a client
// certificate, checked as tls_client_identity.h says. Thread-safe: no shared
// state; set a layer up before serving on it.
#ifndef HOST_NET_TLS_SETUP_H
#define HOST_NET_TLS_SETUP_H

#include "base/status.h"
#include "module/served_configuration.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct TlsCredentials {
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
    std::vector<std::filesystem::path> trustedCertificates;
};

Result<TlsCredentials> findTlsCredentials(const std::filesystem::path& certDir, const std::string& subjectCommonName);

// Sets `layer` up for `settings` (the certificate's subject name, mutual
// authentication) with the credentials in `certDir`, and logs the profile
// and the files it took.
Status setUpServerTls(DcmTLSTransportLayer& layer, const ServedConfiguration& settings,
                      const std::filesystem::path& certDir);

} // namespace host

#endif // HOST_NET_TLS_SETUP_H
