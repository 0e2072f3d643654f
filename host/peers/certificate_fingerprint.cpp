/*
 * Parses, computes and prints SHA-256 certificate fingerprints, held as 32 raw digest bytes. parse
 * reads the text form, ofDer hashes certificate bytes directly, and ofFile loads a PEM or DER
 * certificate through OpenSSL and hashes it. text prints a form that parse accepts back.
 */
#include "peers/certificate_fingerprint.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace host::peers {

namespace {

constexpr std::string_view kPrefix = "sha256:";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWithPrefix(std::string_view text)
{
    if (text.size() < kPrefix.size())
        return false;
    for (size_t i = 0; i < kPrefix.size(); ++i) {
        // Each character is lower-cased before comparing, so "SHA256:" and "Sha256:" are accepted
        // as well.
        if (std::tolower(static_cast<unsigned char>(text[i])) != kPrefix[i])
            return false;
    }
    return true;
}

// OpenSSL's reason for the last failure on this thread, and its queue
// emptied.
std::string openSslReason()
{
    // Takes the most recent error on the thread's queue, then clears the queue so that no stale
    // error affects later OpenSSL calls on this thread.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : "unknown reason";
}

} // namespace

Result<CertificateFingerprint> CertificateFingerprint::parse(std::string_view text)
{
    const Status malformed = Status::failure(
        "a certificate fingerprint is 'sha256:' and 64 hex digits, in pairs separated by colons or not at all");
    if (!startsWithPrefix(text))
        return malformed;
    std::string_view hex = text.substr(kPrefix.size());
    // 32 pairs joined by 31 colons make 95 characters; without colons there are 64 hex digits. Any
    // other length is rejected.
    const bool withColons = hex.size() == 32 * 3 - 1;
    if (hex.size() != 64 && !withColons)
        return malformed;
    CertificateFingerprint fingerprint;
    for (size_t i = 0; i < 32; ++i) {
        // With colons, pair i starts at i*3, so pair 1 is at 3 and the character at 2 must be ':'.
        const size_t at = withColons ? i * 3 : i * 2;
        if (withColons && i > 0 && hex[at - 1] != ':')
            return malformed;
        const int high = hexValue(hex[at]);
        const int low = hexValue(hex[at + 1]);
        if (high < 0 || low < 0)
            return malformed;
        // For example, "aB" gives high 10 and low 11, which is byte 171. Digits in either letter
        // case are accepted.
        fingerprint.digest_[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return fingerprint;
}

CertificateFingerprint CertificateFingerprint::ofDer(std::span<const std::uint8_t> der)
{
    CertificateFingerprint fingerprint;
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), fingerprint.digest_.data(), &length, EVP_sha256(), nullptr);
    return fingerprint;
}

Result<CertificateFingerprint> CertificateFingerprint::ofFile(const std::filesystem::path& file)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "rb"), &BIO_free);
    if (!bio) {
        // errno is saved before ERR_clear_error, so that the message reports the file system's
        // failure.
        const int error = errno;
        ERR_clear_error();
        return Status::systemFailure("cannot read certificate file " + file.string(), error);
    }
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                            &X509_free);
    if (!certificate) {
        // PEM parsing failed, so the BIO is rewound and the same bytes are tried as DER. The PEM
        // error is cleared so it does not become the reason given below.
        ERR_clear_error();
        BIO_reset(bio.get());
        certificate.reset(d2i_X509_bio(bio.get(), nullptr));
    }
    if (!certificate) {
        return Status::failure("certificate file " + file.string() + " holds no PEM or DER certificate (" +
                               openSslReason() + ")");
    }
    CertificateFingerprint fingerprint;
    unsigned int length = 0;
    // This hashes the certificate's DER encoding, so a PEM file and a DER file of the same
    // certificate give the same fingerprint as ofDer.
    X509_digest(certificate.get(), EVP_sha256(), fingerprint.digest_.data(), &length);
    return fingerprint;
}

std::string CertificateFingerprint::text() const
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text(kPrefix);
    for (size_t i = 0; i < digest_.size(); ++i) {
        if (i > 0)
            text += ':';
        // Upper-case hex with colons. For example, byte 171 gives 171>>4 = 10 ('A') and 171&0xf =
        // 11 ('B'). The result is 7 + 95 = 102 characters.
        text += hex[digest_[i] >> 4];
        text += hex[digest_[i] & 0xf];
    }
    return text;
}

} // namespace host::peers
