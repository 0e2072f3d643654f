// Who a TLS client is: the checks on its certificate in the handshake, and
// what the log says of it.
//
// With mutual authentication the handshake verifies the client's certificate
// against the trusted certificates for TLS client authentication: a
// certificate whose key usage or extended key usage forbids that is refused
// (OpenSSL's ssl_client purpose, set here rather than left to its default).
// A certificate that carries the server's own public key is refused too: it
// stands for this server, not for a client, and whoever holds the server's
// key could otherwise connect as a client under that identity. Why a
// handshake refused a certificate is kept for the thread that ran it, so
// that its log line can say so.
//
// Thread-safe: the reason is per thread; the layer is set up before serving.
#ifndef HOST_TLS_CLIENT_IDENTITY_H
#define HOST_TLS_CLIENT_IDENTITY_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <string>
#include <vector>

namespace host {

// Call after the layer's server certificate and verification mode are set.
void checkClientIdentities(DcmTLSTransportLayer& layer);

// Why the last handshake on this thread refused the client's certificate,
// with the certificate's subject ("unsupported certificate purpose:
// CN=Modality"); empty when it refused none. Reading clears it.
std::string takeCertificateRefusal();

// The DER encoding of the client certificate of a TLS association; empty when
// the client presented none (or it cannot be read).
std::vector<unsigned char> clientCertificateDer(T_ASC_Association* association);

// The client certificate of a TLS association for the log: its subject and
// the SHA-256 fingerprint of its DER form ("subject CN=Modality,O=Site;
// SHA-256 5E:0B:...:9A"), or "none". Peer-supplied text, not yet escaped.
std::string describeClientCertificate(T_ASC_Association* association);

} // namespace host

#endif // HOST_TLS_CLIENT_IDENTITY_H
