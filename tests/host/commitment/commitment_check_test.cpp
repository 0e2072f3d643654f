// What counts as committed: an object.stored record in a real events journal
// that is durable, the same SOP class, and the file still where it was filed
// and still that instance's.
#include "commitment/commitment_check.h"
#include "commitment/stored_instances.h"
#include "events/journal.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace commitment = host::commitment;
namespace events = host::events;

// Two different SOP classes, so a reference can name an instance under a class it was not stored
// with.
constexpr const char* kCt = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kMr = "1.2.840.10008.5.1.4.1.1.4";

class CommitmentCheck : public ::testing::Test {
protected:
    // Each test gets a fresh journal in a temporary directory, with an empty storage root beside
    // it. dir_ is declared before stored_, so its path exists when the index is built.
    CommitmentCheck()
    {
        auto opened = events::Journal::open({dir_.path() / "events", 1 << 20, {}, {}});
        EXPECT_TRUE(opened) << opened.status().message();
        journal_ = std::move(*opened);
        std::filesystem::create_directories(root());
    }

    std::filesystem::path root() const { return dir_.path() / "storage"; }

    // Files an object at `path` and journals it; durable when `sync`.
    void store(const std::string& sopClass, const std::string& instance, const std::string& path, bool sync = true)
    {
        std::filesystem::create_directories((root() / path).parent_path());
        writeTextFile(root() / path, instance);
        events::StoredObject object;
        object.sopClassUid = sopClass;
        object.sopInstanceUid = instance;
        object.path = path;
        ASSERT_TRUE(journal_->append(events::objectStoredEvent(object, events::Clock::now(), "")));
        // An unsynced record stays beyond durableThrough, so check does not see it.
        if (sync) {
            ASSERT_TRUE(journal_->sync());
        }
    }

    commitment::CommitmentReport check(const std::vector<commitment::Reference>& references)
    {
        // The index catches up only to the durable point before each check, so a record that has
        // not been synced counts as absent.
        EXPECT_TRUE(stored_.catchUp(journal_->durableThrough()));
        return commitment::checkCommitment({"1.2.3", references}, stored_, root());
    }

    TempDir dir_;
    std::unique_ptr<events::Journal> journal_;
    commitment::StoredInstances stored_{dir_.path() / "events", {}};
};

TEST_F(CommitmentCheck, EachReferenceGetsItsOutcome)
{
    store(kCt, "1.1", "a/1.dcm");
    store(kCt, "1.2", "a/2.dcm");
    store(kCt, "1.3", "a/3.dcm");
    store(kCt, "1.4", "a/4.dcm");
    store(kCt, "1.5", "a/5.dcm");
    store(kCt, "1.5", "b/5.dcm");  // stored again elsewhere: the later path counts
    store(kCt, "1.6", "a/4.dcm");  // another instance replaced 1.4's file
    std::filesystem::remove(root() / "a/3.dcm");
    std::filesystem::remove(root() / "a/2.dcm");
    std::filesystem::create_directory(root() / "a/2.dcm"); // not a file
    store(kCt, "1.7", "a/7.dcm", false);                  // not durable yet

    const commitment::CommitmentReport report = check({{kCt, "1.1"},
                                                       {kMr, "1.1"},
                                                       {kCt, "1.2"},
                                                       {kCt, "1.3"},
                                                       {kCt, "1.4"},
                                                       {kCt, "1.5"},
                                                       {kCt, "1.6"},
                                                       {kCt, "1.7"},
                                                       {kCt, "9.9"},
                                                       {kCt, "1.1"}});
    EXPECT_EQ(report.transactionUid, "1.2.3");
    EXPECT_EQ(report.committed,
              (std::vector<commitment::Reference>{{kCt, "1.1"}, {kCt, "1.5"}, {kCt, "1.6"}, {kCt, "1.1"}}));
    std::vector<std::pair<std::string, Uint16>> failed;
    for (const auto& item : report.failed)
        failed.emplace_back(item.reference.sopInstanceUid, item.reason);
    EXPECT_EQ(failed, (std::vector<std::pair<std::string, Uint16>>{{"1.1", commitment::kClassInstanceConflict},
                                                                   {"1.2", commitment::kNoSuchObjectInstance},
                                                                   {"1.3", commitment::kNoSuchObjectInstance},
                                                                   {"1.4", commitment::kNoSuchObjectInstance},
                                                                   {"1.7", commitment::kNoSuchObjectInstance},
                                                                   {"9.9", commitment::kNoSuchObjectInstance}}));
    // The event type is 2 when any reference failed and 1 once all succeed, as after syncing 1.7
    // below.
    EXPECT_EQ(report.eventType(), 2);

    ASSERT_TRUE(journal_->sync());
    EXPECT_EQ(check({{kCt, "1.7"}}).eventType(), 1);
}

TEST_F(CommitmentCheck, IndexReadsOnlyWhatIsNewAndStartsFromTheJournalOnDisk)
{
    // Only every tenth store syncs, the last at i = 99, so after the loop all 100 records are
    // durable.
    for (int i = 0; i < 100; ++i)
        store(kCt, "2." + std::to_string(i), "s/" + std::to_string(i), i % 10 == 9);
    EXPECT_TRUE(stored_.catchUp(journal_->durableThrough()));
    EXPECT_EQ(stored_.size(), 100u);
    store(kMr, "2.100", "s/100");
    // Reads only the one record added since the last catch-up.
    EXPECT_TRUE(stored_.catchUp(journal_->durableThrough()));
    EXPECT_EQ(stored_.size(), 101u);
    EXPECT_EQ(stored_.readThrough(), journal_->durableThrough());

    // A new index, as after a restart, reads the same from the files.
    commitment::StoredInstances again(dir_.path() / "events", {});
    EXPECT_TRUE(again.catchUp(journal_->durableThrough()));
    EXPECT_EQ(again.size(), 101u);
    ASSERT_TRUE(again.find("2.100"));
    EXPECT_EQ(again.find("2.100")->sopClassUid, kMr);
    EXPECT_EQ(again.find("2.100")->path, "s/100");
}

} // namespace
