// The SHA-256 fingerprint of a TLS certificate: the digest of its DER
// encoding, as `openssl x509 -noout -fingerprint -sha256` prints it. A peer
// entry names the certificate its peer must present by fingerprint, or by a
// certificate file whose fingerprint is taken when the table is loaded.
// Values; thread-safe.
#ifndef HOST_PEERS_CERTIFICATE_FINGERPRINT_H
#define HOST_PEERS_CERTIFICATE_FINGERPRINT_H

#include "base/status.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace host::peers {

class CertificateFingerprint {
public:
    // "sha256:" (any letter case) and 64 hex digits in any case, either
    // without separators or as 32 colon-separated pairs
    // ("sha256:5F:0A:...", as openssl prints it, or "sha256:5f0a...").
    static Result<CertificateFingerprint> parse(std::string_view text);
    // The fingerprint of a certificate in its DER encoding (what the TLS
    // layer hands over as the peer's certificate).
    static CertificateFingerprint ofDer(std::span<const std::uint8_t> der);
    // The fingerprint of the (first) certificate in a PEM or DER file.
    static Result<CertificateFingerprint> ofFile(const std::filesystem::path& file);

    // "sha256:5F:0A:...", upper case with colons.
    std::string text() const;

    bool operator==(const CertificateFingerprint&) const = default;

private:
    CertificateFingerprint() = default;
    std::array<std::uint8_t, 32> digest_{};
};

} // namespace host::peers

#endif // HOST_PEERS_CERTIFICATE_FINGERPRINT_H
