// dicom-host's negotiation as a peer sees it: the SOP classes and transfer
// syntaxes that the conformance statement (docs/conformance.md) lists are
// exactly those the server accepts among everything DCMTK knows and more,
// each refused presentation context is logged with its SOP class and why,
// a private SOP class is stored only with --accept-unknown-sop-classes, and
// the server names itself with its own implementation class UID and version
// name, in the association and in the meta header of what it files.
#include "base/identity.h"
#include "dicom_objects.h"
#include "host_harness.h"
#include "raw_association.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <sstream>

namespace {

// A UID under a root no one has registered: unknown to DCMTK, as a private
// SOP class is.
const char kPrivateSopClass[] = "1.3.6.1.4.1.55555.1.1";

std::string conformanceStatement()
{
    return readTextFile(std::filesystem::path(DSP_SOURCE_DIR) / "docs/conformance.md");
}

// The UIDs (`1.2.3` in backquotes) of the table rows between the markers
// "<!-- BEGIN name -->" and "<!-- END name -->".
std::set<std::string> listedUids(const std::string& document, const std::string& name)
{
    const std::string begin = "<!-- BEGIN " + name + " -->";
    const size_t from = document.find(begin);
    const size_t to = document.find("<!-- END " + name + " -->");
    if (from == std::string::npos || to == std::string::npos || to < from)
        return {};
    std::istringstream table(document.substr(from + begin.size(), to - from - begin.size()));
    std::set<std::string> uids;
    for (std::string line; std::getline(table, line);) {
        const size_t open = line.find('`');
        const size_t close = open == std::string::npos ? open : line.find('`', open + 1);
        if (line.starts_with("|") && close != std::string::npos)
            uids.insert(line.substr(open + 1, close - open - 1));
    }
    return uids;
}

// Proposes `contexts` in one association and answers the acceptance; the
// association is aborted at once.
raw::AssociateAccept propose(std::uint16_t port, const std::vector<raw::ProposedContext>& contexts)
{
    const int fd = connectLoopback(port);
    EXPECT_TRUE(raw::sendAll(fd, raw::associateRequest("HOSTTEST", "PROPOSER", contexts)));
    const raw::Pdu answer = raw::readPdu(fd);
    EXPECT_EQ(answer.type, raw::kAssociateAccept);
    raw::sendAll(fd, std::string("\x07\0\0\0\0\x04\0\0\0\0", 10));
    close(fd);
    return raw::parseAssociateAccept(answer.body);
}

// Each abstract syntax of `abstractSyntaxes` proposed in `transferSyntax`,
// 128 a association (the odd context IDs); answers those accepted.
std::set<std::string> acceptedAbstractSyntaxes(std::uint16_t port, const std::set<std::string>& abstractSyntaxes)
{
    std::set<std::string> accepted;
    const std::vector<std::string> all(abstractSyntaxes.begin(), abstractSyntaxes.end());
    for (size_t first = 0; first < all.size(); first += 128) {
        std::vector<raw::ProposedContext> contexts;
        for (size_t i = first; i < all.size() && i < first + 128; ++i)
            contexts.push_back({static_cast<unsigned char>(1 + 2 * (i - first)), all[i],
                                {UID_LittleEndianImplicitTransferSyntax}});
        const raw::AssociateAccept accept = propose(port, contexts);
        for (const raw::ProposedContext& context : contexts)
            if (accept.contexts.count(context.id) != 0 && accept.contexts.at(context.id).result == 0)
                accepted.insert(context.abstractSyntax);
    }
    return accepted;
}

// How the log names a UID: DCMTK's name and the UID, or the UID alone.
std::string named(const std::string& uid)
{
    const char* name = dcmFindNameOfUID(uid.c_str());
    return name != nullptr ? std::string(name) + " (" + uid + ")" : uid + " (unknown to DCMTK)";
}

TEST(NegotiationTest, ConformanceStatementListsExactlyWhatThePeerSeesAccepted)
{
    const std::string statement = conformanceStatement();
    const std::set<std::string> listedSopClasses = listedUids(statement, "SOP classes");
    const std::set<std::string> listedTransferSyntaxes = listedUids(statement, "transfer syntaxes");
    ASSERT_GT(listedSopClasses.size(), 100u);
    ASSERT_GT(listedTransferSyntaxes.size(), 10u);

    HostInstallation installation;
    HostServer server(installation, HostSettings{});

    // Everything listed, every storage SOP class DCMTK knows, other
    // services and a private SOP class; those of the others the statement
    // does not list must be refused.
    std::set<std::string> candidates = listedSopClasses;
    for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
        candidates.insert(dcmAllStorageSOPClassUIDs[i]);
    std::set<std::string> notOffered;
    for (const std::string uid :
         {UID_FINDStudyRootQueryRetrieveInformationModel, UID_MOVEStudyRootQueryRetrieveInformationModel,
          UID_FINDModalityWorklistInformationModel, UID_ModalityPerformedProcedureStepSOPClass,
          UID_StorageCommitmentPushModelSOPClass, UID_HangingProtocolStorage, kPrivateSopClass})
        if (candidates.insert(uid).second)
            notOffered.insert(uid);
    ASSERT_EQ(notOffered.count(kPrivateSopClass), 1u);
    EXPECT_EQ(acceptedAbstractSyntaxes(server.port(), candidates), listedSopClasses);

    // CT Image Storage once for every listed transfer syntax and for ones
    // the server does not accept (JPIP, retired JPEG processes, one newer
    // than this DCMTK).
    std::set<std::string> syntaxCandidates = listedTransferSyntaxes;
    const std::set<std::string> notAccepted = {UID_JPIPReferencedTransferSyntax,
                                               UID_JPIPReferencedDeflateTransferSyntax,
                                               UID_JPEGProcess3_5TransferSyntax, UID_JPEGProcess10_12TransferSyntax,
                                               "1.2.840.10008.1.2.4.201"};
    syntaxCandidates.insert(notAccepted.begin(), notAccepted.end());
    std::vector<raw::ProposedContext> contexts;
    for (const std::string& syntax : syntaxCandidates)
        contexts.push_back({static_cast<unsigned char>(1 + 2 * contexts.size()), UID_CTImageStorage, {syntax}});
    const raw::AssociateAccept accept = propose(server.port(), contexts);
    std::set<std::string> acceptedSyntaxes;
    for (const raw::ProposedContext& context : contexts) {
        const auto answered = accept.contexts.find(context.id);
        if (answered != accept.contexts.end() && answered->second.result == 0) {
            EXPECT_EQ(answered->second.transferSyntax, context.transferSyntaxes.front());
            acceptedSyntaxes.insert(context.transferSyntaxes.front());
        }
    }
    EXPECT_EQ(acceptedSyntaxes, listedTransferSyntaxes);

    // The identity the peer reads is dicom-host's own, and the statement's.
    EXPECT_EQ(accept.implementationClassUid, host::kImplementationClassUid);
    EXPECT_EQ(accept.implementationVersionName, host::kImplementationVersionName);
    EXPECT_TRUE(std::string(host::kImplementationClassUid).starts_with("2.25."));
    EXPECT_NE(statement.find(std::string("`") + host::kImplementationClassUid + "`"), std::string::npos);
    EXPECT_NE(statement.find(std::string("`") + host::kImplementationVersionName + "`"), std::string::npos);

    // Each refusal is logged with what was refused and why.
    ASSERT_TRUE(server.waitForLog(", refused: ", notOffered.size() + notAccepted.size())) << server.log();
    const std::string log = server.log();
    for (const std::string& uid : notOffered)
        EXPECT_NE(log.find(named(uid) + ", refused: abstract syntax not supported: "), std::string::npos) << uid;
    for (const std::string& syntax : notAccepted)
        EXPECT_NE(log.find(named(UID_CTImageStorage) + ", refused: none of its transfer syntaxes is accepted (" +
                           named(syntax) + ")"),
                  std::string::npos)
            << syntax;
    EXPECT_NE(log.find(named(kPrivateSopClass) + ", refused: abstract syntax not supported: a SOP class DCMTK does "
                                                 "not know (--accept-unknown-sop-classes accepts such ones"),
              std::string::npos)
        << log;
    server.stop();
}

TEST(NegotiationTest, APrivateSopClassIsStoredOnlyWithAcceptUnknownSopClasses)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    struct Row {
        const char* name;
        std::vector<std::string> options;
        bool stored;
    };
    const Row rows[] = {
        {"refused by default", {}, false},
        {"stored with the option", {"--accept-unknown-sop-classes"}, true},
    };
    for (const Row& row : rows) {
        HostInstallation installation;
        TempDir sources;
        ObjectSpec spec = freshObject();
        spec.sopClassUid = kPrivateSopClass;
        const std::filesystem::path file = sources.path() / "private.dcm";
        writeObject(file, spec);
        HostServer server(installation, HostSettings{}, row.options);

        // storescu skips files of SOP classes it does not know; dcmsend,
        // told not to check them, proposes the file's own SOP class.
        const ProcessResult sent = runToEnd({"dcmsend", "-v", "--no-uid-checks", "-aet", "DCMSEND", "-aec",
                                             "HOSTTEST", "127.0.0.1", std::to_string(server.port()), file.string()},
                                            clientOptions());
        const std::filesystem::path filed = installation.filedPath(spec.studyUid, spec.seriesUid, spec.sopUid);
        if (row.stored) {
            EXPECT_EQ(sent.exitStatus, 0) << row.name << "\n" << sent.output;
            EXPECT_NE(sent.output.find("Received C-STORE Response (Success)"), std::string::npos)
                << row.name << "\n" << sent.output;
            ASSERT_TRUE(std::filesystem::exists(filed)) << row.name << "\n" << server.log();
            EXPECT_EQ(dataSetBytes(filed), dataSetBytes(file)) << row.name;
            // The meta header names the server that wrote it.
            EXPECT_EQ(readAttribute(filed, DCM_ImplementationClassUID), host::kImplementationClassUid) << row.name;
            EXPECT_EQ(readAttribute(filed, DCM_ImplementationVersionName), host::kImplementationVersionName)
                << row.name;
            EXPECT_EQ(readAttribute(filed, DCM_MediaStorageSOPClassUID), kPrivateSopClass) << row.name;
        } else {
            EXPECT_EQ(sent.output.find("C-STORE Response"), std::string::npos) << row.name << "\n" << sent.output;
            EXPECT_FALSE(std::filesystem::exists(filed)) << row.name;
            EXPECT_TRUE(server.waitForLog(named(kPrivateSopClass) + ", refused: abstract syntax not supported"))
                << row.name << "\n" << server.log();
        }
        server.stop();
    }
}

} // namespace
