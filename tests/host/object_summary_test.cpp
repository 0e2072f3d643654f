// How dicom-host's object check reads a file (dicomkit/object_summary.h, the
// toolkit component's own reader): files DCMTK writes in every encoding the
// component reads, with and without meta header, cut short at every byte,
// and nested up to and beyond the component's depth; the same from the
// file's bytes in memory.
#include "dicom_objects.h"
#include "dicomkit/object_summary.h"
#include "dicomkit/reading_limits.h"
#include "temp_dir.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

namespace {

// A CT object with a referenced-series sequence holding a nested sequence,
// so that items and delimitations stand before the UIDs and pixel data.
void writeNestedObject(const std::filesystem::path& file, const ObjectSpec& spec, E_EncodingType encoding)
{
    // The plain object is written first and then reloaded, so the two sequences can be added with
    // DCMTK before it is saved again in the row's encoding.
    writeObject(file, spec);
    DcmFileFormat format;
    ASSERT_TRUE(format.loadFile(file.c_str()).good());
    DcmItem* outer = nullptr;
    // -2 appends a new item, creating the sequence if it is absent, so the outer item is always
    // fresh.
    ASSERT_TRUE(format.getDataset()->findOrCreateSequenceItem(DCM_ReferencedImageSequence, outer, -2).good());
    outer->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
    DcmItem* inner = nullptr;
    // Nesting a second sequence inside the outer item puts two levels of items and delimitations
    // before the UIDs.
    ASSERT_TRUE(outer->findOrCreateSequenceItem(DCM_PurposeOfReferenceCodeSequence, inner, -2).good());
    inner->putAndInsertString(DCM_CodeValue, "121311");
    // The encoding chosen here decides whether sequences and items carry lengths or delimitation
    // items. A failed assertion ends only this helper, not the calling test.
    ASSERT_TRUE(format.saveFile(file.c_str(), spec.transferSyntax, encoding).good());
}

// Reads the same bytes the file holds and hands them to the span overload together with the file's
// path.
dicomkit::ObjectSummary fromMemory(const std::filesystem::path& file)
{
    // The bytes are held in a std::string and viewed as uint8_t without a copy; the string must
    // outlive the call, which it does as a local here.
    const std::string bytes = readTextFile(file);
    return dicomkit::readObjectSummary(
        file.native(), std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The summary read from the file's bytes in memory, which must be what
// reading the file gives.
void expectSameFromMemory(const std::filesystem::path& file, const dicomkit::ObjectSummary& fromFile,
                          const std::string& label)
{
    // Six fields are compared, including the meta header's instance UID, so the two paths must
    // agree on what they found in the meta header as well as in the data set.
    const dicomkit::ObjectSummary read = fromMemory(file);
    EXPECT_EQ(read.readable, fromFile.readable) << label;
    EXPECT_EQ(read.problem, fromFile.problem) << label;
    EXPECT_EQ(read.empty, fromFile.empty) << label;
    EXPECT_EQ(read.sopClassUid, fromFile.sopClassUid) << label;
    EXPECT_EQ(read.sopInstanceUid, fromFile.sopInstanceUid) << label;
    EXPECT_EQ(read.metaSopInstanceUid, fromFile.metaSopInstanceUid) << label;
}

TEST(ObjectSummaryTest, ReadsTheUidsInEveryEncodingWithAndWithoutMetaHeader)
{
    struct Row {
        const char* name;
        E_TransferSyntax syntax;
        E_EncodingType encoding;
        bool plain; // the data set alone, without meta header
    };
    // Seven rows carry a meta header and cover the same encodings as the nested object. The three
    // plain rows write the data set alone, in syntaxes that can be told from the bytes without a
    // meta header.
    const Row rows[] = {
        {"implicit little endian", EXS_LittleEndianImplicit, EET_ExplicitLength, false},
        {"implicit, undefined lengths", EXS_LittleEndianImplicit, EET_UndefinedLength, false},
        {"explicit little endian", EXS_LittleEndianExplicit, EET_ExplicitLength, false},
        {"explicit, undefined lengths", EXS_LittleEndianExplicit, EET_UndefinedLength, false},
        {"explicit big endian", EXS_BigEndianExplicit, EET_UndefinedLength, false},
        {"deflated", EXS_DeflatedLittleEndianExplicit, EET_UndefinedLength, false},
        {"RLE", EXS_RLELossless, EET_ExplicitLength, false},
        {"plain implicit little endian", EXS_LittleEndianImplicit, EET_ExplicitLength, true},
        {"plain explicit little endian", EXS_LittleEndianExplicit, EET_ExplicitLength, true},
        {"plain explicit big endian", EXS_BigEndianExplicit, EET_ExplicitLength, true},
    };
    TempDir dir;
    for (const Row& row : rows) {
        ObjectSpec spec = freshObject();
        spec.transferSyntax = row.syntax;
        const auto file = dir.path() / (std::string(row.name) + ".dcm");
        // Plain rows use writePlainDataSet instead of the nested writer, so they hold no
        // sequences.
        if (row.plain)
            writePlainDataSet(file, spec, row.syntax);
        else
            writeNestedObject(file, spec, row.encoding);

        // The path is passed as its native string, the form the component's reader takes.
        const dicomkit::ObjectSummary summary = dicomkit::readObjectSummary(file.native());

        EXPECT_TRUE(summary.readable) << row.name << ": " << summary.problem;
        EXPECT_FALSE(summary.empty) << row.name;
        EXPECT_EQ(summary.sopClassUid, UID_CTImageStorage) << row.name;
        EXPECT_EQ(summary.sopInstanceUid, spec.sopUid) << row.name;
        // A plain data set has no meta header, so its meta UID must stay empty rather than be
        // filled from the data set. With a meta header, it must match the data set's UID.
        EXPECT_EQ(summary.metaSopInstanceUid, row.plain ? "" : spec.sopUid) << row.name;
        expectSameFromMemory(file, summary, row.name);
    }
}

TEST(ObjectSummaryTest, SaysWhyAFileCannotBeReadAndWhenItsDataSetIsEmpty)
{
    TempDir dir;
    // Plain text is used, long enough that the reader has enough bytes to look at before deciding
    // the file is not DICOM.
    writeTextFile(dir.path() / "notes.txt", "not a DICOM file, just text long enough to look at\n");
    // A meta header and nothing after it.
    const ObjectSpec spec = freshObject();
    writeObject(dir.path() / "whole.dcm", spec);
    DcmFileFormat format;
    ASSERT_TRUE(format.loadFile((dir.path() / "whole.dcm").c_str()).good());
    // Clearing the data set keeps the meta header that DCMTK writes on save, so the saved file has
    // a meta header followed by nothing.
    format.getDataset()->clear();
    // Explicit little endian is named here because the cleared data set no longer has the syntax
    // the object was written in.
    ASSERT_TRUE(format.saveFile((dir.path() / "meta-only.dcm").c_str(), EXS_LittleEndianExplicit).good());

    const dicomkit::ObjectSummary text = dicomkit::readObjectSummary((dir.path() / "notes.txt").native());
    EXPECT_FALSE(text.readable);
    EXPECT_EQ(text.problem, "not a DICOM file");
    expectSameFromMemory(dir.path() / "notes.txt", text, "text");

    // No memory comparison follows here, since a missing file has no bytes to read.
    const dicomkit::ObjectSummary missing = dicomkit::readObjectSummary((dir.path() / "missing.dcm").native());
    EXPECT_FALSE(missing.readable);
    EXPECT_EQ(missing.problem, "file not found");

    // A file with only a meta header is readable but empty, with no data-set UID; empty is what
    // tells it apart from a failure.
    const dicomkit::ObjectSummary metaOnly = dicomkit::readObjectSummary((dir.path() / "meta-only.dcm").native());
    EXPECT_TRUE(metaOnly.readable) << metaOnly.problem;
    EXPECT_TRUE(metaOnly.empty);
    EXPECT_EQ(metaOnly.sopInstanceUid, "");
    expectSameFromMemory(dir.path() / "meta-only.dcm", metaOnly, "meta header only");
}

TEST(ObjectSummaryTest, AFileCutShortIsUnreadableOrCarriesNoWrongUid)
{
    TempDir dir;
    // Both encodings are cut, as the bytes before the UIDs differ between them.
    for (E_EncodingType encoding : {EET_ExplicitLength, EET_UndefinedLength}) {
        ObjectSpec spec = freshObject();
        const auto whole = dir.path() / "whole.dcm";
        writeNestedObject(whole, spec, encoding);
        const std::string bytes = readTextFile(whole);
        // The bound length + 512 < size avoids an unsigned size - 512 that would wrap; a file of
        // 512 bytes or less gives no cuts. For a 2000-byte file, lengths 0 to 1487 are tried.
        const auto cut = dir.path() / "cut.dcm";
        // Up to the first bytes of pixel data: beyond, nothing is read.
        for (size_t length = 0; length + 512 < bytes.size(); ++length) {
            // substr copies the first `length` bytes, and writeTextFile replaces the cut file's
            // contents on each pass.
            writeTextFile(cut, bytes.substr(0, length));
            const dicomkit::ObjectSummary summary = dicomkit::readObjectSummary(cut.native());
            expectSameFromMemory(cut, summary, "cut at " + std::to_string(length));
            // Refusing is always acceptable; only a readable cut must be checked for wrong UIDs.
            if (!summary.readable)
                continue;
            // A cut may drop a UID entirely but must never leave a partial value, such as the
            // first characters of the UID.
            EXPECT_TRUE(summary.sopInstanceUid.empty() || summary.sopInstanceUid == spec.sopUid) << length;
            EXPECT_TRUE(summary.sopClassUid.empty() || summary.sopClassUid == UID_CTImageStorage) << length;
        }
    }
}

TEST(ObjectSummaryTest, FollowsSequencesAsDeepAsTheComponentReadsThem)
{
    struct Row {
        int depth;
        E_EncodingType encoding;
        bool readable;
    };
    // The limit comes from the component's reading limits, so the boundary rows follow it. Unlike
    // the header reader, limit + 1 is still readable with explicit lengths.
    const int limit = dicomkit::kMaxSequenceDepth;
    // Sequences and items of undefined length are followed item by item;
    // those of defined length are stepped over by their length, however
    // deep they nest inside.
    const Row rows[] = {
        {17, EET_UndefinedLength, true},         {40, EET_ExplicitLength, true},
        {limit, EET_UndefinedLength, true},      {limit, EET_ExplicitLength, true},
        {limit + 1, EET_UndefinedLength, false}, {limit + 1, EET_ExplicitLength, true},
    };
    TempDir dir;
    for (const Row& row : rows) {
        const std::string name = std::to_string(row.depth) + " deep, " +
                                 (row.encoding == EET_UndefinedLength ? "undefined" : "explicit") + " lengths";
        ObjectSpec spec = freshObject();
        const auto file = dir.path() / "deep.dcm";
        writeNestedSequences(file, spec, row.depth, row.encoding);

        const dicomkit::ObjectSummary summary = dicomkit::readObjectSummary(file.native());

        // The problem text is streamed into the message so an unexpected refusal shows its cause.
        EXPECT_EQ(summary.readable, row.readable) << name << ": " << summary.problem;
        if (row.readable)
            EXPECT_EQ(summary.sopInstanceUid, spec.sopUid) << name;
        else
            EXPECT_EQ(summary.problem, "sequences nested too deeply") << name;
        // The memory path must stop, or step over, at the same depth as the file path.
        expectSameFromMemory(file, summary, name);
    }
}

} // namespace
