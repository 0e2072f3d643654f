// dicom-host serve over TLS: the server certificate found by its subject
// name in the certificate folder; client certificates required only with
// mutual authentication, and then refused when not made for TLS clients or
// when they are the server's own; each association's client certificate in
// the log. Certificates are made with the openssl command.
#include "dicom_objects.h"
#include "host_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

// The common name by which the server finds its certificate; a client that presents this same
// certificate is refused, and the log names it with this value.
const char kServerName[] = "HostTestServer";
// The common name of the RSA-keyed server certificate, which only the TLS version test selects.
const char kRsaServerName[] = "HostTestRsaServer";

// Runs openssl in folder, so that the relative file names in args are read and written there. A
// non-zero exit throws with openssl's output, which fails the suite setup or the calling test.
void openssl(const std::vector<std::string>& args, const std::filesystem::path& folder)
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.workingDirectory = folder.string();
    ProcessResult run = runToEnd(argv, options);
    if (run.exitStatus != 0)
        throw std::runtime_error("openssl failed:\n" + run.output);
}

// <name>.key and <name>.pem (an EC key, quick to make, unless `rsa`), signed
// by <ca> with the X.509 `extensions` given (openssl's extension file
// syntax), or self-signed when ca is empty.
void makeCertificate(const std::filesystem::path& folder, const std::string& name, const std::string& commonName,
                     const std::string& ca, bool rsa = false, const std::string& extensions = "")
{
    // By default the key is a prime256v1 EC key; when rsa is set it is a 2048-bit RSA key.
    const std::vector<std::string> keyKind = rsa ? std::vector<std::string>{"rsa:2048"}
                                                 : std::vector<std::string>{"ec", "-pkeyopt",
                                                                            "ec_paramgen_curve:prime256v1"};
    std::vector<std::string> newKey = {"-newkey"};
    newKey.insert(newKey.end(), keyKind.begin(), keyKind.end());
    // -nodes leaves the private key unencrypted, so the server and storescu can read it without a
    // passphrase.
    newKey.insert(newKey.end(), {"-nodes", "-keyout", name + ".key", "-subj", "/CN=" + commonName});
    std::vector<std::string> request = {"req"};
    request.insert(request.end(), newKey.begin(), newKey.end());
    if (ca.empty()) {
        // With no CA, req turns the request straight into a self-signed certificate valid for 2
        // days, and no .csr file is written.
        request.insert(request.end(), {"-x509", "-days", "2", "-out", name + ".pem"});
        openssl(request, folder);
        return;
    }
    request.insert(request.end(), {"-out", name + ".csr"});
    openssl(request, folder);
    // The CA's .pem and .key are looked up by name in the same folder, so a CA must be made before
    // any certificate it signs. -CAcreateserial creates the serial file on first use.
    std::vector<std::string> sign = {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                                     "-CAcreateserial", "-out", name + ".pem", "-days", "2"};
    // The extensions are written to <name>.ext and passed with -extfile, but only when some are
    // given.
    if (!extensions.empty()) {
        writeTextFile(folder / (name + ".ext"), extensions);
        sign.insert(sign.end(), {"-extfile", name + ".ext"});
    }
    openssl(sign, folder);
}

class TlsTest : public ::testing::Test {
protected:
    // The certificates are made once for the whole suite, because each one costs openssl runs.
    // keys is a static raw pointer, so the folder lasts until TearDownTestSuite deletes it.
    static void SetUpTestSuite()
    {
        keys = new TempDir();
        const auto& folder = keys->path();
        // The order is needed: ca and rogue-ca are self-signed first, and only then used to sign
        // the others.
        makeCertificate(folder, "ca", "Host Test CA", "");
        makeCertificate(folder, "server", kServerName, "ca");
        makeCertificate(folder, "client", "Host Test Client", "ca");
        makeCertificate(folder, "other-client", "Other Client", "ca");
        makeCertificate(folder, "rogue-ca", "Rogue CA", "");
        makeCertificate(folder, "rogue", "Rogue Client", "rogue-ca");
        // Signed by the trusted CA, but not for TLS clients.
        makeCertificate(folder, "server-only", "Server Only", "ca", false, "extendedKeyUsage = serverAuth\n");
        // With keyUsage set to keyEncipherment alone, digitalSignature is left out, so the
        // client's key may not sign during the handshake.
        makeCertificate(folder, "no-signing", "No Signing", "ca", false, "keyUsage = keyEncipherment\n");
        // TLS 1.2's BCP 195 cipher suites all authenticate the server by RSA.
        makeCertificate(folder, "server-rsa", kRsaServerName, "ca", true);
    }
    static void TearDownTestSuite()
    {
        delete keys;
        keys = nullptr;
    }

    // Only the CA certificate and the two server key pairs are copied into the installation's
    // certificate folder. Client keys stay in the suite folder, and key() passes them to storescu
    // by full path.
    void SetUp() override
    {
        std::filesystem::create_directories(installation.certs());
        for (const char* file : {"ca.pem", "server.pem", "server.key", "server-rsa.pem", "server-rsa.key"})
            std::filesystem::copy_file(keys->path() / file, installation.certs() / file);
        // Every test runs over TLS with the EC server certificate unless it changes
        // certSubjectName.
        settings.secureConnection = true;
        settings.certSubjectName = kServerName;
        // One fresh object is written for each test, and every client in that test sends it.
        object = sources.path() / "object.dcm";
        writeObject(object, freshObject());
    }

    static std::string key(const char* file) { return (keys->path() / file).string(); }

    // One client attempt holds the storescu arguments, whether a Success status is expected, and,
    // for a refusal, the TLS error text the server should log.
    struct Client {
        const char* name;
        std::vector<std::string> args;
        bool stores;
        std::string refusal = ""; // why the server refused it, as it logs it
    };

    // Starts one server and sends the object once for each client, in order. A stored client must
    // get exactly one Success; a refused client must get no status at all.
    void expectClients(const std::vector<Client>& clients)
    {
        HostServer server(installation, settings);
        for (const Client& client : clients) {
            StoreResult sent = storeFiles(server.port(), settings.aeTitle, {object}, client.args);
            if (client.stores)
                EXPECT_EQ(sent.statuses, std::vector<std::string>{"Success"}) << client.name << "\n"
                                                                              << sent.output << server.log();
            else
                EXPECT_TRUE(sent.statuses.empty()) << client.name << "\n" << sent.output;
            // Only clients that have a refusal text get that text matched. A refused client
            // without one, such as plain TCP, is checked only through the count below.
            if (!client.refusal.empty()) {
                EXPECT_TRUE(server.waitForLog("failed before negotiation: TLS error: " + client.refusal))
                    << client.name << "\n" << server.log();
            }
        }
        // Each client that does not store is expected to cause exactly one "failed before
        // negotiation: TLS error" line. In WithoutMutualAuthenticationAnyTlsClientIsServed, plain
        // TCP is the only refused client, so the count is 1.
        const auto refused = std::count_if(clients.begin(), clients.end(), [](const Client& c) { return !c.stores; });
        // A worker logs a refused handshake on its own time, possibly after
        // the client has gone.
        if (refused > 0)
            server.waitForLog("failed before negotiation: TLS error", static_cast<size_t>(refused));
        // Exactly this many lines, not at least this many: a stored client must not log a TLS
        // error.
        EXPECT_EQ(countOccurrences(server.log(), "failed before negotiation: TLS error"), static_cast<size_t>(refused))
            << server.log();
        EXPECT_EQ(server.stop(), 0) << server.log();
    }

    static TempDir* keys;
    HostInstallation installation;
    HostSettings settings;
    TempDir sources;
    std::filesystem::path object;
};

// The pointer stays null outside the span between SetUpTestSuite and TearDownTestSuite.
TempDir* TlsTest::keys = nullptr;

TEST_F(TlsTest, MutualAuthenticationAdmitsOnlyCertificatesOfATrustedCa)
{
    // With mutual authentication, the first row is the only client admitted; each of the others
    // fails the handshake with the verification reason shown.
    settings.mutualAuthentication = true;
    expectClients({
        {"certificate of the trusted CA", {"+tls", key("client.key"), key("client.pem"), "+cf", key("ca.pem")}, true},
        {"no certificate", {"+tla", "+cf", key("ca.pem")}, false, "peer did not return a certificate"},
        {"certificate of another CA",
         {"+tls", key("rogue.key"), key("rogue.pem"), "+cf", key("ca.pem")},
         false,
         "certificate verify failed: unable to get local issuer certificate: CN=Rogue Client"},
        {"certificate for servers only",
         {"+tls", key("server-only.key"), key("server-only.pem"), "+cf", key("ca.pem")},
         false,
         "certificate verify failed: unsuitable certificate purpose: CN=Server Only"},
        {"certificate whose key may not sign",
         {"+tls", key("no-signing.key"), key("no-signing.pem"), "+cf", key("ca.pem")},
         false,
         "certificate verify failed: unsuitable certificate purpose: CN=No Signing"},
        // It chains to the trusted CA and its key is at hand, but it names
        // this server.
        {"the server's own certificate and key",
         {"+tls", key("server.key"), key("server.pem"), "+cf", key("ca.pem")},
         false,
         std::string("certificate verify failed: the client presented this server's own key: CN=") + kServerName},
    });
}

TEST_F(TlsTest, LogsTheClientCertificateOfEveryAssociation)
{
    // openssl prints "sha256 Fingerprint=5E:0B:...".
    ProcessResult fingerprint =
        runToEnd({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", key("client.pem")});
    // The text after "=" is cut to 95 characters: 32 bytes of two hex digits each, joined by 31
    // colons (64 + 31 = 95). The cut drops the trailing newline.
    const std::string sha256 = fingerprint.output.substr(fingerprint.output.find('=') + 1, 95);
    // The same client certificate is sent once with mutual authentication and once without, each
    // time to its own server.
    for (bool mutual : {true, false}) {
        settings.mutualAuthentication = mutual;
        HostServer server(installation, settings);
        StoreResult sent = storeFiles(server.port(), settings.aeTitle, {object},
                                      {"+tls", key("client.key"), key("client.pem"), "+cf", key("ca.pem")});
        EXPECT_EQ(sent.statuses, std::vector<std::string>{"Success"}) << sent.output << server.log();
        // Without mutual authentication no certificate is asked for.
        const std::string logged =
            mutual ? "subject CN=Host Test Client; SHA-256 " + sha256 : std::string("none");
        EXPECT_NE(server.log().find("from 127.0.0.1: TLS client certificate: " + logged + "\n"), std::string::npos)
            << logged << "\n" << server.log();
        EXPECT_EQ(server.stop(), 0) << server.log();
    }
}

TEST_F(TlsTest, APeerThatMustPresentItsCertificateIsRefusedWithAnother)
{
    // storescu calls as STORESCU; its certificate is named by its file, and
    // by its fingerprint for PRINTED.
    ProcessResult fingerprint =
        runToEnd({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", key("client.pem")});
    // This is the same 95-character cut as in the previous test.
    const std::string sha256 = fingerprint.output.substr(fingerprint.output.find('=') + 1, 95);
    const std::filesystem::path peers = installation.root() / "peers.conf";
    // STORESCU is tied to the certificate by its file path and may call only from 127.0.0.1.
    // PRINTED is tied to it by sha256 fingerprint and may call from any address.
    writeTextFile(peers, "[STORESCU]\naddresses = 127.0.0.1\nallow = store\ncertificate = " + key("client.pem") +
                             "\n[PRINTED]\naddresses = any\nallow = store\ncertificate = sha256:" + sha256 + "\n");
    // Mutual authentication is needed so that the client presents a certificate for the peers
    // table to compare.
    settings.mutualAuthentication = true;
    HostServer server(installation, settings, {"--peers", peers.string()});
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string refusal; // empty: stored
    };
    // For each AE title, a matching certificate is followed by one that does not match.
    // other-client is signed by the trusted CA, so it passes TLS and is refused only at
    // association time, with the reason Calling AE Title Not Recognized.
    const Row rows[] = {
        {"its certificate", {"+tls", key("client.key"), key("client.pem"), "+cf", key("ca.pem")}, ""},
        {"another certificate of the trusted CA",
         {"+tls", key("other-client.key"), key("other-client.pem"), "+cf", key("ca.pem")},
         "STORESCU -> " + settings.aeTitle + " rejected: calling AE title not recognised: client certificate sha256:"},
        {"its certificate, by fingerprint",
         {"-aet", "PRINTED", "+tls", key("client.key"), key("client.pem"), "+cf", key("ca.pem")},
         ""},
        {"another certificate, by fingerprint",
         {"-aet", "PRINTED", "+tls", key("other-client.key"), key("other-client.pem"), "+cf", key("ca.pem")},
         "PRINTED -> " + settings.aeTitle + " rejected: calling AE title not recognised: client certificate sha256:"},
    };
    for (const Row& row : rows) {
        StoreResult sent = storeFiles(server.port(), settings.aeTitle, {object}, row.args);
        if (row.refusal.empty()) {
            EXPECT_EQ(sent.statuses, std::vector<std::string>{"Success"}) << row.name << "\n"
                                                                          << sent.output << server.log();
        } else {
            EXPECT_TRUE(sent.statuses.empty()) << row.name << "\n" << sent.output;
            EXPECT_NE(sent.output.find("Reason: Calling AE Title Not Recognized"), std::string::npos)
                << row.name << "\n" << sent.output;
            EXPECT_TRUE(server.waitForLog(row.refusal)) << row.name << "\n" << server.log();
        }
    }
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST_F(TlsTest, WithoutMutualAuthenticationAnyTlsClientIsServed)
{
    // Without mutual authentication, a client with no certificate and one from the rogue CA both
    // store. Plain TCP to the TLS port is the only refusal; it has no refusal text, so only the
    // count checks it.
    expectClients({
        {"no certificate", {"+tla", "+cf", key("ca.pem")}, true},
        {"certificate of another CA", {"+tls", key("rogue.key"), key("rogue.pem"), "+cf", key("ca.pem")}, true},
        {"plain TCP", {}, false},
    });
}

TEST_F(TlsTest, RefusesTls11AndServesTls12)
{
    // Switches to the RSA server certificate so that a client capped at TLS 1.2 has a cipher suite
    // it can agree on.
    settings.certSubjectName = kRsaServerName;
    HostServer server(installation, settings);
    EXPECT_NE(server.log().find("TLS profile: "), std::string::npos) << server.log();
    const std::string address = "127.0.0.1:" + std::to_string(server.port());

    // openssl itself goes below TLS 1.2 only at security level 0.
    ProcessResult tls11 = runToEnd({"sh", "-c",
                                    "openssl s_client -connect " + address +
                                        " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' -CAfile '" + key("ca.pem") +
                                        "' </dev/null"});
    // s_client must fail with a protocol version alert, and the server must log the failed
    // handshake.
    EXPECT_NE(tls11.exitStatus, 0) << tls11.output;
    EXPECT_NE(tls11.output.find("alert protocol version"), std::string::npos) << tls11.output;
    EXPECT_TRUE(server.waitForLog("failed before negotiation: TLS error")) << server.log();

    // A client whose OpenSSL goes no higher than TLS 1.2.
    TempDir config;
    // This OpenSSL configuration caps the client at TLS 1.2 through the system default SSL
    // settings. It reaches storescu only through the OPENSSL_CONF variable in the child's
    // environment.
    writeTextFile(config.path() / "tls12.cnf", "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                                               "system_default = tls12\n[tls12]\nMaxProtocol = TLSv1.2\n");
    ChildOptions tls12 = clientOptions();
    tls12.environment.push_back("OPENSSL_CONF=" + (config.path() / "tls12.cnf").string());
    // -d makes storescu print debug output, which includes the negotiated protocol line checked
    // below.
    ProcessResult sent = runToEnd(
        storescuCommand(server.port(), settings.aeTitle, {object}, {"-d", "+tla", "+cf", key("ca.pem")}), tls12);
    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    EXPECT_NE(sent.output.find("Protocol    : TLSv1.2"), std::string::npos) << sent.output;
    // ": filed" in the log shows that the object was actually stored over TLS 1.2, not merely that
    // the handshake succeeded.
    EXPECT_TRUE(server.waitForLog(": filed")) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
    // DCMTK's remark on the certificate (signed by an EC CA, not with RSA) is
    // a line of the server's log like any other.
    EXPECT_NE(server.log().find("dicom-host: DCMTK warning: Certificate hash key not SHA-256"), std::string::npos)
        << server.log();
    // Every message line in the log, the DCMTK warning included, must start with "dicom-host: ".
    for (const std::string& line : logMessages(server.log()))
        EXPECT_EQ(line.rfind("dicom-host: ", 0), 0u) << line;
}

TEST_F(TlsTest, RefusesToStartWithoutACertificateOfTheConfiguredName)
{
    settings.certSubjectName = "SomeoneElse";
    // Settings are written to the installation because serve is run directly here, not through
    // HostServer.
    installation.writeSettings(settings);
    ProcessResult run = runToEnd({installation.executable().string(), "serve", "--bind", "127.0.0.1"});
    // Exit status 1 before serving, because the certificate folder holds no certificate whose
    // subject common name is SomeoneElse.
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("no certificate with subject common name 'SomeoneElse'"), std::string::npos)
        << run.output;
}

} // namespace
