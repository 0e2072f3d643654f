// dicom-host's object check and the toolkit component's LoadFile read every
// file alike: readable or not, and the same SOP Class, SOP Instance and Media
// Storage SOP Instance UIDs, whether the check reads the file or its bytes in
// memory; and the check of `dicom-host file` passes exactly the readable files
// with a SOP Instance UID. The component is the real one, asked through COM
// as the module asks it; the files are the fuzz targets' saved inputs,
// pydicom's test files, and files made here at the edges of what the reader
// takes (data sets without meta header, sequences nested up to and beyond
// its depth, an unknown VR, deflated data sets either side of its inflate
// limit, SOP Instance UIDs with padding, NULs and bytes beyond ASCII).
#include "component_reading.h"
#include "dicom_objects.h"
#include "dicomkit/object_summary.h"
#include "dicomkit/reading_limits.h"
#include "fuzz_environment.h"
#include "incoming/object_check.h"
#include "temp_dir.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every regular file under `folder`, in name order.
std::vector<fs::path> filesUnder(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

// A CT object whose pixel data hold `pixelBytes` zero bytes, with a deflated
// data set: inflated, the data set is that much and its header larger.
void writeDeflated(const fs::path& file, Uint32 pixelBytes)
{
    const ObjectSpec spec = freshObject();
    writeObject(file, spec);
    DcmFileFormat format;
    ASSERT_TRUE(format.loadFile(file.c_str()).good());
    std::vector<Uint8> pixels(pixelBytes);
    ASSERT_TRUE(format.getDataset()->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixelBytes).good());
    ASSERT_TRUE(format.saveFile(file.c_str(), EXS_DeflatedLittleEndianExplicit).good());
}

// Files whose SOP Instance UID holds what the check may take straight from
// the bytes (plain text) or must ask the component's way for (bytes beyond
// ASCII, an escape, a character set): padding, NULs, several values, VRs
// that drop leading blanks or keep them. `characterSet` empty: none.
void writeUidValueFiles(const fs::path& folder)
{
    const struct {
        const char* name;
        DcmEVR vr;
        std::string value;
        std::string characterSet;
    } rows[] = {
        {"uid-trailing-blanks", EVR_UI, "1.2.3   ", ""},
        {"uid-padded-with-nul", EVR_UI, std::string("1.2.34\0", 7), ""},
        {"uid-inner-nul", EVR_UI, std::string("1.2\0.3", 6), ""},
        {"uid-leading-blanks", EVR_UI, "  1.2.3", ""},
        {"uid-blanks-only", EVR_UI, "    ", ""},
        {"uid-empty", EVR_UI, "", ""},
        {"uid-several-values", EVR_UI, "1.2 \\ 3.4", ""},
        {"uid-escape", EVR_UI, "1.2\x1b" "3", ""},
        {"uid-latin1-byte", EVR_UI, "1.2.\xe9", ""},
        {"lo-leading-blanks-several-values", EVR_LO, "  1.2 \\ 3.4 ", ""},
        {"lt-keeps-leading-blanks-and-backslash", EVR_LT, "  1.2\\3 ", ""},
        {"lo-latin1", EVR_LO, "1.2.\xe9", "ISO_IR 100"},
        {"lo-utf8", EVR_LO, "1.2.\xc3\xa9", "ISO_IR 192"},
        {"lo-ascii-under-utf8", EVR_LO, " 1.2.3 ", "ISO_IR 192"},
        {"lo-iso2022-escape", EVR_LO, "1.2.\x1b-A\xe9", "ISO 2022 IR 6\\ISO 2022 IR 100"},
    };
    for (const auto& row : rows) {
        const fs::path file = folder / (std::string(row.name) + ".dcm");
        DcmFileFormat format;
        writeObject(file, freshObject());
        ASSERT_TRUE(format.loadFile(file.c_str()).good()) << row.name;
        DcmDataset* data = format.getDataset();
        ASSERT_TRUE(data->findAndDeleteElement(DCM_SOPInstanceUID).good()) << row.name;
        ASSERT_TRUE(data->putAndInsertOFStringArray(DcmTag(DCM_SOPInstanceUID, row.vr),
                                                    OFString(row.value.data(), row.value.size()))
                        .good())
            << row.name;
        if (!row.characterSet.empty()) {
            ASSERT_TRUE(data->putAndInsertString(DCM_SpecificCharacterSet, row.characterSet.c_str()).good())
                << row.name;
        }
        ASSERT_TRUE(format.saveFile(file.c_str(), EXS_LittleEndianExplicit).good()) << row.name;
    }
}

// Files at the edges of what the component's reader takes, in `folder`.
void writeEdgeFiles(const fs::path& folder)
{
    const struct {
        const char* name;
        E_TransferSyntax syntax;
    } plain[] = {
        {"plain-explicit-little.dcm", EXS_LittleEndianExplicit},
        {"plain-implicit-little.dcm", EXS_LittleEndianImplicit},
        {"plain-explicit-big.dcm", EXS_BigEndianExplicit},
    };
    for (const auto& row : plain)
        writePlainDataSet(folder / row.name, freshObject(), row.syntax);
    writePlainDataSet(folder / "plain-without-sop-instance-uid.dcm", freshObject(), EXS_LittleEndianExplicit, false);
    const int limit = dicomkit::kMaxSequenceDepth;
    for (int depth : {40, limit, limit + 1})
        writeNestedSequences(folder / ("nested-" + std::to_string(depth) + ".dcm"), freshObject(), depth);
    writeNestedSequences(folder / ("nested-" + std::to_string(limit + 1) + "-defined-lengths.dcm"), freshObject(),
                         limit + 1, EET_ExplicitLength);
    writeWithUnknownVr(folder / "unknown-vr.dcm", freshObject());
    // The inflate limit counts the data set up to the end of its pixel data.
    const Uint32 margin = 64 * 1024;
    writeDeflated(folder / "deflated-within-the-limit.dcm", static_cast<Uint32>(dicomkit::kMaxInflatedDataSet - margin));
    writeDeflated(folder / "deflated-beyond-the-limit.dcm", static_cast<Uint32>(dicomkit::kMaxInflatedDataSet + margin));
    writeUidValueFiles(folder);
}

TEST(ReaderAgreementTest, TheObjectCheckReadsEveryFileAsTheComponentDoes)
{
    fuzz::Environment::get(); // a COM apartment with the component's classes registered
    TempDir edges;
    writeEdgeFiles(edges.path());
    std::vector<fs::path> files;
    for (const fs::path& folder : {fs::path(DSP_FUZZ_INPUTS) / "corpus", fs::path(DSP_FUZZ_INPUTS) / "regressions",
                                   fs::path(PYDICOM_TEST_FILES), edges.path()}) {
        const std::vector<fs::path> found = filesUnder(folder);
        EXPECT_FALSE(found.empty()) << folder;
        files.insert(files.end(), found.begin(), found.end());
    }

    size_t readable = 0;
    for (const fs::path& file : files) {
        const fuzz::ComponentReading component = fuzz::readWithComponent(file);
        const dicomkit::ObjectSummary fromFile = dicomkit::readObjectSummary(file.native());
        const std::string bytes = readTextFile(file);
        const dicomkit::ObjectSummary fromMemory = dicomkit::readObjectSummary(
            file.native(),
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        std::string notice;
        const bool passes = host::checkExistingFile(file, notice).passed();

        EXPECT_EQ(fuzz::disagreement(fromFile, component), "") << file;
        EXPECT_EQ(fuzz::disagreement(fromMemory, component), "") << file << ", read from memory";
        EXPECT_EQ(passes, component.loaded && !component.sopInstanceUid.empty()) << file;
        readable += component.loaded;
    }
    // Both kinds are there to agree on.
    EXPECT_GT(readable, files.size() / 2);
    EXPECT_LT(readable, files.size());
}

} // namespace
