// Where each object went, as serve logs it and as file and preview print it:
// the module's final name relative to the storage root (seen through the
// platform's file functions, never worked out again), and whether it
// replaced an earlier file; for templates whose folders are created on the
// way, with placeholders, and with none.
#include "dicom_objects.h"
#include "host_harness.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(FiledPathTest, ServeFileAndPreviewNameTheFinalPathAndAReplacement)
{
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    struct Row {
        const char* name;
        std::string filenameTemplate; // empty: the module's default
        std::function<std::string(const ObjectSpec&)> filedAs;
    };
    const Row rows[] = {
        {"the default template, its three folders made on the way", "",
         [](const ObjectSpec& o) { return o.studyUid + "/" + o.seriesUid + "/" + o.sopUid + ".dcm"; }},
        {"placeholders and a keyword",
         "PatientID\\%SOURCE_AE_TITLE%\\%DESTINATION_AE_TITLE%\\SOPInstanceUID.dcm",
         [](const ObjectSpec& o) { return o.patientId + "/STORESCU/HOSTTEST/" + o.sopUid + ".dcm"; }},
        {"no folder", "SOPInstanceUID.dcm", [](const ObjectSpec& o) { return o.sopUid + ".dcm"; }},
    };
    for (const Row& row : rows) {
        HostInstallation installation;
        TempDir sources;
        HostSettings settings;
        settings.filenameTemplate = row.filenameTemplate;
        const ObjectSpec sent = freshObject();
        const ObjectSpec handed = freshObject();
        const std::filesystem::path sentFile = sources.path() / "sent.dcm";
        const std::filesystem::path handedFile = sources.path() / "handed.dcm";
        writeObject(sentFile, sent);
        writeObject(handedFile, handed);

        // serve: sent twice, the second replaces the first.
        {
            HostServer server(installation, settings);
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(storeFiles(server.port(), "HOSTTEST", {sentFile}).statuses,
                          std::vector<std::string>{"Success"})
                    << row.name;
            const std::string filed = ": filed as " + row.filedAs(sent);
            ASSERT_TRUE(server.waitForLog(filed, 2)) << row.name << "\n" << server.log();
            EXPECT_EQ(countOccurrences(server.log(), filed + "\n"), 1u) << row.name << "\n" << server.log();
            EXPECT_EQ(countOccurrences(server.log(), filed + ", replacing an earlier file\n"), 1u)
                << row.name << "\n" << server.log();
            server.stop();
        }
        EXPECT_TRUE(std::filesystem::is_regular_file(installation.storage() / row.filedAs(sent))) << row.name;

        // file: a new object, then the one serve filed, which it replaces.
        const ProcessResult filed =
            runToEnd({installation.executable().string(), "file", "--copy", "--calling", "STORESCU",
                      handedFile.string(), sentFile.string()});
        EXPECT_EQ(filed.exitStatus, 0) << row.name << "\n" << filed.output;
        EXPECT_NE(filed.output.find(handedFile.string() + ": filed as " + row.filedAs(handed) + "\n"),
                  std::string::npos)
            << row.name << "\n" << filed.output;
        EXPECT_NE(filed.output.find(sentFile.string() + ": filed as " + row.filedAs(sent) +
                                    ", replacing an earlier file\n"),
                  std::string::npos)
            << row.name << "\n" << filed.output;
        EXPECT_TRUE(std::filesystem::is_regular_file(installation.storage() / row.filedAs(handed))) << row.name;

        // preview: the same names, and which of them are taken in the store.
        const ObjectSpec unseen = freshObject();
        const std::filesystem::path unseenFile = sources.path() / "unseen.dcm";
        writeObject(unseenFile, unseen);
        ChildOptions scratch;
        scratch.environment = {"TMPDIR=" + sources.path().string()};
        const ProcessResult previewed = runToEnd({installation.executable().string(), "preview", "--calling",
                                                  "STORESCU", handedFile.string(), unseenFile.string()},
                                                 scratch);
        EXPECT_EQ(previewed.exitStatus, 0) << row.name << "\n" << previewed.output;
        EXPECT_NE(previewed.output.find(handedFile.string() + ": " + row.filedAs(handed) +
                                        ", replacing an earlier file\n"),
                  std::string::npos)
            << row.name << "\n" << previewed.output;
        EXPECT_NE(previewed.output.find(unseenFile.string() + ": " + row.filedAs(unseen) + "\n"), std::string::npos)
            << row.name << "\n" << previewed.output;
        EXPECT_FALSE(std::filesystem::exists(installation.storage() / row.filedAs(unseen))) << row.name;
    }
}

} // namespace
