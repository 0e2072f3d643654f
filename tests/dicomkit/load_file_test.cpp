// IDicomFileObject::LoadFile and FindElement: every transfer syntax, files
// from another writer, deflated data sets read up to their pixel data and
// their stated lengths checked before anything is allocated for them,
// failures and their descriptions, the file left closed, large values left on
// disk, loading again.
#include "toolkit_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <limits>

#include "dicom_tags.h"
#include "dicom_writer.h"
#include "dicomkit/reading_limits.h"

namespace {

namespace fs = std::filesystem;
using toolkit::ComPtr;
using toolkit::IDicomElement;
using toolkit::IDicomFileObject;

// Fixture for the loader tests. Its helpers write DICOM files with DCMTK into the fixture's
// temporary folder and watch this process through /proc, so these checks run only on Linux.
class LoadFile : public ToolkitTest {
protected:
    // Writes the basic data set in `syntax`. The rows that set `bare` expect no transfer syntax
    // UID back, and `sequences` picks explicit or undefined sequence lengths.
    fs::path writeBasic(const std::string& name, E_TransferSyntax syntax, bool bare = false,
                        E_EncodingType sequences = EET_ExplicitLength)
    {
        DcmFileFormat dicom;
        fillBasicDataSet(*dicom.getDataset());
        const fs::path path = temp_.path() / name;
        writeFile(dicom, path, syntax, bare, sequences);
        return path;
    }

    // Whether this process has a descriptor open on `path`.
    static bool heldOpen(const fs::path& path)
    {
        // Resolved the same way the kernel resolves descriptor links, so relative parts or
        // symlinks in `path` still match.
        const fs::path wanted = fs::weakly_canonical(path);
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            // A descriptor closed between listing and reading gives an error and is skipped rather
            // than failing the search.
            const fs::path target = fs::read_symlink(entry.path(), error);
            if (!error && target == wanted)
                return true;
        }
        return false;
    }

    // The basic data set with a text value (UT) and a bulk value (OB) of 32-bit
    // length, written deflated.
    fs::path writeDeflated(const std::string& name)
    {
        DcmFileFormat dicom;
        DcmDataset& data = *dicom.getDataset();
        fillBasicDataSet(data);
        // UT and OB values carry a 32-bit length in explicit VR, which lets the tests below
        // overwrite those lengths with huge claims.
        EXPECT_TRUE(data.putAndInsertString(DCM_TextValue, "Findings as text").good());
        // Eight bytes, the length the deflated tests later expect back for this element.
        const Uint8 document[] = {'%', 'P', 'D', 'F', '-', '1', '.', '4'};
        EXPECT_TRUE(data.putAndInsertUint8Array(DCM_EncapsulatedDocument, document, sizeof document).good());
        const fs::path path = temp_.path() / name;
        writeFile(dicom, path, EXS_DeflatedLittleEndianExplicit);
        return path;
    }

    // The peak virtual memory of this process so far, in bytes. It counts an
    // allocation whether or not its pages were ever touched.
    static uint64_t peakVirtualMemory()
    {
        std::ifstream status("/proc/self/status");
        std::string key;
        while (status >> key) {
            if (key == "VmPeak:") {
                uint64_t kilobytes = 0;
                status >> kilobytes;
                // The status file states VmPeak in kilobytes.
                return kilobytes * 1024;
            }
            // Drops the rest of a line whose key did not match, so the next read starts on the
            // next key.
            status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        ADD_FAILURE() << "no VmPeak in /proc/self/status";
        return 0;
    }

    // Bytes this process has read through read-like system calls so far.
    static uint64_t bytesRead()
    {
        std::ifstream io("/proc/self/io");
        std::string key;
        uint64_t value = 0;
        // The file is read as key and number pairs. rchar counts bytes asked for through read
        // calls, whether served from cache or not, so it measures what the loader requested rather
        // than disk traffic.
        while (io >> key >> value)
            if (key == "rchar:")
                return value;
        return 0;
    }
};

// Every row writes a new file and loads it, then asks the same values of it, so the rows differ
// only in how the bytes are laid out.
TEST_F(LoadFile, ReadsEveryTransferSyntaxWithAndWithoutMetaHeader)
{
    struct Row {
        const char* name;
        E_TransferSyntax syntax;
        bool bare;
        E_EncodingType sequences;
        std::wstring transferSyntax;
    };
    // Each of the three uncompressed syntaxes and deflate, the three uncompressed ones again with
    // undefined-length sequences, and three bare files with no meta header, whose transfer syntax
    // UID reads "<absent>".
    const Row rows[] = {
        {"implicit little endian", EXS_LittleEndianImplicit, false, EET_ExplicitLength, L"1.2.840.10008.1.2"},
        {"explicit little endian", EXS_LittleEndianExplicit, false, EET_ExplicitLength, L"1.2.840.10008.1.2.1"},
        {"explicit big endian", EXS_BigEndianExplicit, false, EET_ExplicitLength, L"1.2.840.10008.1.2.2"},
        {"deflated", EXS_DeflatedLittleEndianExplicit, false, EET_ExplicitLength, L"1.2.840.10008.1.2.1.99"},
        {"implicit, undefined-length sequences", EXS_LittleEndianImplicit, false, EET_UndefinedLength,
         L"1.2.840.10008.1.2"},
        {"explicit, undefined-length sequences", EXS_LittleEndianExplicit, false, EET_UndefinedLength,
         L"1.2.840.10008.1.2.1"},
        {"big endian, undefined-length sequences", EXS_BigEndianExplicit, false, EET_UndefinedLength,
         L"1.2.840.10008.1.2.2"},
        {"bare implicit little endian", EXS_LittleEndianImplicit, true, EET_UndefinedLength, L"<absent>"},
        {"bare explicit little endian", EXS_LittleEndianExplicit, true, EET_ExplicitLength, L"<absent>"},
        {"bare explicit big endian", EXS_BigEndianExplicit, true, EET_UndefinedLength, L"<absent>"},
    };
    // Each row writes its own file, syntax-0.dcm upward.
    int index = 0;
    for (const Row& row : rows) {
        const fs::path path = writeBasic("syntax-" + std::to_string(index++) + ".dcm", row.syntax, row.bare,
                                         row.sequences);
        auto file = loaded(path);
        ASSERT_TRUE(file) << row.name;
        EXPECT_EQ(text(file.get(), tags::kTransferSyntaxUID), row.transferSyntax) << row.name;
        EXPECT_EQ(text(file.get(), tags::kPatientName), widenAscii(kPatientName)) << row.name;
        EXPECT_EQ(text(file.get(), tags::kSOPInstanceUID), widenAscii(kSopInstanceUid)) << row.name;
        EXPECT_EQ(text(file.get(), tags::kStudyInstanceUID), widenAscii(kStudyInstanceUid)) << row.name;
        EXPECT_EQ(text(file.get(), tags::kRows), std::to_wstring(kRows)) << row.name;
        // Only a nonzero length is asked of the sequence, since its encoded length differs with
        // syntax and sequence encoding.
        EXPECT_GT(valueLength(file.get(), tags::kReferencedImageSequence), 0u) << row.name;
        // Rows times columns times two: the basic data set's pixel data holds two bytes per pixel
        // in every syntax.
        EXPECT_EQ(valueLength(file.get(), tags::kPixelData), kRows * kColumns * 2) << row.name;
        EXPECT_FALSE(element(file.get(), 0x00100020)) << row.name << ": absent element";
    }
}

TEST_F(LoadFile, EncapsulatedPixelDataHasTheLengthOfItsItems)
{
    const fs::path path = temp_.path() / "encapsulated.dcm";
    // Two fragments of 6 and 10 bytes behind an offset table.
    writeEncapsulated(path, {std::string(6, 'a'), std::string(10, 'b')});
    auto file = loaded(path);
    EXPECT_EQ(text(file.get(), tags::kTransferSyntaxUID), L"1.2.840.10008.1.2.4.50");
    EXPECT_EQ(text(file.get(), tags::kPatientName), widenAscii(kPatientName));
    // Offset table item, two fragments: three 8-byte item headers plus 16 bytes.
    EXPECT_EQ(valueLength(file.get(), tags::kPixelData), 3u * 8 + 6 + 10);
}

TEST_F(LoadFile, ReadsADeflatedDataSetUpToItsPixelData)
{
    // DeflatedParts holds the meta header and the inflated data set, so bytes added to dataSet are
    // compressed again by joinDeflated.
    DeflatedParts parts = splitDeflated(readBytes(writeDeflated("written.dcm")));
    // After the pixel data, an element stating more bytes than follow: the
    // reader stops before it.
    parts.dataSet += std::string("\xE1\x7F\x10\x00OB\0\0\xF0\xFF\xFF\xFF", 12) + "short";
    const fs::path path = temp_.path() / "deflated.dcm";
    writeBytes(path, joinDeflated(parts));

    auto file = loaded(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(text(file.get(), tags::kTransferSyntaxUID), L"1.2.840.10008.1.2.1.99");
    EXPECT_EQ(text(file.get(), tags::kPatientName), widenAscii(kPatientName));
    EXPECT_EQ(text(file.get(), tags::kStudyInstanceUID), widenAscii(kStudyInstanceUid));
    EXPECT_EQ(text(file.get(), tags::kTextValue), L"Findings as text");
    EXPECT_EQ(text(file.get(), tags::kRows), std::to_wstring(kRows));
    EXPECT_EQ(valueLength(file.get(), tags::kEncapsulatedDocument), 8u);
    EXPECT_GT(valueLength(file.get(), tags::kReferencedImageSequence), 0u);
    EXPECT_EQ(valueLength(file.get(), tags::kPixelData), kRows * kColumns * 2);
    // Reported as absent rather than as an error: loading succeeded and only the trailing element
    // is missing.
    EXPECT_FALSE(element(file.get(), 0x7FE10010)) << "an element after the pixel data";
}

TEST_F(LoadFile, DeflatedLengthsBeyondTheDataSetAreRefusedWithoutBeingAllocated)
{
    // A length close to 4 GiB; allocating it would show as growth far above the 64 MiB allowed
    // below.
    constexpr uint32_t kClaimed = 0xFFFFFFF0;
    const DeflatedParts written = splitDeflated(readBytes(writeDeflated("written.dcm")));
    const auto claiming = [&](const DcmTagKey& tag, const char* vr) {
        // Each call copies the untouched parts, so every row changes one length of the original
        // and no row sees another's change.
        return [&written, tag, vr] {
            DeflatedParts parts = written;
            setLongLength(parts.dataSet, tag, vr, kClaimed);
            return joinDeflated(parts);
        };
    };
    struct Row {
        const char* name;
        std::function<std::string()> make;  // the file's bytes
        std::wstring prefix;                // the description is prefix + path (+ suffix)
        std::wstring suffix = L"";
    };
    const Row rows[] = {
        {"text value", claiming(DCM_TextValue, "UT"), L"truncated DICOM file: "},
        {"bulk value", claiming(DCM_EncapsulatedDocument, "OB"), L"truncated DICOM file: "},
        {"sequence", claiming(DCM_ReferencedImageSequence, "SQ"), L"truncated DICOM file: "},
        {"pixel data", claiming(DCM_PixelData, "OW"), L"truncated DICOM file: "},
        {"compressed data cut short",
         [&] {
             const std::string whole = joinDeflated(written);
             // Keeps the whole meta header plus half of what follows. For a 200-byte header in a
             // 1200-byte file, 200 + 500 = 700 bytes stay.
             return whole.substr(0, written.meta.size() + (whole.size() - written.meta.size()) / 2);
         },
         L"truncated DICOM file: "},
        {"more to inflate than the component does",
         [&] {
             DcmFileFormat dicom;
             fillBasicDataSet(*dicom.getDataset());
             // 65 MiB of one repeated byte: the file stays small once deflated, yet inflates past
             // the 64 MB the expected description names.
             const std::vector<Uint8> pixels(65ul * 1024 * 1024, 0x5A);
             EXPECT_TRUE(dicom.getDataset()
                             ->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size())
                             .good());
             // Written under its own name in temp_, then read back as the row's bytes; the loop
             // later writes these bytes to the row's path.
             writeFile(dicom, temp_.path() / "large.dcm", EXS_DeflatedLittleEndianExplicit);
             return readBytes(temp_.path() / "large.dcm");
         },
         L"cannot read ", L": deflated data set larger than the 64 MB the component inflates"},
    };
    // One object serves every row, so each failure is also checked on an object whose previous
    // load failed.
    auto object = createFileObject();
    int index = 0;
    for (const Row& row : rows) {
        const fs::path path = temp_.path() / ("claiming-" + std::to_string(index++) + ".dcm");
        writeBytes(path, row.make());
        // VmPeak never falls, so the difference measures only how far loading pushed the peak up.
        const uint64_t peakBefore = peakVirtualMemory();
        const HRESULT hr = load(object.get(), path.string());
        // 64u << 20 is 64 MiB, far below the claimed 0xFFFFFFF0 bytes.
        EXPECT_LT(peakVirtualMemory() - peakBefore, 64u << 20) << row.name << ": memory asked for while loading";
        EXPECT_EQ(hr, E_FAIL) << row.name;
        // The error object set for IID_IDicomFileObject must name the path and the reason in
        // exactly this form.
        EXPECT_EQ(failureDescription(hr, object.get(), toolkit::IID_IDicomFileObject),
                  row.prefix + widenAscii(path.string()) + row.suffix)
            << row.name;
    }
}

TEST_F(LoadFile, ReadsFilesFromAnotherWriter)
{
    struct Row {
        const char* file;
        std::wstring transferSyntax;
        std::wstring patientName;
        std::wstring rows;
        ULONG pixelDataLength;
    };
    // Files written by another toolkit in several syntaxes, each with the values it is expected to
    // give. The last lacks the transfer syntax in its meta header and yields "<absent>" for each
    // text asked of it.
    const Row rows[] = {
        {"CT_small.dcm", L"1.2.840.10008.1.2.1", L"CompressedSamples^CT1", L"128", 32768},
        {"MR_small_implicit.dcm", L"1.2.840.10008.1.2", L"CompressedSamples^MR1", L"64", 8192},
        {"MR_small_bigendian.dcm", L"1.2.840.10008.1.2.2", L"CompressedSamples^MR1", L"64", 8192},
        {"image_dfl.dcm", L"1.2.840.10008.1.2.1.99", L"^^^^", L"512", 262144},
        {"JPEG2000.dcm", L"1.2.840.10008.1.2.4.91", L"CompressedSamples^NM1", L"1024", 266},
        {"JPEG2000-embedded-sequence-delimiter.dcm", L"1.2.840.10008.1.2.4.91", L"CompressedSamples^NM1", L"1024",
         266},
        {"MR_small_RLE.dcm", L"1.2.840.10008.1.2.5", L"CompressedSamples^MR1", L"64", 6128},
        {"meta_missing_tsyntax.dcm", L"<absent>", L"<absent>", L"<absent>", 2},
    };
    for (const Row& row : rows) {
        // Each file comes from the other writer's test data and is loaded afresh.
        auto file = loaded(pydicomFile("test_files/" + std::string(row.file)));
        EXPECT_EQ(text(file.get(), tags::kTransferSyntaxUID), row.transferSyntax) << row.file;
        EXPECT_EQ(text(file.get(), tags::kPatientName), row.patientName) << row.file;
        EXPECT_EQ(text(file.get(), tags::kRows), row.rows) << row.file;
        EXPECT_EQ(valueLength(file.get(), tags::kPixelData), row.pixelDataLength) << row.file;
    }
    // Bare files, one per byte order, are checked only for their SOP Instance UID.
    for (const char* bare : {"ExplVR_BigEndNoMeta.dcm", "ExplVR_LitEndNoMeta.dcm"}) {
        auto file = loaded(pydicomFile("test_files/" + std::string(bare)));
        EXPECT_EQ(text(file.get(), tags::kSOPInstanceUID), L"1.2.333.4444.5.6.7.8") << bare;
    }
}

TEST_F(LoadFile, FailuresNameTheFileAndSayWhatWentWrong)
{
    const fs::path basic = writeBasic("basic.dcm", EXS_LittleEndianExplicit);
    const std::string bytes = readBytes(basic);
    struct Row {
        const char* name;
        std::function<std::string()> make;  // writes what is needed, answers the path to load
        HRESULT code;
        std::wstring prefix;                // the description is prefix + path (+ suffix)
        std::wstring suffix = L"";
    };
    // Writes `content` under `name` in the temporary folder and answers the path to load.
    const auto file = [&](const std::string& name, const std::string& content) {
        writeBytes(temp_.path() / name, content);
        return (temp_.path() / name).string();
    };
    // Only the missing file and the missing folder answer the Win32 not-found code; every other
    // failure answers E_FAIL. Each description is a prefix, then the path as given, then sometimes
    // a suffix.
    const Row rows[] = {
        {"missing file", [&] { return (temp_.path() / "missing.dcm").string(); },
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"file not found: "},
        {"missing folder, Windows form", [&] { return temp_.windowsPath("no-such-folder/x.dcm"); },
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"file not found: "},
        {"text", [&] { return file("notes.txt", "This is not DICOM, just some text long enough to look at."); },
         E_FAIL, L"not a DICOM file: "},
        {"empty", [&] { return file("empty.dcm", ""); }, E_FAIL, L"not a DICOM file: "},
        {"garbage from another writer", [&] { return pydicomFile("test_files/no_meta.dcm").string(); }, E_FAIL,
         L"not a DICOM file: "},
        {"cut inside the meta header", [&] { return file("cut-meta.dcm", bytes.substr(0, 150)); }, E_FAIL,
         L"truncated DICOM file: "},
        {"cut inside an element header", [&] { return file("cut-header.dcm", bytes.substr(0, bytes.size() - 52)); },
         E_FAIL, L"truncated DICOM file: "},
        {"cut inside the pixel data", [&] { return file("cut-pixels.dcm", bytes.substr(0, bytes.size() - 10)); },
         E_FAIL, L"truncated DICOM file: "},
        {"truncated pixel data from another writer",
         [&] { return pydicomFile("test_files/MR_truncated.dcm").string(); }, E_FAIL, L"truncated DICOM file: "},
        {"truncated sequence from another writer",
         [&] { return pydicomFile("test_files/rtplan_truncated.dcm").string(); }, E_FAIL,
         L"truncated DICOM file: "},
        {"a folder", [&] { return temp_.path().string(); }, E_FAIL, L"cannot read ", L": it is a folder"},
        {"a FIFO",
         [&] {
             const fs::path fifo = temp_.path() / "fifo";
             // A FIFO with no writer, which the loader must report as not a regular file.
             if (::mkfifo(fifo.c_str(), 0600) != 0)
                 ADD_FAILURE() << "mkfifo";
             return fifo.string();
         },
         E_FAIL, L"cannot read ", L": not a regular file"},
    };
    auto object = createFileObject();
    for (const Row& row : rows) {
        const std::string path = row.make();
        const HRESULT hr = load(object.get(), path);
        EXPECT_EQ(hr, row.code) << row.name;
        EXPECT_EQ(failureDescription(hr, object.get(), toolkit::IID_IDicomFileObject),
                  row.prefix + widenAscii(path) + row.suffix)
            << row.name;
        // After any failed load no file counts as loaded, and FindElement answers E_UNEXPECTED
        // rather than a stale element.
        ComPtr<IDicomElement> none;
        EXPECT_EQ(object->FindElement(tags::kPatientName, none.receive()), E_UNEXPECTED) << row.name << ": no file loaded";
    }
}

// DCMTK's parser throws std::out_of_range on this file (a directory record
// whose type value it cannot check), found by fuzzing. The load fails like
// any other malformed file, with no exception leaving the component, and the
// object loads the next file.
TEST_F(LoadFile, AFileDcmtkThrowsOnFailsLikeAnyMalformedFile)
{
    // DSP_FUZZ_REGRESSIONS is a folder given to the build; the file under it is the one described
    // above.
    const std::string path = (fs::path(DSP_FUZZ_REGRESSIONS) / "load_and_name/directory-record-dcmtk-throws-on.dcm");
    auto object = createFileObject();
    const HRESULT hr = load(object.get(), path);
    EXPECT_EQ(hr, E_FAIL);
    const std::wstring description = failureDescription(hr, object.get(), toolkit::IID_IDicomFileObject);
    // Only the start of the description is fixed; the reason after the colon is left open.
    EXPECT_TRUE(description.starts_with(L"cannot read " + widenAscii(path) + L": ")) << description;
    ComPtr<IDicomElement> none;
    EXPECT_EQ(object->FindElement(tags::kPatientName, none.receive()), E_UNEXPECTED);

    // The same object then loads a good file and finds its elements, so the failed load left it
    // usable.
    EXPECT_EQ(load(object.get(), writeBasic("basic.dcm", EXS_LittleEndianExplicit).string()), S_OK);
    ComPtr<IDicomElement> name;
    EXPECT_EQ(object->FindElement(tags::kPatientName, name.receive()), S_OK);
    EXPECT_NE(name.get(), nullptr);
}

// A bare data set: SOP Class and SOP Instance UID, then `depth` sequences of
// undefined length nested in one another (each in the one item of the one
// above), then Patient ID "PID1"; in explicit VR little endian, which the
// component's own reader reads, or implicit VR big endian, which it leaves
// to DCMTK.
std::string nestedDataSet(int depth, bool implicitBigEndian)
{
    // Writes `value` in `bytes` bytes in the chosen order: number(0x1234, 2) gives 34 12 in little
    // endian and 12 34 in big endian.
    auto number = [&](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            const int shift = implicitBigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            out.push_back(static_cast<char>(value >> shift & 0xFF));
        }
        return out;
    };
    // Group then element, two bytes each, each in the chosen byte order.
    auto tag = [&](uint32_t value) { return number(value >> 16, 2) + number(value & 0xFFFF, 2); };
    auto text = [&](uint32_t t, const char* vr, const std::string& value) {
        const auto length = static_cast<uint32_t>(value.size());
        // Implicit VR writes a 4-byte length with no VR. Explicit VR writes the VR and a 2-byte
        // length, which fits the short VRs used here.
        return tag(t) + (implicitBigEndian ? number(length, 4) : vr + number(length, 2)) + value;
    };
    // An undefined-length sequence header. In explicit VR the SQ is followed by two zero bytes
    // before its 4-byte length.
    const std::string sequence = implicitBigEndian ? tag(0x00081140) + number(0xFFFFFFFF, 4)
                                                   : tag(0x00081140) + "SQ" + std::string(2, '\0') +
                                                         number(0xFFFFFFFF, 4);
    const std::string item = tag(0xFFFEE000) + number(0xFFFFFFFF, 4);
    // Every level is closed by an item delimiter and then a sequence delimiter, each with zero
    // length. All levels are opened before any is closed, so the nesting is `depth` deep.
    const std::string ends = tag(0xFFFEE00D) + number(0, 4) + tag(0xFFFEE0DD) + number(0, 4);
    // The UID has 25 characters; the null makes the value 26 bytes, an even length.
    std::string bytes = text(0x00080016, "UI", std::string("1.2.840.10008.5.1.4.1.1.2") + '\0') +
                        text(tags::kSOPInstanceUID, "UI", kSopInstanceUid);
    bytes.reserve(bytes.size() + static_cast<size_t>(depth) * 32 + 16);
    for (int level = 0; level < depth; ++level)
        bytes += sequence + item;
    for (int level = 0; level < depth; ++level)
        bytes += ends;
    // Patient ID lies after every delimiter, so reading it shows the reader came back out of all
    // levels.
    return bytes + text(tags::kPatientID, "LO", "PID1");
}

// Sequences nest as deep as reading_limits.h allows and no deeper, whichever
// reader reads them; nesting deep enough to run DCMTK's recursive parser off
// the stack is refused the same way, and the load ends.
TEST_F(LoadFile, SequencesNestedTooDeeplyAreRefusedByEitherReader)
{
    const int limit = dicomkit::kMaxSequenceDepth;
    // Each reader is tried at the limit, where the file loads, then one level past it and at
    // 20000, where both readers refuse with the same description.
    const struct {
        int depth;
        bool implicitBigEndian;
        bool loads;
    } rows[] = {
        {limit, false, true},   {limit + 1, false, false}, {20000, false, false},
        {limit, true, true},    {limit + 1, true, false},  {20000, true, false},
    };
    auto object = createFileObject();
    for (const auto& row : rows) {
        const std::string name = std::to_string(row.depth) + " deep, " +
                                 (row.implicitBigEndian ? "implicit VR big endian" : "explicit VR little endian");
        // The same path and object serve every row, so each load replaces the previous file.
        const fs::path path = temp_.path() / "nested.dcm";
        writeBytes(path, nestedDataSet(row.depth, row.implicitBigEndian));

        const HRESULT hr = load(object.get(), path.string());

        if (row.loads) {
            EXPECT_EQ(hr, S_OK) << name << ": " << failureDescription(hr, object.get(), toolkit::IID_IDicomFileObject);
            EXPECT_EQ(text(object.get(), tags::kPatientID), L"PID1") << name;
        } else {
            // Refusals answer E_FAIL whichever reader met the depth.
            EXPECT_EQ(hr, E_FAIL) << name;
            EXPECT_EQ(failureDescription(hr, object.get(), toolkit::IID_IDicomFileObject),
                      L"cannot read " + widenAscii(path.string()) + L": sequences nested too deeply")
                << name;
        }
    }
}

TEST_F(LoadFile, TakesWindowsFormPathsAndLeavesTheFileClosed)
{
    const fs::path path = writeBasic("closed.dcm", EXS_LittleEndianExplicit);
    const fs::path truncated = temp_.path() / "truncated.dcm";
    const std::string bytes = readBytes(path);
    writeBytes(truncated, bytes.substr(0, bytes.size() - 10));
    auto file = createFileObject();
    // Backslash paths are taken on this platform too, first for a truncated file and then for a
    // good one.
    EXPECT_EQ(load(file.get(), toWindowsPath(truncated.string())), E_FAIL);
    // A failed load must close the file too, not only a successful one.
    EXPECT_FALSE(heldOpen(truncated)) << "after a failed load";
    ASSERT_EQ(load(file.get(), toWindowsPath(path.string())), S_OK);
    EXPECT_FALSE(heldOpen(path)) << "after a load";

    // Everything the elements answer was read during LoadFile.
    fs::remove(path);
    EXPECT_EQ(text(file.get(), tags::kPatientName), widenAscii(kPatientName));
    EXPECT_EQ(valueLength(file.get(), tags::kPixelData), kRows * kColumns * 2);
}

TEST_F(LoadFile, ValuesComeBackWhereverTheyLieInALongHeader)
{
    // Values read with the start of the file, then a bulk value the reader
    // steps over without reading, then values after that gap, one of them
    // longer than one read of the file.
    std::string longText(40000, ' ');
    // The letters cycle from a to z, so a value assembled from misplaced bytes would not compare
    // equal.
    for (size_t i = 0; i < longText.size(); ++i)
        longText[i] = static_cast<char>('a' + i % 26);
    // A 100000-byte bulk value forms the gap between the early values and the late ones.
    const std::vector<Uint8> document(100000, 0x25);
    struct Row {
        const char* name;
        E_TransferSyntax syntax;
    };
    const Row rows[] = {
        {"implicit little endian", EXS_LittleEndianImplicit},
        {"explicit little endian", EXS_LittleEndianExplicit},
        {"explicit big endian", EXS_BigEndianExplicit},
        {"deflated", EXS_DeflatedLittleEndianExplicit},
    };
    // Each syntax gets the same values, so byte order and deflation are all that change between
    // rows.
    for (const Row& row : rows) {
        DcmFileFormat dicom;
        DcmDataset& data = *dicom.getDataset();
        fillBasicDataSet(data);
        ASSERT_TRUE(data.putAndInsertUint8Array(DCM_EncapsulatedDocument, document.data(), document.size()).good());
        ASSERT_TRUE(data.putAndInsertString(DCM_ContentLabel, "AFTER_THE_GAP").good());
        ASSERT_TRUE(data.putAndInsertUint16(DCM_NumberOfSlices, 7).good());
        // The 40000-character text is the value longer than one read of the file.
        ASSERT_TRUE(data.putAndInsertString(DCM_RETIRED_InterpretationDiagnosisDescription, longText.c_str()).good());
        const fs::path path = temp_.path() / (std::string(row.name) + ".dcm");
        writeFile(dicom, path, row.syntax);

        auto file = loaded(path);
        ASSERT_TRUE(file) << row.name;
        EXPECT_EQ(text(file.get(), tags::kPatientName), widenAscii(kPatientName)) << row.name;
        EXPECT_EQ(text(file.get(), tags::kSOPInstanceUID), widenAscii(kSopInstanceUid)) << row.name;
        EXPECT_EQ(text(file.get(), tags::kRows), std::to_wstring(kRows)) << row.name;
        EXPECT_EQ(valueLength(file.get(), tags::kEncapsulatedDocument), document.size()) << row.name;
        EXPECT_EQ(text(file.get(), tags::kContentLabel), L"AFTER_THE_GAP") << row.name;
        EXPECT_EQ(text(file.get(), tags::kNumberOfSlices), L"7") << row.name;
        EXPECT_EQ(text(file.get(), tags::kInterpretationDiagnosisDescription), widenAscii(longText)) << row.name;
        EXPECT_EQ(valueLength(file.get(), tags::kPixelData), kRows * kColumns * 2) << row.name;
    }
}

TEST_F(LoadFile, LeavesLargePixelDataOnDisk)
{
    // 20 MiB of pixel data against a read budget of 256 KiB: reading the pixels would exceed the
    // budget about eighty times over.
    constexpr unsigned long kPixelBytes = 20ul * 1024 * 1024;
    DcmFileFormat dicom;
    DcmDataset& data = *dicom.getDataset();
    fillBasicDataSet(data);
    std::vector<Uint8> pixels(kPixelBytes, 0x5A);
    ASSERT_TRUE(data.putAndInsertUint8Array(DCM_PixelData, pixels.data(), kPixelBytes).good());
    const fs::path path = temp_.path() / "big.dcm";
    writeFile(dicom, path, EXS_LittleEndianExplicit);

    auto file = createFileObject();
    // rchar is taken before and after, so the difference counts only what LoadFile read.
    const uint64_t before = bytesRead();
    ASSERT_EQ(load(file.get(), path.string()), S_OK);
    const uint64_t read = bytesRead() - before;
    EXPECT_LT(read, 256u * 1024) << "LoadFile read the pixel data";
    EXPECT_EQ(valueLength(file.get(), tags::kPixelData), kPixelBytes);
    EXPECT_EQ(text(file.get(), tags::kPatientName), widenAscii(kPatientName));
}

TEST_F(LoadFile, LoadingAgainReplacesTheDataButNotThatOfEarlierElements)
{
    DcmFileFormat first;
    fillBasicDataSet(*first.getDataset());
    writeFile(first, temp_.path() / "first.dcm", EXS_LittleEndianExplicit);
    DcmFileFormat second;
    fillBasicDataSet(*second.getDataset());
    // The second file differs in patient name, lacks the Study Instance UID and uses another
    // syntax, so stale data from the first file would show.
    second.getDataset()->putAndInsertString(DCM_PatientName, "Roe^Richard");
    second.getDataset()->findAndDeleteElement(DCM_StudyInstanceUID);
    writeFile(second, temp_.path() / "second.dcm", EXS_LittleEndianImplicit);

    auto file = loaded(temp_.path() / "first.dcm");
    // Held across the reload: an element fetched earlier keeps the value it had, while new lookups
    // see the second file.
    ComPtr<IDicomElement> early = element(file.get(), tags::kPatientName);
    ASSERT_EQ(load(file.get(), (temp_.path() / "second.dcm").string()), S_OK);
    EXPECT_EQ(text(file.get(), tags::kPatientName), L"Roe^Richard");
    EXPECT_FALSE(element(file.get(), tags::kStudyInstanceUID)) << "left over from the first file";
    // The value is read through bstrVal, so the element's value comes back as text.
    Variant earlyValue;
    ASSERT_EQ(early->GetValue(&earlyValue), S_OK);
    EXPECT_EQ(std::wstring(earlyValue.bstrVal), widenAscii(kPatientName));

    // A failed load leaves no file loaded, rather than the previous one.
    EXPECT_EQ(load(file.get(), (temp_.path() / "missing.dcm").string()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ComPtr<IDicomElement> none;
    EXPECT_EQ(file->FindElement(tags::kPatientName, none.receive()), E_UNEXPECTED);
}

} // namespace
