// The durable store of transactions whose report is not delivered yet.
#include "commitment/pending_transactions.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace commitment = host::commitment;

commitment::PendingTransaction transaction(const std::string& id, std::string callingAe, int second)
{
    return {id, std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + second)),
            std::move(callingAe),
            {"1.2.3." + std::to_string(second), {{"1.2.840.10008.5.1.4.1.1.2", "1.2.3.4"}, {"1.2", "1.2.3.5"}}}};
}

TEST(PendingTransactions, SaveLoadRemoveKeepEveryByteOfTheCallingAeTitle)
{
    TempDir dir;
    const commitment::PendingTransactions store(dir.path() / "commitment");
    ASSERT_TRUE(store.prepare());
    const std::string hostile = std::string("A;$(x)\n\"\\") + '\0' + "\xff";
    ASSERT_TRUE(store.save(transaction("0000-b", hostile, 2)));
    ASSERT_TRUE(store.save(transaction("0000-a", "MODALITY", 1)));

    std::vector<std::string> lines;
    auto loaded = store.load([&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(loaded) << loaded.status().message();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].id, "0000-a"); // oldest first
    EXPECT_EQ((*loaded)[1].callingAeTitle, hostile);
    EXPECT_EQ((*loaded)[1].request.transactionUid, "1.2.3.2");
    EXPECT_EQ((*loaded)[1].request.references, transaction("x", "", 2).request.references);
    EXPECT_EQ((*loaded)[1].received, transaction("x", "", 2).received);
    EXPECT_TRUE(lines.empty());

    ASSERT_TRUE(store.remove("0000-a"));
    ASSERT_TRUE(store.remove("0000-a")); // gone already: fine
    loaded = store.load({});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), 1u);
}

TEST(PendingTransactions, FilesThatDoNotReadBackAreLoggedAndLeftAlone)
{
    TempDir dir;
    const commitment::PendingTransactions store(dir.path());
    ASSERT_TRUE(store.save(transaction("0000-a", "MODALITY", 1)));
    const std::string whole = commitment::encodePendingTransaction(transaction("0000-c", "M", 3));
    writeTextFile(dir.path() / "0000-c.commitment", whole.substr(0, whole.size() - 4)); // no "end"
    writeTextFile(dir.path() / "0000-d.commitment", whole);                            // its id is another's
    writeTextFile(dir.path() / "notes.txt", "not ours");

    std::vector<std::string> lines;
    const auto loaded = store.load([&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0].id, "0000-a");
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_NE(line.find("left alone"), std::string::npos) << line;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "0000-c.commitment"));
}

} // namespace
