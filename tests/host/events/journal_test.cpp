// The events journal on real files: records read back in order across
// segments and reopenings, a torn tail cut at open, appends from several
// threads made durable by one sync, and segments removed once passed.
#include "events/journal.h"
#include "events/journal_format.h"
#include "events/journal_reader.h"

#include "events_test_support.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

namespace {

using host::events::Journal;
using host::events::JournalReader;
using host::events::JournalRecord;
using host::events::Sequence;

// Payload lengths vary with n, so records differ in size: n = 57 gives "record 57" followed by 7
// 'x'.
std::string payloadFor(Sequence n)
{
    return "record " + std::to_string(n) + std::string(n % 50, 'x');
}

std::unique_ptr<Journal> openJournal(const std::filesystem::path& folder, events_test::KeptLog* log = nullptr,
                                     std::uint64_t segmentBytes = 64ull << 20,
                                     host::events::UnconfirmedCheck checkUnconfirmed = {})
{
    // Passes an empty LogFunction when no log is given; on failure it records a test failure and
    // returns nullptr.
    auto journal = Journal::open({folder, segmentBytes, log ? log->function() : host::events::LogFunction(),
                                  std::move(checkUnconfirmed)});
    EXPECT_TRUE(journal) << journal.status().message();
    return journal ? std::move(*journal) : nullptr;
}

std::vector<JournalRecord> readAll(const std::filesystem::path& folder, Sequence from = 1,
                                   events_test::KeptLog* log = nullptr,
                                   JournalReader::Reading reading = JournalReader::Reading::asWritten)
{
    JournalReader reader(folder, from, log ? log->function() : host::events::LogFunction(), reading);
    std::vector<JournalRecord> records;
    // Reads until next() gives no record or an error; an error is recorded as a failure and ends
    // the list.
    for (;;) {
        auto record = reader.next();
        EXPECT_TRUE(record) << record.status().message();
        if (!record || !*record)
            return records;
        records.push_back(std::move(**record));
    }
}

void appendNumbered(Journal& journal, Sequence count)
{
    for (Sequence i = 0; i < count; ++i) {
        // Each payload is built for the sequence it will get, lastAppended() + 1, so
        // expectNumbered can check payload against sequence; every record has type 7.
        auto appended = journal.append(7, payloadFor(journal.lastAppended() + 1));
        ASSERT_TRUE(appended) << appended.status().message();
    }
}

void expectNumbered(const std::vector<JournalRecord>& records, Sequence first, Sequence last)
{
    // The count is checked first, so the indexing below stays within the list.
    ASSERT_EQ(records.size(), last - first + 1);
    for (Sequence n = first; n <= last; ++n) {
        const JournalRecord& record = records[n - first];
        EXPECT_EQ(record.sequence, n);
        EXPECT_EQ(record.type, 7);
        EXPECT_EQ(record.payload, payloadFor(n));
    }
}

std::filesystem::path newestSegment(const std::filesystem::path& folder)
{
    // Segments are listed oldest first, so back() is the newest, the one still written to.
    auto segments = host::events::journal_format::listSegments(folder);
    return segments->back().path;
}

TEST(EventsJournal, RecordsAreWrittenAtSyncAndReadBackAcrossSegmentsAndReopening)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    {
        auto journal = openJournal(folder, nullptr, 2048);
        appendNumbered(*journal, 10);
        // Appends stay in memory: nothing is durable and no record can be read until a sync.
        EXPECT_EQ(journal->durableThrough(), 0u);
        EXPECT_TRUE(readAll(folder).empty()) << "nothing reaches the file before a sync";
        for (int round = 0; round < 20; ++round) {
            ASSERT_TRUE(journal->sync());
            appendNumbered(*journal, 10);
        }
        ASSERT_TRUE(journal->sync());
        // 210 = the first 10 + 20 rounds × 10, all made durable by the last sync.
        EXPECT_EQ(journal->durableThrough(), 210u);
        EXPECT_GT(journal->segments().size(), 3u) << "a segment is closed at the sync after it is full";
    }
    expectNumbered(readAll(folder), 1, 210);
    // Starting at 123 skips the whole segments and the records before it.
    expectNumbered(readAll(folder, 123), 123, 210);

    // Reopening takes the last sequence and the durable point from the files.
    auto journal = openJournal(folder, nullptr, 2048);
    EXPECT_EQ(journal->lastAppended(), 210u);
    EXPECT_EQ(journal->durableThrough(), 210u);
    appendNumbered(*journal, 5);
    ASSERT_TRUE(journal->sync());
    expectNumbered(readAll(folder), 1, 215);
}

// A crash leaves the newest segment's last record torn in one of these ways.
struct TornTail {
    const char* name;
    // `wholeSize` is where the whole records end, which is where the damaged record begins.
    std::function<void(const std::filesystem::path& segment, std::uintmax_t wholeSize)> damage;
};

TEST(EventsJournal, ATornTailIsCutAtOpenAndLogged)
{
    const std::vector<TornTail> tails = {
        {"half a record header", [](const auto& file, auto size) { std::filesystem::resize_file(file, size + 9); }},
        {"header without all its payload",
         [](const auto& file, auto size) { std::filesystem::resize_file(file, size + 17 + 3); }},
        {"its header whole and zeros in place of its payload",
         [](const auto& file, auto size) {
             // Cut inside record 31 right after its header, then the file is grown with zeros, so
             // the header is whole and the payload is all zeros.
             std::filesystem::resize_file(file, size + 17);
             std::filesystem::resize_file(file, size + 4096);
         }},
        {"a payload byte changed",
         [](const auto& file, auto size) {
             std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
             // Offset 20 is past the 17 header bytes the other cases assume, inside payload
             // "record 31…", where '#' never occurs.
             out.seekp(static_cast<std::streamoff>(size) + 20);
             out.put('#');
         }},
    };
    for (const TornTail& tail : tails) {
        TempDir dir;
        const auto folder = dir.path() / "events";
        std::uintmax_t wholeSize;
        {
            auto journal = openJournal(folder);
            appendNumbered(*journal, 30);
            ASSERT_TRUE(journal->sync());
            // The second member of the newest segment's entry marks the end of its records.
            wholeSize = journal->segments().back().second; // where the records end
            appendNumbered(*journal, 1);
            ASSERT_TRUE(journal->sync());
        }
        // The cut drops everything after record 30, including the zeros ahead, so the hand-written
        // record 31 starts exactly at wholeSize.
        std::filesystem::resize_file(newestSegment(folder), wholeSize);
        {
            // The record after the whole ones, then the damage.
            std::ofstream out(newestSegment(folder), std::ios::binary | std::ios::app);
            std::string record;
            // A whole record 31 in the journal's own format, which the damage below then tears.
            host::events::journal_format::appendRecord(record, 31, 7, payloadFor(31));
            out << record;
        }
        tail.damage(newestSegment(folder), wholeSize);

        events_test::KeptLog log;
        auto journal = openJournal(folder, &log);
        ASSERT_TRUE(journal) << tail.name;
        // Record 31 is dropped, the cut is logged, and the file is truncated back to the end of
        // record 30.
        EXPECT_EQ(journal->lastAppended(), 30u) << tail.name;
        EXPECT_TRUE(log.contains("cut a torn tail")) << tail.name;
        EXPECT_EQ(std::filesystem::file_size(newestSegment(folder)), wholeSize) << tail.name;
        // Appends continue from 31, so the result reads back gapless from 1 to 32.
        appendNumbered(*journal, 2);
        ASSERT_TRUE(journal->sync());
        expectNumbered(readAll(folder), 1, 32);
    }
}

// Payloads around the size the reader takes in one read, and far beyond it.
TEST(EventsJournal, RecordsOfAnySizeAreReadWhole)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    // Sizes just below, at and above the reader's single read, one far past it, plus an empty and
    // a small payload; each gets its own letter so that a mixed-up record shows.
    const std::vector<size_t> sizes = {0, 4078, 4079, 4080, 100000, 3};
    auto journal = openJournal(folder);
    for (size_t i = 0; i < sizes.size(); ++i)
        ASSERT_TRUE(journal->append(7, std::string(sizes[i], static_cast<char>('a' + i))));
    ASSERT_TRUE(journal->sync());
    const std::vector<JournalRecord> records = readAll(folder);
    ASSERT_EQ(records.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(records[i].payload, std::string(sizes[i], static_cast<char>('a' + i))) << sizes[i];
}

// The newest segment is kept written with zeros ahead of its records, so
// that a record's sync does not change the file's size. Those zeros are no
// torn tail, nor are zeros a crash leaves where records were written but
// never synced, or after a closed segment's records.
TEST(EventsJournal, ZerosAfterTheRecordsEndThemAndAreNoTornTail)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    std::uintmax_t wholeSize, closedSize;
    {
        auto journal = openJournal(folder, nullptr, 4096);
        appendNumbered(*journal, 100);
        // 100 records overflow a 4096-byte segment, so this sync closes the first segment.
        ASSERT_TRUE(journal->sync()); // closes the first segment
        appendNumbered(*journal, 30);
        ASSERT_TRUE(journal->sync());
        wholeSize = journal->segments().back().second;
        EXPECT_GT(std::filesystem::file_size(newestSegment(folder)), wholeSize + 64 * 1024)
            << "zeros are written ahead of the records";
        appendNumbered(*journal, 1);
        ASSERT_TRUE(journal->sync());
        // Record 131 stayed in the second segment.
        ASSERT_EQ(journal->segments().size(), 2u);
        closedSize = journal->segments().front().second;
    }
    const auto closed = host::events::journal_format::listSegments(folder)->front().path;
    EXPECT_EQ(std::filesystem::file_size(closed), closedSize) << "a closed segment keeps no zeros";
    // A crash that lost the closed segment's trimming and record 131's page.
    std::filesystem::resize_file(closed, closedSize + 8192);
    std::filesystem::resize_file(newestSegment(folder), wholeSize);
    std::filesystem::resize_file(newestSegment(folder), wholeSize + (1 << 20));

    events_test::KeptLog log;
    // Both the reader and the open must take these zeros as the end of the records, not as damage.
    expectNumbered(readAll(folder, 1, &log), 1, 130);
    auto journal = openJournal(folder, &log);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->lastAppended(), 130u);
    EXPECT_EQ(std::filesystem::file_size(newestSegment(folder)), wholeSize + (1 << 20)) << "nothing was cut";
    appendNumbered(*journal, 2);
    ASSERT_TRUE(journal->sync());
    expectNumbered(readAll(folder, 1, &log), 1, 132);
    // No open or read logged anything.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// The zeros ahead only save work: where the file may not grow by them (a
// disk all but full, here a file size limit of 100 KiB), records are
// written without them until the records themselves no longer fit.
TEST(EventsJournal, RecordsAreWrittenWhereTheZerosAheadCannotBe)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    // Saves the current limit and ignores SIGXFSZ, so that going past the limit fails with EFBIG
    // rather than killing the process; the destructor restores both even when an ASSERT leaves the
    // block early.
    struct FileSizeLimit {
        rlimit before{};
        explicit FileSizeLimit(rlim_t bytes)
        {
            getrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            const rlimit limit{bytes, before.rlim_max};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~FileSizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, SIG_DFL);
        }
    };
    // 4 rounds × 20 × 1000 bytes stay under 102,400 bytes; 30 more records push the records past
    // it.
    const std::string kilobyte(1000, 'k');
    {
        FileSizeLimit limit(100 * 1024);
        auto journal = openJournal(folder);
        ASSERT_TRUE(journal);
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(journal->append(7, kilobyte));
            ASSERT_TRUE(journal->sync()) << "round " << round;
        }
        EXPECT_EQ(journal->durableThrough(), 80u);
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(journal->append(7, kilobyte));
        EXPECT_FALSE(journal->sync()) << "past the limit the records themselves do not fit";
    }
    // What the failed sync wrote before the limit is unconfirmed.
    const std::vector<JournalRecord> records = readAll(folder, 1, nullptr, JournalReader::Reading::confirmedOnly);
    ASSERT_EQ(records.size(), 80u);
    EXPECT_EQ(records.back().payload, kilobyte);
}

TEST(EventsJournal, ASegmentWhoseHeaderNeverReachedTheDiskIsRemovedAtOpen)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    {
        auto journal = openJournal(folder);
        appendNumbered(*journal, 4);
        ASSERT_TRUE(journal->sync());
    }
    // A segment file named for first sequence 5 that holds only 5 zero bytes and no header.
    const auto torn = folder / host::events::journal_format::segmentFileName(5);
    writeTextFile(torn, std::string(5, '\0'));
    events_test::KeptLog log;
    auto journal = openJournal(folder, &log);
    EXPECT_FALSE(std::filesystem::exists(torn));
    EXPECT_TRUE(log.contains("header never reached the disk"));
    EXPECT_EQ(journal->lastAppended(), 4u);
}

TEST(EventsJournal, OpenRefusesASegmentThatIsNotOne)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    std::filesystem::create_directories(folder);
    // A file with a segment's name but other contents makes open fail with a message, not open a
    // journal.
    writeTextFile(folder / host::events::journal_format::segmentFileName(1), "this is somebody's file, not a segment");
    auto journal = Journal::open({folder, 64ull << 20, {}, {}});
    ASSERT_FALSE(journal);
    EXPECT_NE(journal.status().message().find("not an events journal segment"), std::string::npos);
}

// Appenders on four threads, each round of them followed by one sync (the
// group commit), then one last sync: every record is there once, numbered
// without gaps, each thread's in its own order.
TEST(EventsJournal, AppendsFromManyThreadsAreAllMadeDurableByOneSync)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    // Small segments, so segments close while the threads append.
    auto journal = openJournal(folder, nullptr, 64 * 1024);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 3000;
    std::vector<std::thread> threads;
    std::atomic<bool> syncing{true};
    // Syncs run concurrently with appends, so each sync commits whatever batch has gathered since
    // the last one.
    std::thread committer([&] {
        while (syncing)
            ASSERT_TRUE(journal->sync());
    });
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                ASSERT_TRUE(journal->append(1, std::to_string(t) + ":" + std::to_string(i)));
        });
    for (auto& thread : threads)
        thread.join();
    syncing = false;
    committer.join();
    // Read after the committer stops, so the final sync covers every record up to this one.
    const Sequence appended = journal->lastAppended();
    ASSERT_TRUE(journal->sync());
    EXPECT_EQ(journal->durableThrough(), appended);

    const auto records = readAll(folder);
    ASSERT_EQ(records.size(), size_t(kThreads * kPerThread));
    // Each thread's counter must come out 0, 1, 2 and so on, so that thread's records stay in its
    // own order while threads interleave.
    std::vector<int> nextOf(kThreads, 0);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sequence, i + 1);
        const auto colon = records[i].payload.find(':');
        const int thread = std::stoi(records[i].payload.substr(0, colon));
        EXPECT_EQ(std::stoi(records[i].payload.substr(colon + 1)), nextOf[thread]++);
    }
}

TEST(EventsJournal, WaitForDurableWakesWhenASyncMakesARecordDurable)
{
    TempDir dir;
    auto journal = openJournal(dir.path() / "events");
    ASSERT_TRUE(journal->append(1, "a"));
    std::thread waiter([&] {
        // The first argument is a sequence already counted: 0 here, so the wait ends true when the
        // sync makes record 1 durable.
        EXPECT_TRUE(journal->waitForDurable(0, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    });
    ASSERT_TRUE(journal->sync());
    waiter.join();
    std::stop_source stop;
    stop.request_stop();
    // Record 1 is already durable and the stop was requested beforehand, so the call returns false
    // without waiting out the 60 seconds.
    EXPECT_FALSE(journal->waitForDurable(1, std::chrono::steady_clock::now() + std::chrono::seconds(60), stop.get_token()));
}

TEST(EventsJournal, SegmentsThatEveryReaderPassedAreRemovedAndReadersGoOnFromTheOldestKept)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    auto journal = openJournal(folder, nullptr, 1024);
    for (int round = 0; round < 30; ++round) {
        appendNumbered(*journal, 5);
        ASSERT_TRUE(journal->sync());
    }
    const auto before = journal->segments();
    ASSERT_GT(before.size(), 4u);
    // The first member of each entry is the segment's first sequence: if before[3].first is 40,
    // keepFrom is 41, and only segments 0 to 2, whose records all lie before 40, are removed.
    const Sequence keepFrom = before[3].first + 1;
    auto removed = journal->removeSegmentsBefore(keepFrom);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 3u);
    EXPECT_EQ(journal->firstRetained(), before[3].first);
    expectNumbered(readAll(folder, keepFrom), keepFrom, 150);

    events_test::KeptLog log;
    // A read from 1 starts at the oldest kept segment and logs that the earlier records were
    // removed.
    expectNumbered(readAll(folder, 1, &log), before[3].first, 150);
    EXPECT_TRUE(log.contains("were removed"));

    // Even past the last sequence (150), the newest segment is kept.
    ASSERT_TRUE(journal->removeSegmentsBefore(1000));
    EXPECT_EQ(journal->segments().size(), 1u) << "the newest segment stays";
}

TEST(EventsJournal, AReaderFollowsRecordsAsTheyAreSynced)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    auto journal = openJournal(folder, nullptr, 1024);
    JournalReader reader(folder, 1);
    Sequence seen = 0;
    for (int round = 0; round < 40; ++round) {
        appendNumbered(*journal, 3);
        // The bound is durableThrough, so records appended but not yet synced are not returned.
        auto none = reader.next(journal->durableThrough());
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << "an unsynced record is not read";
        ASSERT_TRUE(journal->sync());
        for (;;) {
            auto record = reader.next(journal->durableThrough());
            ASSERT_TRUE(record) << record.status().message();
            if (!*record)
                break;
            EXPECT_EQ((*record)->sequence, ++seen);
        }
    }
    // 40 rounds × 3 records, each read once in order.
    EXPECT_EQ(seen, 120u);
}

// The sequences of `records`, in order.
std::vector<Sequence> sequencesOf(const std::vector<JournalRecord>& records)
{
    std::vector<Sequence> sequences;
    for (const JournalRecord& record : records)
        sequences.push_back(record.sequence);
    return sequences;
}

// The group commit's round: records held from hold() on are synced beside
// their objects but counted durable only at release(), without the ones
// whose objects did not become durable; records appended by others while
// the hold lasts wait with them.
TEST(EventsJournal, HeldRecordsCountOnlyWhenReleasedAndWithdrawnOnesAreNeverRead)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    {
        auto journal = openJournal(folder);
        appendNumbered(*journal, 2);
        ASSERT_TRUE(journal->sync());
        journal->hold();
        // While the hold lasts, the sync writes these records but the durable point stays at 2.
        appendNumbered(*journal, 4); // 3 to 6; 6 stands for a completion another thread journals
        ASSERT_TRUE(journal->sync());
        EXPECT_EQ(journal->durableThrough(), 2u) << "held records do not count before the release";
        EXPECT_FALSE(journal->waitForDurable(2, std::chrono::steady_clock::now()));
        const auto confirmedOnly = JournalReader::Reading::confirmedOnly;
        EXPECT_EQ(sequencesOf(readAll(folder, 1, nullptr, confirmedOnly)), (std::vector<Sequence>{1, 2}))
            << "another process reads only what is confirmed";
        const std::vector<Sequence> withdrawn = {4};
        // Releasing with sequence 4 withdrawn makes 3, 5 and 6 durable; every reader then skips 4.
        ASSERT_TRUE(journal->release(withdrawn));
        EXPECT_EQ(journal->durableThrough(), 6u);
        EXPECT_EQ(sequencesOf(readAll(folder)), (std::vector<Sequence>{1, 2, 3, 5, 6}));
        EXPECT_EQ(sequencesOf(readAll(folder, 1, nullptr, confirmedOnly)), (std::vector<Sequence>{1, 2, 3, 5, 6}))
            << "confirmed at the release";
        appendNumbered(*journal, 1);
        ASSERT_TRUE(journal->sync());
        EXPECT_EQ(journal->durableThrough(), 7u) << "without a hold a sync counts at once";
    }
    // The check fails the test if it is called, since each record was either confirmed or
    // withdrawn before the close.
    auto journal = openJournal(folder, nullptr, 64ull << 20, [](const std::vector<JournalRecord>& records) {
        ADD_FAILURE() << records.size() << " records checked, though every one was confirmed";
        return std::vector<Sequence>();
    });
    EXPECT_EQ(journal->lastAppended(), 7u);
    const auto records = readAll(folder);
    // The withdrawal of 4 survives the reopen.
    EXPECT_EQ(sequencesOf(records), (std::vector<Sequence>{1, 2, 3, 5, 6, 7}));
    for (const JournalRecord& record : records)
        EXPECT_EQ(record.payload, payloadFor(record.sequence));
}

// A crash after a round's journal sync and before its release: the
// records after the last confirmation are handed to the check at open,
// and those it names are withdrawn; a journal written before there were
// confirmations is not checked.
TEST(EventsJournal, RecordsACrashLeftUnconfirmedAreCheckedAtOpen)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    {
        auto journal = openJournal(folder);
        appendNumbered(*journal, 3);
        ASSERT_TRUE(journal->sync());
        journal->hold();
        appendNumbered(*journal, 3); // 4 to 6
        ASSERT_TRUE(journal->sync());
        // The process ends here, without a release.
    }
    std::vector<Sequence> checked;
    events_test::KeptLog log;
    {
        // The check gets the records after the last confirmation (4 to 6) and names 5 to withdraw;
        // the rest become durable.
        auto journal = openJournal(folder, &log, 64ull << 20, [&](const std::vector<JournalRecord>& records) {
            checked = sequencesOf(records);
            return std::vector<Sequence>{5};
        });
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->lastAppended(), 6u);
        EXPECT_EQ(journal->durableThrough(), 6u);
    }
    EXPECT_EQ(checked, (std::vector<Sequence>{4, 5, 6}));
    EXPECT_TRUE(log.contains("withdrew 1 of the 3 records written after the last confirmation (sequence 3)"));
    EXPECT_EQ(sequencesOf(readAll(folder)), (std::vector<Sequence>{1, 2, 3, 4, 6}));
    // Checked once: the next open has nothing to check.
    auto again = openJournal(folder, nullptr, 64ull << 20, [](const std::vector<JournalRecord>& records) {
        ADD_FAILURE() << records.size() << " records checked a second time";
        return std::vector<Sequence>();
    });
    appendNumbered(*again, 1);
    ASSERT_TRUE(again->sync());
    EXPECT_EQ(sequencesOf(readAll(folder)), (std::vector<Sequence>{1, 2, 3, 4, 6, 7}));

    // A segment of records without any confirmation.
    TempDir older;
    const auto olderFolder = older.path() / "events";
    std::filesystem::create_directories(olderFolder);
    // A segment built by hand with no confirmation in it; its records are not checked, and a
    // confirmedOnly reader still returns all three.
    std::string segment = host::events::journal_format::segmentHeader(1);
    for (Sequence n = 1; n <= 3; ++n)
        host::events::journal_format::appendRecord(segment, n, 7, payloadFor(n));
    writeTextFile(olderFolder / host::events::journal_format::segmentFileName(1), segment);
    auto opened = openJournal(olderFolder, nullptr, 64ull << 20, [](const std::vector<JournalRecord>& records) {
        ADD_FAILURE() << records.size() << " records of a journal without confirmations checked";
        return std::vector<Sequence>();
    });
    EXPECT_EQ(opened->lastAppended(), 3u);
    expectNumbered(readAll(olderFolder, 1, nullptr, JournalReader::Reading::confirmedOnly), 1, 3);
}

// Rounds that close segments: the last records of a segment are confirmed
// by the confirmation the next one begins with.
TEST(EventsJournal, ConfirmedRecordsAreReadAcrossSegmentsClosedByRounds)
{
    TempDir dir;
    const auto folder = dir.path() / "events";
    // Segments of 512 bytes close during the rounds, so confirmations cross segment ends.
    auto journal = openJournal(folder, nullptr, 512);
    JournalReader reader(folder, 1, {}, JournalReader::Reading::confirmedOnly);
    Sequence seen = 0;
    for (int round = 0; round < 20; ++round) {
        journal->hold();
        appendNumbered(*journal, 3);
        ASSERT_TRUE(journal->sync());
        // An empty release withdraws nothing; the confirmedOnly reader then reaches exactly
        // durableThrough each round.
        ASSERT_TRUE(journal->release({}));
        for (;;) {
            auto record = reader.next();
            ASSERT_TRUE(record) << record.status().message();
            if (!*record)
                break;
            EXPECT_EQ((*record)->sequence, ++seen);
        }
        EXPECT_EQ(seen, journal->durableThrough()) << "round " << round;
    }
    EXPECT_GT(journal->segments().size(), 3u);
}

} // namespace
