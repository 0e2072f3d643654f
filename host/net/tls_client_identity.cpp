/*
 * Checks a TLS client's certificate during the handshake and describes it for the log.
 * checkClientIdentities installs verifyClientCertificate on the layer's SSL context. OpenSSL calls
 * it for each chain certificate: it refuses a leaf that carries the server's own public key and
 * records the first refusal reason in a per-thread string, which takeCertificateRefusal hands out
 * and clears. After the association, clientCertificateDer copies the peer certificate out of
 * DCMTK, and describeClientCertificate turns it into a subject and a SHA-256 fingerprint.
 */
#include "net/tls_client_identity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace host {
namespace {

// Per thread because each worker runs its own handshakes; it stays set until
// takeCertificateRefusal reads it.
thread_local std::string certificateRefusal;

std::string subjectText(X509* certificate)
{
    if (certificate == nullptr)
        return "?";
    std::unique_ptr<BIO, int (*)(BIO*)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0)
        return "?";
    char* text = nullptr;
    // The memory BIO's data has no terminating NUL, so the returned length bounds the copy.
    const long length = BIO_get_mem_data(out.get(), &text);
    return std::string(text, static_cast<size_t>(length));
}

// Whether `certificate` carries the public key of the server's own
// certificate, which the handshake's SSL context holds.
bool isServersOwnKey(X509_STORE_CTX* store, X509* certificate)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    X509* own = ssl == nullptr ? nullptr : SSL_CTX_get0_certificate(SSL_get_SSL_CTX(ssl));
    EVP_PKEY* ownKey = own == nullptr ? nullptr : X509_get0_pubkey(own);
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    return ownKey != nullptr && key != nullptr && EVP_PKEY_eq(ownKey, key) == 1;
}

// Called by OpenSSL for each certificate of the client's chain, the CA's
// first and the client's own (depth 0) last.
int verifyClientCertificate(int verified, X509_STORE_CTX* store)
{
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    // Only a certificate OpenSSL has already accepted is compared with the server's key, and only
    // at the leaf; the error set here is the one the handshake reports.
    if (verified && X509_STORE_CTX_get_error_depth(store) == 0 && isServersOwnKey(store, certificate)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        certificateRefusal = "the client presented this server's own key: " + subjectText(certificate);
        return 0;
    }
    // Set only when empty, so the first reason recorded on this thread stands until it is read.
    if (!verified && certificateRefusal.empty())
        certificateRefusal = std::string(X509_verify_cert_error_string(X509_STORE_CTX_get_error(store))) + ": " +
                             subjectText(certificate);
    return verified;
}

std::string hexWithColons(const unsigned char* bytes, unsigned length)
{
    std::string text;
    // Holds a colon, two hex digits and the terminator; the bytes 0x5E, 0x0B become "5E:0B".
    char pair[4];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", bytes[i]);
        text += pair;
    }
    return text;
}

} // namespace

void checkClientIdentities(DcmTLSTransportLayer& layer)
{
    SSL_CTX* context = layer.getNativeHandle();
    X509_VERIFY_PARAM_set_purpose(SSL_CTX_get0_param(context), X509_PURPOSE_SSL_CLIENT);
    // Keeps the verification mode already set and only adds the callback, which is why the mode
    // must be set first.
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), verifyClientCertificate);
}

std::string takeCertificateRefusal() { return std::exchange(certificateRefusal, std::string()); }

std::vector<unsigned char> clientCertificateDer(T_ASC_Association* association)
{
    const unsigned long length = ASC_getPeerCertificateLength(association);
    std::vector<unsigned char> der(length);
    // A copy shorter than the announced length leaves the vector empty, which
    // describeClientCertificate reports as unreadable.
    if (length != 0 && ASC_getPeerCertificate(association, der.data(), length) != length)
        der.clear();
    return der;
}

std::string describeClientCertificate(T_ASC_Association* association)
{
    const unsigned long length = ASC_getPeerCertificateLength(association);
    if (length == 0)
        return "none";
    const std::vector<unsigned char> der = clientCertificateDer(association);
    if (der.empty())
        return "unreadable";
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, void (*)(X509*)> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())),
                                                       X509_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    const std::string subject = "subject " + subjectText(certificate.get());
    // The fingerprint covers the DER bytes as received, so it is still given when d2i_X509 failed
    // and the subject shows as "?".
    if (EVP_Digest(der.data(), der.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1)
        return subject;
    return subject + "; SHA-256 " + hexWithColons(digest, digestLength);
}

} // namespace host
