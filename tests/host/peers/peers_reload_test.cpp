// Reloading the peers table while associations hold the one they were
// accepted with: a peer added to the file is known to the next association,
// one in progress keeps its rights, a broken file leaves the table in force.
// Many readers take and use snapshots while the table is replaced (run under
// ThreadSanitizer).
#include "peers/load_peers.h"
#include "peers/peer_table_holder.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using host::peers::FailedCheck;
using host::peers::IpAddress;
using host::peers::PeerTableHolder;
using host::peers::PeersOptions;
using host::peers::Right;
using host::peers::Rights;

const IpAddress kClient = *IpAddress::parse("10.0.0.7");
const Rights kEchoOnly = Rights().with(Right::echo);

// A holder started from `text`, as serve starts it.
std::unique_ptr<PeerTableHolder> startWith(const TempDir& dir, const std::string& text)
{
    writeTextFile(dir.path() / "peers.conf", text);
    PeersOptions options{dir.path() / "peers.conf"};
    auto loaded = host::peers::loadPeers(options);
    EXPECT_TRUE(loaded) << loaded.status().message();
    return std::make_unique<PeerTableHolder>(options, loaded->table);
}

TEST(PeersReload, NextAssociationsSeeTheNewTableAndThoseInProgressKeepTheirs)
{
    TempDir dir;
    auto holder = startWith(dir, "[CT]\naddresses = 10.0.0.7\nallow = echo\n");
    const auto inProgress = holder->current();

    writeTextFile(dir.path() / "peers.conf",
                  "[CT]\naddresses = 10.0.0.7\nallow = echo, store\n[MR]\naddresses = 10.0.0.7\nallow = store\n");
    auto reloaded = holder->reload();
    ASSERT_TRUE(reloaded) << reloaded.status().message();
    EXPECT_EQ(reloaded->table, holder->current());
    EXPECT_EQ(reloaded->table->summary(), "peers file " + dir.path().string() + "/peers.conf: 2 peers; unknown calling AE titles refused");

    const auto next = holder->current();
    EXPECT_TRUE(next->decide("MR", kClient, std::nullopt).accepted());
    EXPECT_TRUE(next->decide("CT", kClient, std::nullopt).rights.has(Right::store));
    EXPECT_EQ(inProgress->decide("MR", kClient, std::nullopt).failed, FailedCheck::callingAeTitle);
    EXPECT_EQ(inProgress->decide("CT", kClient, std::nullopt).rights, kEchoOnly);
}

TEST(PeersReload, AFileThatFailsKeepsTheTableInForce)
{
    TempDir dir;
    auto holder = startWith(dir, "[CT]\naddresses = 10.0.0.7\nallow = echo\n");
    const auto before = holder->current();

    writeTextFile(dir.path() / "peers.conf", "[CT]\naddresses = 10.0.0.7\nallow = echo\n\n[MR]\nallow = stor\n");
    auto broken = holder->reload();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.status().message(),
              dir.path().string() + "/peers.conf:6: unknown right 'stor' (rights: echo, store, commitment, or none)");
    EXPECT_EQ(holder->current(), before);

    std::filesystem::remove(dir.path() / "peers.conf");
    auto missing = holder->reload();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.status().message(),
              "cannot read peers file " + dir.path().string() + "/peers.conf: No such file or directory");
    EXPECT_EQ(holder->current(), before);
    EXPECT_TRUE(holder->current()->decide("CT", kClient, std::nullopt).accepted());
}

TEST(PeersReload, WithoutAFileTheTableStaysUnrestricted)
{
    auto loaded = host::peers::loadPeers({});
    ASSERT_TRUE(loaded);
    PeerTableHolder holder({}, loaded->table);
    auto reloaded = holder.reload();
    ASSERT_TRUE(reloaded);
    EXPECT_FALSE(holder.current()->restricted());
    EXPECT_TRUE(holder.current()->decide("ANY", kClient, std::nullopt).accepted());
}

// Readers negotiate "associations" against snapshots while the file changes
// between two versions and is reloaded: each snapshot answers the same for
// as long as it is held, and always one of the two versions' answers.
TEST(PeersReload, SnapshotsHoldStillWhileTheTableIsReplaced)
{
    TempDir dir;
    const std::string versionA = "[CT]\naddresses = 10.0.0.7\nallow = echo\n";
    const std::string versionB = "[CT]\naddresses = 10.0.0.0/24\nallow = echo, store\n[MR]\naddresses = any\nallow = store\n";
    auto holder = startWith(dir, versionA);
    const auto first = holder->current();

    constexpr int kReloads = 200;
    constexpr int kReaders = 4;
    std::atomic<bool> reloading{true};
    std::atomic<long> associations{0};
    std::atomic<int> inconsistent{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            do {
                const auto table = holder->current();
                const bool knowsMr = table->decide("MR", kClient, std::nullopt).accepted();
                const Rights ct = table->decide("CT", kClient, std::nullopt).rights;
                const bool versionBTable = knowsMr && ct == Rights().with(Right::echo).with(Right::store);
                const bool versionATable = !knowsMr && ct == kEchoOnly;
                // The same snapshot, asked again later, answers the same.
                const bool stable = table->decide("MR", kClient, std::nullopt).accepted() == knowsMr &&
                                    table->decide("CT", kClient, std::nullopt).rights == ct;
                if (!(versionATable || versionBTable) || !stable)
                    ++inconsistent;
                ++associations;
            } while (reloading.load());
        });
    }
    for (int i = 0; i < kReloads; ++i) {
        writeTextFile(dir.path() / "peers.conf", i % 2 == 0 ? versionB : versionA);
        auto reloaded = holder->reload();
        EXPECT_TRUE(reloaded) << reloaded.status().message();
    }
    reloading = false;
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_GE(associations.load(), kReaders);
    // The snapshot the first association took is as it was.
    EXPECT_EQ(first->decide("CT", kClient, std::nullopt).rights, kEchoOnly);
    EXPECT_FALSE(first->decide("MR", kClient, std::nullopt).accepted());
    // No one else holds it any more: replaced tables go with their last reader.
    EXPECT_EQ(first.use_count(), 1);
}

} // namespace
