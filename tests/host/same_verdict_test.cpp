// `dicom-host preview`, `file` and `serve` give every file the same verdict:
// each checks it with the toolkit component's own reader before the module
// sees it, so what one files the others file, and what one refuses the
// others refuse. A table of files, end to end through the real executable,
// module and component; `serve` is sent each file's data set exactly as the
// file stores it, in its own transfer syntax.
#include "dicom_objects.h"
#include "dicomkit/reading_limits.h"
#include "host_harness.h"
#include "raw_store_scu.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fs = std::filesystem;

// One case of the table. `write` makes the row's file from a fresh spec, and `filed` is the
// verdict expected from all three commands. `syntax` must be the one the writer used for the data
// set, because `serve` sends the file's data set bytes unchanged and announces them in this
// syntax.
struct Row {
    const char* name;
    std::function<void(const fs::path&, const ObjectSpec&)> write;
    bool filed;
    E_TransferSyntax syntax = EXS_LittleEndianExplicit; // of the data set
};

// Whether a line of `output` begins with `file` and goes on with `verdict`.
bool says(const std::string& output, const fs::path& file, const std::string& verdict)
{
    // A plain substring search over the whole output. The full path followed by ": " pins the
    // match to one file, so "file-1.dcm" cannot match a line about another file.
    return output.find(file.string() + ": " + verdict) != std::string::npos;
}

TEST(SameVerdictTest, PreviewFileAndServeFileAndRefuseTheSameFiles)
{
    // Every row goes through the component's reader, so without it no verdict can be checked.
    if (!toolkitBuilt())
        GTEST_SKIP() << "the toolkit component is not built";
    // Returns a writer that captures the syntax and flag by value, so each row's std::function
    // keeps its own settings after the factory returns.
    auto plain = [](E_TransferSyntax syntax, bool withSopInstanceUid = true) {
        return [=](const fs::path& file, const ObjectSpec& spec) {
            writePlainDataSet(file, spec, syntax, withSopInstanceUid);
        };
    };
    auto nested = [](int depth) {
        return [=](const fs::path& file, const ObjectSpec& spec) { writeNestedSequences(file, spec, depth); };
    };
    // With these rows, six are filed (the meta-header file, the three plain data sets, the 40-deep
    // nesting and the unknown VR) and three are refused.
    const Row rows[] = {
        {"a file with meta header", writeObject, true},
        {"a data set without meta header, explicit VR little endian", plain(EXS_LittleEndianExplicit), true},
        {"a data set without meta header, implicit VR little endian", plain(EXS_LittleEndianImplicit), true,
         EXS_LittleEndianImplicit},
        {"a data set without meta header, explicit VR big endian", plain(EXS_BigEndianExplicit), true,
         EXS_BigEndianExplicit},
        {"a data set without meta header or SOP Instance UID", plain(EXS_LittleEndianExplicit, false), false},
        {"sequences nested 40 deep", nested(40), true},
        {"sequences nested deeper than the component follows them", nested(dicomkit::kMaxSequenceDepth + 1), false},
        {"an element of an unknown VR", writeWithUnknownVr, true},
        {"not DICOM", [](const fs::path& file, const ObjectSpec&) { writeTextFile(file, "not DICOM at all\n"); },
         false},
    };
    HostInstallation installation;
    HostSettings settings;
    installation.writeSettings(settings);
    TempDir sources;
    // Receives preview's TMPDIR, so anything preview puts in its temporary folder lands in a
    // folder of this test's own.
    TempDir scratch;
    std::vector<fs::path> files;
    std::vector<ObjectSpec> specs;
    // `specs` and `files` grow in step with `rows`, so index i names the same case in every loop
    // below. Each row gets fresh UIDs, so filed paths never collide.
    for (const Row& row : rows) {
        specs.push_back(freshObject());
        files.push_back(sources.path() / ("file-" + std::to_string(files.size()) + ".dcm"));
        row.write(files.back(), specs.back());
    }

    ChildOptions previewOptions;
    previewOptions.environment = {"TMPDIR=" + scratch.path().string()};
    std::vector<std::string> previewArgs = {installation.executable().string(), "preview"};
    previewArgs.insert(previewArgs.end(), files.begin(), files.end());
    // All files go to one preview run; its per-file lines and closing tally are checked at the
    // end.
    const ProcessResult preview = runToEnd(previewArgs, previewOptions);

    std::vector<int> statuses;
    std::string serveLog;
    {
        HostServer server(installation, settings);
        RawStoreScu scu;
        ASSERT_TRUE(scu.connect(server.port(), settings.aeTitle)) << server.log();
        for (size_t i = 0; i < std::size(rows); ++i)
            statuses.push_back(scu.storeBytes(UID_CTImageStorage, specs[i].sopUid, dataSetBytes(files[i]),
                                              rows[i].syntax));
        serveLog = server.log();
        EXPECT_EQ(server.stop(), 0) << serveLog;
    }
    // Taken before `file` runs, so it lists only what `serve` stored.
    std::vector<std::filesystem::path> served = HostInstallation::objectsUnder(installation.storage());

    std::vector<std::string> fileArgs = {installation.executable().string(), "file", "--copy"};
    fileArgs.insert(fileArgs.end(), files.begin(), files.end());
    const ProcessResult filed = runToEnd(fileArgs);

    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const fs::path& file = files[i];
        const fs::path filedPath = installation.filedPath(specs[i].studyUid, specs[i].seriesUid, specs[i].sopUid);
        EXPECT_EQ(says(preview.output, file, "refused: "), !row.filed) << row.name << "\n" << preview.output;
        // 0 is Success and 0xC000 is Cannot Understand, the status `serve` gives an object it
        // refuses.
        EXPECT_EQ(statuses[i], row.filed ? 0 : 0xC000) << row.name << "\n" << serveLog;
        // Exactly one copy at the study/series/SOP path for a filed row, none for a refused one.
        EXPECT_EQ(std::count(served.begin(), served.end(), filedPath), row.filed ? 1 : 0) << row.name;
        EXPECT_EQ(says(filed.output, file, "failed: "), !row.filed) << row.name << "\n" << filed.output;
    }
    const size_t filedCount = std::count_if(std::begin(rows), std::end(rows), [](const Row& row) { return row.filed; });
    // With the table above this is "would file 6, refuse 3".
    EXPECT_NE(preview.output.find("would file " + std::to_string(filedCount) + ", refuse " +
                                  std::to_string(std::size(rows) - filedCount)),
              std::string::npos)
        << preview.output;
    // Nothing reaches storage beyond the filed rows.
    EXPECT_EQ(served.size(), filedCount) << serveLog;
}

} // namespace
