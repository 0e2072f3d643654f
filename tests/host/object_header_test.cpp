// The header reader dicom-host checks objects with, on files DCMTK writes in
// every encoding it reads, cut short at every byte, and nested up to and
// beyond the component's depth.
#include "dicom_objects.h"
#include "dicomkit/reading_limits.h"
#include "incoming/object_header.h"
#include "temp_dir.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>

namespace {

// A CT object with a referenced-series sequence holding a nested sequence,
// so that items and delimitations stand before the UIDs and pixel data.
void writeNestedObject(const std::filesystem::path& file, const ObjectSpec& spec, E_EncodingType encoding)
{
    writeObject(file, spec);
    DcmFileFormat format;
    ASSERT_TRUE(format.loadFile(file.c_str()).good());
    DcmItem* outer = nullptr;
    // The item number -2 makes DCMTK append a new item to the sequence, creating the sequence
    // first if the data set has none.
    ASSERT_TRUE(format.getDataset()->findOrCreateSequenceItem(DCM_ReferencedImageSequence, outer, -2).good());
    outer->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
    DcmItem* inner = nullptr;
    // The inner sequence goes inside the outer item, so two levels of sequence and item stand
    // before the UIDs.
    ASSERT_TRUE(outer->findOrCreateSequenceItem(DCM_PurposeOfReferenceCodeSequence, inner, -2).good());
    inner->putAndInsertString(DCM_CodeValue, "121311");
    // The row's encoding sets the layout: EET_UndefinedLength writes sequences and items with
    // delimitation items, EET_ExplicitLength writes them with their lengths. A failed assertion in
    // this helper returns from the helper only; the test records the failure and goes on.
    ASSERT_TRUE(format.saveFile(file.c_str(), spec.transferSyntax, encoding).good());
}

// Binary mode keeps every byte as written. If the file cannot be opened, both iterators are at the
// end from the start and the result is empty.
std::vector<char> readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The header read from the file's bytes in memory, which must be what
// reading the file gives.
void expectSameFromMemory(const std::filesystem::path& file, const host::ObjectHeader& fromFile,
                          const std::string& label)
{
    const std::vector<char> bytes = readAll(file);
    // The char bytes are viewed as uint8_t in place, without a copy, to match the span overload.
    const host::ObjectHeader fromMemory = host::readObjectHeader(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Every field is compared, so the test fails if one path refuses where the other reads, or if
    // the two paths word the problem differently. The label names the row or cut length in the
    // message.
    EXPECT_EQ(fromMemory.readable, fromFile.readable) << label;
    EXPECT_EQ(fromMemory.problem, fromFile.problem) << label;
    EXPECT_EQ(fromMemory.empty, fromFile.empty) << label;
    EXPECT_EQ(fromMemory.sopClassUid, fromFile.sopClassUid) << label;
    EXPECT_EQ(fromMemory.sopInstanceUid, fromFile.sopInstanceUid) << label;
}

TEST(ObjectHeaderTest, ReadsTheUidsInEveryEncoding)
{
    struct Row {
        const char* name;
        E_TransferSyntax syntax;
        E_EncodingType encoding;
    };
    // Big endian and deflated are written only with undefined lengths and RLE only with explicit
    // lengths. Both little-endian syntaxes are tried both ways.
    const Row rows[] = {
        {"implicit little endian", EXS_LittleEndianImplicit, EET_ExplicitLength},
        {"implicit, undefined lengths", EXS_LittleEndianImplicit, EET_UndefinedLength},
        {"explicit little endian", EXS_LittleEndianExplicit, EET_ExplicitLength},
        {"explicit, undefined lengths", EXS_LittleEndianExplicit, EET_UndefinedLength},
        {"explicit big endian", EXS_BigEndianExplicit, EET_UndefinedLength},
        {"deflated", EXS_DeflatedLittleEndianExplicit, EET_UndefinedLength},
        {"RLE", EXS_RLELossless, EET_ExplicitLength},
    };
    TempDir dir;
    for (const Row& row : rows) {
        ObjectSpec spec = freshObject();
        spec.transferSyntax = row.syntax;
        // Each row writes a file named after itself, so no row reads a file another row wrote.
        const auto file = dir.path() / (std::string(row.name) + ".dcm");
        writeNestedObject(file, spec, row.encoding);

        const host::ObjectHeader header = host::readObjectHeader(file);

        // The problem text is streamed into the message so a failure shows why the reader refused.
        EXPECT_TRUE(header.readable) << row.name << ": " << header.problem;
        EXPECT_FALSE(header.empty) << row.name;
        EXPECT_EQ(header.sopClassUid, UID_CTImageStorage) << row.name;
        EXPECT_EQ(header.sopInstanceUid, spec.sopUid) << row.name;
        expectSameFromMemory(file, header, row.name);
    }
}

TEST(ObjectHeaderTest, AFileCutShortIsUnreadableOrCarriesNoWrongUid)
{
    TempDir dir;
    for (E_EncodingType encoding : {EET_ExplicitLength, EET_UndefinedLength}) {
        ObjectSpec spec = freshObject();
        const auto whole = dir.path() / "whole.dcm";
        // Both encodings are cut, since the bytes that stand before the UIDs differ between the
        // two.
        writeNestedObject(whole, spec, encoding);
        const std::vector<char> bytes = readAll(whole);
        // A single file is rewritten for each length. The bound is written as length + 512 < size
        // rather than length < size - 512, so the unsigned subtraction cannot wrap, and a file of
        // 512 bytes or less gives no cuts at all. For a 2000-byte file, lengths 0 to 1487 are
        // tried.
        const auto cut = dir.path() / "cut.dcm";
        // Up to the first bytes of pixel data: beyond, nothing is read.
        for (size_t length = 0; length + 512 < bytes.size(); ++length) {
            // The truncating stream is a temporary, so it is closed and flushed at the end of the
            // statement, before the reader opens the file.
            std::ofstream(cut, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<long>(length));
            const host::ObjectHeader header = host::readObjectHeader(cut);
            expectSameFromMemory(cut, header, "cut at " + std::to_string(length));
            // Refusing a cut file is always acceptable; only a cut the reader accepts is checked
            // further.
            if (!header.readable)
                continue;
            // A cut may leave a UID out, but a UID that is read must be the whole right value and
            // never, for example, its first characters cut off mid-value.
            EXPECT_TRUE(header.sopInstanceUid.empty() || header.sopInstanceUid == spec.sopUid) << length;
            EXPECT_TRUE(header.sopClassUid.empty() || header.sopClassUid == UID_CTImageStorage) << length;
        }
    }
}

TEST(ObjectHeaderTest, FollowsSequencesAsDeepAsTheComponentReadsThem)
{
    struct Row {
        int depth;
        E_EncodingType encoding;
        bool readable;
    };
    // The limit is taken from the component's own reading limits, so these rows follow it if it
    // changes.
    const int limit = dicomkit::kMaxSequenceDepth;
    // 17 and 40 lie below the limit; the other four rows straddle it in both encodings. This
    // reader refuses limit + 1 whatever the lengths.
    const Row rows[] = {
        {17, EET_UndefinedLength, true},       {40, EET_ExplicitLength, true},
        {limit, EET_UndefinedLength, true},    {limit, EET_ExplicitLength, true},
        {limit + 1, EET_UndefinedLength, false}, {limit + 1, EET_ExplicitLength, false},
    };
    TempDir dir;
    for (const Row& row : rows) {
        const std::string name = std::to_string(row.depth) + " deep, " +
                                 (row.encoding == EET_UndefinedLength ? "undefined" : "explicit") + " lengths";
        ObjectSpec spec = freshObject();
        const auto file = dir.path() / "deep.dcm";
        writeNestedSequences(file, spec, row.depth, row.encoding);

        const host::ObjectHeader header = host::readObjectHeader(file);

        // On failure, the message includes the problem text to show where the reading stopped.
        EXPECT_EQ(header.readable, row.readable) << name << ": " << header.problem;
        if (row.readable)
            EXPECT_EQ(header.sopInstanceUid, spec.sopUid) << name;
        else
            EXPECT_EQ(header.problem, "sequences nested more than " + std::to_string(limit) + " deep") << name;
        // The deep file is also read from memory, so both paths must stop at the same depth with
        // the same message.
        expectSameFromMemory(file, header, name);
    }
}

} // namespace
