// The check the journal makes at open of the records a crash may have left
// without their objects, against a real storage root.
#include "events/unconfirmed_check.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

using host::events::JournalRecord;
using host::events::Sequence;

JournalRecord objectRecord(Sequence sequence, const std::string& path, std::uint64_t size)
{
    host::events::StoredObject object;
    object.sopInstanceUid = "1.2.3." + std::to_string(sequence);
    object.path = path;
    object.size = size;
    const auto event = host::events::objectStoredEvent(object, host::events::Clock::now(), "a");
    return {sequence, static_cast<std::uint8_t>(host::events::EventType::objectStored),
            host::events::encodeEvent(event)};
}

TEST(UnconfirmedCheck, WithdrawsTheRecordsWhoseObjectsAreNotOnDiskAsTheyNameThem)
{
    TempDir root;
    std::filesystem::create_directories(root.path() / "A/B");
    writeTextFile(root.path() / "A/B/kept.dcm", std::string(100, 'k'));
    writeTextFile(root.path() / "A/B/short.dcm", std::string(60, 's'));
    writeTextFile(root.path() / "A/B/replaced.dcm", std::string(80, 'r'));
    std::filesystem::create_directories(root.path() / "A/B/folder.dcm");

    host::events::Completion completion;
    completion.studyInstanceUid = "1.2";
    const auto study = host::events::completionEvent(host::events::EventType::studyComplete, completion,
                                                     host::events::Clock::now(), "a");
    const std::vector<JournalRecord> records = {
        objectRecord(10, "A/B/kept.dcm", 100),     // there, as named: kept
        objectRecord(11, "A/B/missing.dcm", 100),  // not there: withdrawn
        objectRecord(12, "A/B/short.dcm", 100),    // cut short by the crash: withdrawn
        objectRecord(13, "A/B/folder.dcm", 100),   // not a file: withdrawn
        objectRecord(14, "", 100),                 // a filing the host did not see: kept
        objectRecord(15, "A/B/replaced.dcm", 50),  // replaced by 16 since: kept
        objectRecord(16, "A/B/replaced.dcm", 80),
        {17, static_cast<std::uint8_t>(host::events::EventType::studyComplete), host::events::encodeEvent(study)},
        {18, static_cast<std::uint8_t>(host::events::EventType::objectStored), "not an event"}, // not judged
    };
    EXPECT_EQ(host::events::objectsNotOnDisk(root.path())(records), (std::vector<Sequence>{11, 12, 13}));
}

} // namespace
