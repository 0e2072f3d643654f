/*
 * Finds the server's certificate, its private key and the trusted certificates in a folder, then
 * configures DCMTK's TLS layer with them. findTlsCredentials lists the certificate-named files in
 * sorted order and reads the first certificate of each with firstSubjectCommonName. It trusts
 * every file that holds a certificate and picks the first whose common name matches. The key comes
 * from a sibling .key file, or else from the certificate file itself. setUpServerTls applies the
 * profile, cipher suites, key and certificate in that order, stopping at the first failure, then
 * adds trust, the verification mode and the client identity checks.
 */
#include "net/tls_setup.h"

#include "log/host_log.h"
#include "net/tls_client_identity.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace host {
namespace {

// TLS 1.2 and later only, with the BCP 195 cipher suites: no peer can
// negotiate an older protocol version.
constexpr DcmTLSSecurityProfile kTlsProfile = TSP_Profile_BCP195_ND;

bool isCertificateFileName(const std::filesystem::path& path)
{
    // The comparison is case-sensitive, so "server.PEM" is not listed.
    const std::string ext = path.extension().string();
    return ext == ".pem" || ext == ".crt" || ext == ".cer";
}

bool holdsPrivateKey(const std::filesystem::path& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file)
        return false;
    // Only whether some private key parses matters; the key is freed at once.
    EVP_PKEY* key = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    EVP_PKEY_free(key);
    return key != nullptr;
}

// The subject common name of the first certificate in a PEM file, or empty
// when the file holds no certificate.
std::optional<std::string> firstSubjectCommonName(const std::filesystem::path& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file)
        return std::nullopt;
    std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                                       X509_free);
    // A file that cannot be opened or holds no certificate yields nullopt and is skipped. A
    // certificate without a common name yields an empty string and is still trusted.
    if (!certificate)
        return std::nullopt;
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        return std::string();
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return std::string();
    std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return name;
}

} // namespace

Result<TlsCredentials> findTlsCredentials(const std::filesystem::path& certDir, const std::string& commonName)
{
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // An error while iterating ends the loop with `ec` set, and the whole lookup then fails
    // instead of working from a partial list.
    for (std::filesystem::directory_iterator it(certDir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && isCertificateFileName(it->path()))
            files.push_back(it->path());
    if (ec)
        return Status::failure("cannot read the certificate folder " + certDir.string() + ": " + ec.message());
    // Sorted because directory order is unspecified; this makes "the first in name order"
    // deterministic when several certificates share the common name.
    std::sort(files.begin(), files.end());

    TlsCredentials credentials;
    for (const auto& file : files) {
        std::optional<std::string> name = firstSubjectCommonName(file);
        if (!name)
            continue;
        credentials.trustedCertificates.push_back(file);
        // The server's own certificate file is trusted too, since every file with a certificate is
        // added before the match test.
        if (credentials.certificate.empty() && *name == commonName)
            credentials.certificate = file;
    }
    if (credentials.certificate.empty())
        return Status::failure("no certificate with subject common name '" + commonName + "' in " +
                               certDir.string() + " (*.pem, *.crt, *.cer)");
    std::filesystem::path key = credentials.certificate;
    // For example, certs/server.pem looks for certs/server.key. A regular file there is taken as
    // the key without being parsed here; checkPrivateKeyMatchesCertificate tests it later.
    key.replace_extension(".key");
    if (std::filesystem::is_regular_file(key))
        credentials.privateKey = key;
    else if (holdsPrivateKey(credentials.certificate))
        credentials.privateKey = credentials.certificate;
    else
        return Status::failure("no private key for " + credentials.certificate.string() + " (expected " +
                               key.string() + ")");
    return credentials;
}

Status setUpServerTls(DcmTLSTransportLayer& layer, const ServedConfiguration& settings,
                      const std::filesystem::path& certDir)
{
    const Result<TlsCredentials> credentials = findTlsCredentials(certDir, settings.certSubjectName);
    if (!credentials)
        return credentials.status();
    // Each step in turn, up to the first that fails.
    const std::pair<std::function<OFCondition()>, std::string> steps[] = {
        {[&] { return layer.setTLSProfile(kTlsProfile); }, "TLS profile"},
        {[&] { return layer.activateCipherSuites(); }, "TLS cipher suites"},
        {[&] { return layer.setPrivateKeyFile(credentials->privateKey.c_str(), DCF_Filetype_PEM); },
         "private key " + credentials->privateKey.string()},
        {[&] { return layer.setCertificateFile(credentials->certificate.c_str(), DCF_Filetype_PEM); },
         "certificate " + credentials->certificate.string()},
    };
    // The key comes before the certificate, and both before checkPrivateKeyMatchesCertificate,
    // which compares the two the layer now holds.
    for (const auto& [step, what] : steps)
        if (const OFCondition cond = step(); cond.bad())
            return Status::failure(what + ": " + cond.text());
    if (!layer.checkPrivateKeyMatchesCertificate())
        return Status::failure(credentials->privateKey.string() + " does not belong to " +
                               credentials->certificate.string());
    for (const auto& trusted : credentials->trustedCertificates)
        layer.addTrustedCertificateFile(trusted.c_str(), DCF_Filetype_PEM);
    // Set before checkClientIdentities, which reads this mode back and keeps it.
    layer.setCertificateVerification(settings.mutualAuthentication ? DCV_requireCertificate : DCV_ignoreCertificate);
    checkClientIdentities(layer);
    logLine(std::string("TLS profile: ") + DcmTLSCiphersuiteHandler::lookupProfileName(kTlsProfile) +
            " (TLS 1.2 and later)");
    logLine("TLS certificate " + credentials->certificate.string() + ", key " + credentials->privateKey.string() +
            ", " + std::to_string(credentials->trustedCertificates.size()) + " trusted certificate(s) in " +
            certDir.string());
    return Status::ok();
}

} // namespace host
