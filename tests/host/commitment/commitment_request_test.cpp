// The storage commitment request as the association receives it: the
// command's checks and the data set's, each malformed request with the
// N-ACTION status it is answered with.
#include "base/uid.h"
#include "commitment/commitment_request.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

using host::commitment::checkActionCommand;
using host::isUid;
using host::commitment::parseCommitmentRequest;

// SOP class UID that every reference built in these tests carries, so a parsed reference can be
// compared with a plain pair.
constexpr const char* kCt = "1.2.840.10008.5.1.4.1.1.2";

// Appends one item to the Referenced SOP Sequence and fills in whichever of the two UIDs is not
// null; a null leaves that attribute out of the item, which is how the cases build items missing
// their class or instance.
void addItem(DcmDataset& dataSet, const char* sopClass, const char* sopInstance)
{
    DcmItem* item = nullptr;
    // The -2 asks DCMTK to create a new item at the end of the sequence, creating the sequence if
    // needed. So on top of soundRequest's two items the spoiled item is always item 3.
    dataSet.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, -2);
    if (sopClass != nullptr)
        item->putAndInsertString(DCM_ReferencedSOPClassUID, sopClass);
    if (sopInstance != nullptr)
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, sopInstance);
}

// A request that parses: a Transaction UID and two references in a known order. Each malformed
// case starts from a fresh copy and spoils exactly one thing.
std::unique_ptr<DcmDataset> soundRequest()
{
    auto dataSet = std::make_unique<DcmDataset>();
    dataSet->putAndInsertString(DCM_TransactionUID, "1.2.3.4");
    addItem(*dataSet, kCt, "1.2.3.4.1");
    addItem(*dataSet, kCt, "1.2.3.4.2");
    return dataSet;
}

TEST(CommitmentRequest, SoundRequestGivesItsTransactionAndReferencesInOrder)
{
    const auto dataSet = soundRequest();
    const auto parsed = parseCommitmentRequest(dataSet.get());
    // The refusal reason is streamed on failure, so a wrongly refused sound request says why.
    ASSERT_TRUE(parsed.request) << parsed.refusal.reason;
    EXPECT_EQ(parsed.request->transactionUid, "1.2.3.4");
    EXPECT_EQ(parsed.request->references,
              (std::vector<host::commitment::Reference>{{kCt, "1.2.3.4.1"}, {kCt, "1.2.3.4.2"}}));
}

TEST(CommitmentRequest, MalformedDataSetsAreRefusedWithTheirStatus)
{
    struct Case {
        const char* name;
        std::function<void(DcmDataset&)> spoil;
        Uint16 status;
        const char* reason;
    };
    // Item numbers in the reasons count from 1 and include the two sound items, hence item 3. The
    // empty item is reported for its class, not its instance, so the class is checked first.
    const Case cases[] = {
        {"no Transaction UID", [](DcmDataset& d) { d.findAndDeleteElement(DCM_TransactionUID); },
         STATUS_N_MissingAttribute, "no Transaction UID"},
        {"empty Transaction UID", [](DcmDataset& d) { d.putAndInsertString(DCM_TransactionUID, ""); },
         STATUS_N_MissingAttributeValue, "empty Transaction UID"},
        {"Transaction UID that is no UID", [](DcmDataset& d) { d.putAndInsertString(DCM_TransactionUID, "1.2..3"); },
         STATUS_N_InvalidAttributeValue, "Transaction UID is not a UID"},
        {"no Referenced SOP Sequence", [](DcmDataset& d) { d.findAndDeleteElement(DCM_ReferencedSOPSequence); },
         STATUS_N_MissingAttribute, "no Referenced SOP Sequence"},
        {"empty Referenced SOP Sequence",
         [](DcmDataset& d) {
             // Deleting and then inserting an empty sequence gives one that is present but has no
             // items. That is answered with MissingAttributeValue rather than the MissingAttribute
             // of an absent sequence.
             d.findAndDeleteElement(DCM_ReferencedSOPSequence);
             d.insertEmptyElement(DCM_ReferencedSOPSequence);
         },
         STATUS_N_MissingAttributeValue, "empty Referenced SOP Sequence"},
        {"item without its SOP class", [](DcmDataset& d) { addItem(d, nullptr, "1.2.3.4.3"); },
         STATUS_N_MissingAttribute, "no Referenced SOP Class UID in Referenced SOP Sequence item 3"},
        {"item without its SOP instance", [](DcmDataset& d) { addItem(d, kCt, nullptr); },
         STATUS_N_MissingAttribute, "no Referenced SOP Instance UID in Referenced SOP Sequence item 3"},
        {"item with an empty SOP instance", [](DcmDataset& d) { addItem(d, kCt, ""); },
         STATUS_N_MissingAttributeValue, "empty Referenced SOP Instance UID in Referenced SOP Sequence item 3"},
        {"item with an instance that is no UID", [](DcmDataset& d) { addItem(d, kCt, "1.2.3;rm -rf"); },
         STATUS_N_InvalidAttributeValue, "Referenced SOP Instance UID in Referenced SOP Sequence item 3 is not a UID"},
        {"empty item", [](DcmDataset& d) { addItem(d, nullptr, nullptr); }, STATUS_N_MissingAttribute,
         "no Referenced SOP Class UID in Referenced SOP Sequence item 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh data set for each case keeps earlier spoils from changing what a later case is
        // refused for.
        auto dataSet = soundRequest();
        c.spoil(*dataSet);
        const auto parsed = parseCommitmentRequest(dataSet.get());
        EXPECT_FALSE(parsed.request);
        EXPECT_EQ(parsed.refusal.status, c.status);
        EXPECT_EQ(parsed.refusal.reason, c.reason);
    }
    // A null data set, as when the command carries none, is refused like a missing attribute
    // rather than being dereferenced.
    const auto parsed = parseCommitmentRequest(nullptr);
    EXPECT_FALSE(parsed.request);
    EXPECT_EQ(parsed.refusal.status, STATUS_N_MissingAttribute);
}

TEST(CommitmentRequest, CommandMustAskThisServerForCommitment)
{
    struct Case {
        const char* sopClass;
        const char* sopInstance;
        Uint16 actionType;
        bool withData;
        Uint16 status; // 0: accepted
    };
    // The first row is the accepted command, and each later row changes one field of it. Class,
    // instance, action type and presence of a data set each have their own refusal status.
    const Case cases[] = {
        {"1.2.840.10008.1.20.1", "1.2.840.10008.1.20.1.1", 1, true, 0},
        {"1.2.840.10008.1.20.2", "1.2.840.10008.1.20.1.1", 1, true, STATUS_N_NoSuchSOPClass},
        {"1.2.840.10008.1.20.1", "1.2.3", 1, true, STATUS_N_NoSuchSOPInstance},
        {"1.2.840.10008.1.20.1", "1.2.840.10008.1.20.1.1", 2, true, STATUS_N_NoSuchAction},
        {"1.2.840.10008.1.20.1", "1.2.840.10008.1.20.1.1", 1, false, STATUS_N_MissingAttribute},
    };
    for (const Case& c : cases) {
        T_DIMSE_N_ActionRQ command;
        // Zeroing the whole command first means every field the loop does not set is zero and the
        // strcpy'd UIDs stay NUL-terminated.
        std::memset(&command, 0, sizeof command);
        std::strcpy(command.RequestedSOPClassUID, c.sopClass);
        std::strcpy(command.RequestedSOPInstanceUID, c.sopInstance);
        command.ActionTypeID = c.actionType;
        command.DataSetType = c.withData ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
        const auto refusal = checkActionCommand(command);
        // checkActionCommand yields nothing for an accepted command, so 0 stands for acceptance
        // when compared with the table.
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.sopClass << " " << c.sopInstance << " " << c.actionType;
    }
}

TEST(CommitmentRequest, UidSyntax)
{
    for (const char* good : {"1", "1.2.840.10008.1.20.1", "0.0"})
        EXPECT_TRUE(isUid(good)) << good;
    // Together with the good cases, these show the accepted form: digit components separated by
    // single dots, with no empty component at either end or between dots, and no other character,
    // including space or newline.
    for (const char* bad : {"", ".1", "1.", "1..2", "1.2a", "1 2", "1.2\n"})
        EXPECT_FALSE(isUid(bad)) << bad;
    // 64 characters is the longest UID accepted; one more is refused.
    EXPECT_TRUE(isUid(std::string(64, '1')));
    EXPECT_FALSE(isUid(std::string(65, '1')));
}

} // namespace
