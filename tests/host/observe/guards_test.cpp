// The store guards on real file systems: a small tmpfs that the test mounts
// as the storage root (where this machine lets it; skipped with the reason
// otherwise) filled past the minimum free space and freed again, the mount
// guard's file removed and put back, and a volume unmounted from under the
// storage root. Each crossing is logged once, in each direction.
#include "observe/free_space_guard.h"
#include "observe/mount_guard.h"
#include "observe/readiness.h"

#include "events_test_support.h"
#include "observe_test_support.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <cerrno>
#include <fstream>

namespace {

using events_test::KeptLog;
using host::observe::FileSystemSpace;
using host::observe::GuardOptions;
using host::observe::MinimumFree;
using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// A zero interval makes the guard check the file system on every ask, so a change shows at the
// next ask.
constexpr std::chrono::milliseconds kEveryAsk{0};

// Writes in 64 KiB blocks and trims the last one. For example, 900 KiB is 14 full blocks (896 KiB)
// and then 4 KiB.
void writeBytes(const std::filesystem::path& file, size_t bytes)
{
    std::ofstream out(file, std::ios::binary);
    const std::string block(64 * 1024, 'x');
    for (size_t written = 0; written < bytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
    // Flushing surfaces a failed write, such as one on a full file system, as a failed assertion
    // naming the file; flush returns the stream, which converts to false on failure.
    ASSERT_TRUE(out.flush()) << file;
}

// Asks `times` times, as every C-STORE request would.
host::Status askRepeatedly(host::observe::StoreGuard& guard, int times = 5)
{
    // Only the last status is returned. The repeated asks let the log checks prove that asking
    // again in the same state adds no log line.
    host::Status last;
    for (int i = 0; i < times; ++i)
        last = guard.allowsStore();
    return last;
}

TEST(FreeSpaceJudgement, ComparesFreeBytesAndInodesWithTheMinimum)
{
    // Each space is 100 GiB with 100000 inodes unless the inode count is given, so shares of size
    // and inode count line up.
    const auto space = [](std::uint64_t freeBytes, std::uint64_t freeInodes, std::uint64_t inodes = 100000) {
        return FileSystemSpace{.sizeBytes = 100ull << 30, .freeBytes = freeBytes, .inodes = inodes,
                               .freeInodes = freeInodes};
    };
    // A fixed 2 GiB is 2% of the 100 GiB size. The inode minimum takes the same share of the inode
    // count, 2% of 100000, which is 2000, so 1999 free inodes are refused.
    const MinimumFree twoGiB{.bytes = 2ull << 30};
    // 5% of 100 GiB is 5 GiB, and 5% of 100000 inodes is 5000, so 4 GiB or 4999 inodes fall short.
    const MinimumFree fivePercent{.percent = 5};
    // Each row gives the minimum, the space read, whether a store is allowed, and a part of the
    // state text it must contain. Exactly the minimum still allows, a file system with no fixed
    // inodes skips the inode check, and an empty minimum allows even with nothing free.
    const struct {
        const char* name;
        MinimumFree minimum;
        FileSystemSpace space;
        bool allows;
        const char* state;
    } rows[] = {
        {"size: enough", twoGiB, space(3ull << 30, 5000), true, "above the minimum again: 3 GiB and 5000 inodes free"},
        {"size: exactly the minimum", twoGiB, space(2ull << 30, 5000), true, "above the minimum again"},
        {"size: one byte short", twoGiB, space((2ull << 30) - 1, 5000), false,
         "free space on /srv/dicom below the minimum: 2.0 GiB free, minimum 2 GiB"},
        {"size: inodes below the same share", twoGiB, space(3ull << 30, 1999), false,
         "free inodes on /srv/dicom below the minimum: 1999 free, minimum 2000"},
        {"size: no fixed inodes", twoGiB, space(3ull << 30, 0, 0), true, "above the minimum again"},
        {"share: enough", fivePercent, space(6ull << 30, 5000), true, "minimum 5% (5 GiB)"},
        {"share: too little space", fivePercent, space(4ull << 30, 5000), false,
         "below the minimum: 4 GiB free, minimum 5% (5 GiB)"},
        {"share: too few inodes", fivePercent, space(6ull << 30, 4999), false,
         "free inodes on /srv/dicom below the minimum: 4999 free, minimum 5000"},
        {"no minimum, nothing free", MinimumFree{}, space(0, 0), true, "above the minimum again"},
    };
    for (const auto& row : rows) {
        // judgeFreeSpace is a pure judgement on given figures, so no file system is needed here.
        const auto reading = host::observe::judgeFreeSpace("/srv/dicom", row.minimum, row.space);
        EXPECT_EQ(reading.allowsStore, row.allows) << row.name;
        EXPECT_THAT(reading.state, HasSubstr(row.state)) << row.name;
    }
    // A failed read of the space is judged too: the store is refused, and the errno text is
    // appended to the message.
    const auto unreadable = host::observe::judgeFreeSpace(
        "/srv/dicom", twoGiB, host::Status::systemFailure("cannot read the free space of /srv/dicom", ENOENT));
    EXPECT_FALSE(unreadable.allowsStore);
    EXPECT_EQ(unreadable.state, "cannot read the free space of /srv/dicom: No such file or directory");
}

// A tmpfs of its own as the storage root, unmounted at the end.
class SmallFileSystem : public testing::Test {
protected:
    void SetUp() override
    {
        // The folder must exist before the tmpfs can be mounted on it.
        std::filesystem::create_directory(root_);
        // The file system is 1 MiB with 64 inodes, small enough for the tests to fill both
        // quickly.
        mount("size=1m,nr_inodes=64");
    }

    void mount(const std::string& options)
    {
        // If the machine will not mount, the reason is reported as the skip. When this is called
        // from SetUp, the recorded skip keeps the test body from running.
        if (const std::string skipped = tmpfs_.mount(options); !skipped.empty())
            GTEST_SKIP() << skipped;
    }

    // Unmount succeeds only when it returns an empty string, as mount does.
    void unmount() { ASSERT_EQ(tmpfs_.unmount(), ""); }

    // Members are built in declaration order: root_ from dir_, then tmpfs_ from root_. They are
    // destroyed in reverse, so tmpfs_ goes before dir_.
    TempDir dir_;
    const std::filesystem::path root_ = dir_.path() / "root";
    observe_test::TmpfsMount tmpfs_{root_};
    KeptLog log_;
};

TEST_F(SmallFileSystem, FreeSpaceGuardTripsWhenFilledPastTheMinimumAndClearsWhenFreed)
{
    auto guard = host::observe::makeFreeSpaceGuard(root_, *host::observe::parseMinimumFree("256K"),
                                                   GuardOptions{kEveryAsk, log_.function()});
    // On the empty 1 MiB file system, free space is far above 256 KiB.
    EXPECT_TRUE(askRepeatedly(*guard));

    // 900 KiB of filler leaves at most about 124 KiB free, below the 256 KiB minimum.
    writeBytes(root_ / "filler", 900 * 1024);
    const host::Status refused = askRepeatedly(*guard);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.message(), HasSubstr("free space on " + root_.string() + " below the minimum: "));
    EXPECT_THAT(refused.message(), HasSubstr("minimum 256 KiB"));

    std::filesystem::remove(root_ / "filler");
    EXPECT_TRUE(askRepeatedly(*guard));

    // Ten asks produce exactly two lines: one when the guard trips and one when it clears.
    EXPECT_THAT(log_.lines(),
                ElementsAre(AllOf(StartsWith("free-space guard: free space on " + root_.string() + " below"),
                                  EndsWith("; stores are refused until this clears")),
                            AllOf(StartsWith("free-space guard: free space on " + root_.string() +
                                             " above the minimum again"),
                                  EndsWith("; stores resume"))));
}

TEST_F(SmallFileSystem, FreeSpaceGuardTripsWhenInodesRunLowUnderAShare)
{
    // A 25% share of 64 inodes is 16. Empty files use inodes but no data blocks, so only the inode
    // side can trip.
    auto guard = host::observe::makeFreeSpaceGuard(root_, *host::observe::parseMinimumFree("25%"),
                                                   GuardOptions{kEveryAsk, log_.function()});
    EXPECT_TRUE(askRepeatedly(*guard));
    // 56 files leave at most 8 of the 64 inodes free, below 16.
    for (int i = 0; i < 56; ++i)
        std::ofstream(root_ / ("empty" + std::to_string(i)));
    const host::Status refused = askRepeatedly(*guard);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.message(), HasSubstr("free inodes on " + root_.string() + " below the minimum"));
    for (int i = 0; i < 56; ++i)
        std::filesystem::remove(root_ / ("empty" + std::to_string(i)));
    EXPECT_TRUE(askRepeatedly(*guard));
    // Only the trip and the clear are logged, however many asks fall between.
    EXPECT_EQ(log_.lines().size(), 2u);
}

TEST_F(SmallFileSystem, GuardChecksAgainOnlyOnceItsIntervalHasPassed)
{
    // With a one-hour interval, asks between checks are answered from the last check.
    auto guard = host::observe::makeFreeSpaceGuard(root_, *host::observe::parseMinimumFree("256K"),
                                                   GuardOptions{std::chrono::hours(1), log_.function()});
    // The filler is written after construction, so the stored answer still allows.
    writeBytes(root_ / "filler", 900 * 1024);
    EXPECT_TRUE(askRepeatedly(*guard)) << "answered from the check made at construction";
    // checkNow bypasses the interval and takes a fresh reading, which now refuses and logs the
    // single line.
    EXPECT_FALSE(guard->checkNow());
    // The fresh reading is now the stored answer, so the later asks refuse without logging again.
    EXPECT_FALSE(askRepeatedly(*guard));
    EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(SmallFileSystem, MountGuardRefusesStoresWhileTheVolumeIsNotMounted)
{
    // The file is created on the tmpfs, so unmounting hides it.
    std::ofstream(root_ / ".mounted");
    auto guard = host::observe::makeMountGuard(root_, ".mounted", GuardOptions{kEveryAsk, log_.function()});
    EXPECT_TRUE(askRepeatedly(*guard));

    // The folder beneath the mount point has no such file.
    unmount();
    // With the tmpfs unmounted, the guard sees the folder underneath, which has no .mounted file.
    const host::Status refused = askRepeatedly(*guard);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "the storage root " + root_.string() + " has no file '.mounted': is its volume "
                                                                        "mounted?");

    // A new, empty tmpfs is mounted, so the file has to be created again before stores can resume.
    mount("size=1m");
    std::ofstream(root_ / ".mounted");
    EXPECT_TRUE(askRepeatedly(*guard));
    // Two lines: one for the refusal and one for the resumption.
    EXPECT_EQ(log_.lines().size(), 2u);
}

TEST(MountGuard, RefusesStoresWhileTheRequiredFileIsMissingAndResumesWhenItIsBack)
{
    TempDir root;
    KeptLog log;
    std::ofstream(root.path() / "volume-ok");
    auto guard = host::observe::makeMountGuard(root.path(), "volume-ok", GuardOptions{kEveryAsk, log.function()});
    EXPECT_TRUE(askRepeatedly(*guard));

    // Removing the file trips the guard at the next ask, since the interval is zero.
    std::filesystem::remove(root.path() / "volume-ok");
    EXPECT_FALSE(askRepeatedly(*guard));
    std::ofstream(root.path() / "volume-ok");
    EXPECT_TRUE(askRepeatedly(*guard));

    // The log lines must match exactly, including the suffix each direction carries.
    const std::string storageRoot = "the storage root " + root.path().string();
    EXPECT_THAT(log.lines(), ElementsAre("mount guard: " + storageRoot +
                                             " has no file 'volume-ok': is its volume mounted?; stores are refused "
                                             "until this clears",
                                         "mount guard: " + storageRoot + " has its file 'volume-ok' again; stores "
                                                                         "resume"));
}

TEST(StoreGuards, AGuardTrippedFromTheStartIsLoggedAndFeedsReadiness)
{
    TempDir root;
    KeptLog log;
    host::observe::StoreGuards guards;
    // An empty minimum never refuses, so only the mount guard decides here.
    guards.add(host::observe::makeFreeSpaceGuard(root.path(), MinimumFree{}, GuardOptions{kEveryAsk, log.function()}));
    // The required file is absent from the start, so this guard trips and logs at construction,
    // before any ask.
    guards.add(host::observe::makeMountGuard(root.path(), "absent", GuardOptions{kEveryAsk, log.function()}));
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("mount guard: the storage root " + root.path().string() +
                                                   " has no file 'absent'")));

    host::observe::Readiness readiness;
    // Readiness combines every check added to it, and its failure carries the failing check's
    // message.
    readiness.add([&] { return host::observe::checkWritableFolder(root.path()); });
    readiness.add([&] { return guards.allowsStore(); });
    EXPECT_THAT(readiness.ready().message(), HasSubstr("has no file 'absent'"));
    std::ofstream(root.path() / "absent");
    // Once the file exists, the next readiness check asks the guards again and passes, because the
    // interval is zero.
    EXPECT_TRUE(readiness.ready());
    // A regular file and a missing path are both refused by the folder check; the missing path's
    // message carries the errno text.
    EXPECT_THAT(host::observe::checkWritableFolder(root.path() / "absent").message(), HasSubstr("is not a folder"));
    EXPECT_THAT(host::observe::checkWritableFolder(root.path() / "missing").message(),
                HasSubstr("No such file or directory"));
}

} // namespace
