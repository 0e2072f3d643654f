// dicom-host serve answers an association request it will not serve with an
// A-ASSOCIATE-RJ that says why, as the peer reads it: requests written byte
// by byte, since DCMTK's own clients never send these.
#include "host_harness.h"
#include "raw_association.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

namespace {

raw::ProposedContext verification(unsigned char id)
{
    return {id, UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}};
}

// 1,000 contexts: the odd IDs 1 to 255 over and over.
std::vector<raw::ProposedContext> thousandContexts()
{
    std::vector<raw::ProposedContext> contexts;
    for (int i = 0; i < 1000; ++i)
        contexts.push_back(verification(static_cast<unsigned char>(1 + 2 * (i % 128))));
    return contexts;
}

TEST(AssociationRequestTest, RejectsWhatCannotBeServedWithTheReasonThePeerReads)
{
    HostInstallation installation;
    HostSettings settings;
    HostServer server(installation, settings);
    struct Row {
        const char* name;
        std::string callingAe;
        std::vector<raw::ProposedContext> contexts;
        int pduType;
        std::string rejection; // result, source, reason
        const char* logged;
    } rows[] = {
        {"a well-formed request", "SENDER", {verification(1), verification(3)}, raw::kAssociateAccept, "",
         "SENDER -> HOSTTEST accepted (2 of 2 presentation contexts)"},
        {"an empty calling AE title", "", {verification(1)}, raw::kAssociateReject, "\x01\x01\x03",
         " -> HOSTTEST rejected: empty calling AE title"},
        {"a presentation context ID twice", "SENDER", {verification(1), verification(3), verification(1)},
         raw::kAssociateReject, "\x01\x02\x01", "rejected: presentation context ID 1 proposed more than once"},
        {"1,000 contexts", "SENDER", thousandContexts(), raw::kAssociateReject, "\x01\x02\x01",
         "rejected: presentation context ID 1 proposed more than once"},
    };
    std::map<std::string, size_t> logged;
    for (const Row& row : rows) {
        const int fd = connectLoopback(server.port());
        raw::sendAll(fd, raw::associateRequest(settings.aeTitle, row.callingAe, row.contexts));
        const raw::Pdu answer = raw::readPdu(fd);
        close(fd);

        EXPECT_EQ(answer.type, row.pduType) << row.name;
        if (row.pduType == raw::kAssociateReject) {
            // Reserved byte, then result, source and reason.
            ASSERT_EQ(answer.body.size(), 4u) << row.name;
            EXPECT_EQ(answer.body.substr(1), row.rejection) << row.name;
        }
        EXPECT_TRUE(server.waitForLog(row.logged, ++logged[row.logged])) << row.name << "\n" << server.log();
    }
    EXPECT_EQ(server.stop(), 0) << server.log();
}

} // namespace
