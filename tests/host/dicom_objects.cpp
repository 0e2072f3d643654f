/*
 * Builds a small 16-bit monochrome CT image with 16 columns from an ObjectSpec and writes it as a
 * DICOM file, throwing std::runtime_error on any failure. The variant writers first write and
 * reload that object through loadObject. They then add nested sequences, drop the meta header, or
 * patch an element's VR in the raw bytes. dataSetBytes and readAttribute read files back, so tests
 * can compare stored bytes and attributes with what was sent.
 */
#include "dicom_objects.h"

#include "temp_dir.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

std::string freshUid()
{
    // dcmGenerateUniqueIdentifier fills this buffer, and the return copies it into a std::string.
    char uid[100];
    return dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
}

ObjectSpec freshObject()
{
    ObjectSpec spec;
    spec.studyUid = freshUid();
    spec.seriesUid = freshUid();
    spec.sopUid = freshUid();
    return spec;
}

void writeObject(const std::filesystem::path& file, const ObjectSpec& spec)
{
    // RLE codecs are registered once per process, even with concurrent callers, so encapsulated
    // RLE syntaxes can be encoded.
    static std::once_flag codecs;
    std::call_once(codecs, [] { DcmRLEEncoderRegistration::registerCodecs(); });

    DcmFileFormat format;
    DcmDataset* data = format.getDataset();
    const unsigned short columns = 16;
    // rows × 16 samples; for the default 16 rows that is 256 values, or 512 bytes. Sample i holds
    // i*7 truncated to 16 bits.
    std::vector<Uint16> pixels(static_cast<size_t>(spec.rows) * columns);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<Uint16>(i * 7);

    // The && chain stops at the first failed insert.
    bool ok = data->putAndInsertString(DCM_SOPClassUID, spec.sopClassUid.c_str()).good() &&
              data->putAndInsertString(DCM_SOPInstanceUID, spec.sopUid.c_str()).good() &&
              data->putAndInsertString(DCM_StudyInstanceUID, spec.studyUid.c_str()).good() &&
              data->putAndInsertString(DCM_SeriesInstanceUID, spec.seriesUid.c_str()).good() &&
              data->putAndInsertString(DCM_PatientID, spec.patientId.c_str()).good() &&
              data->putAndInsertString(DCM_PatientName, "Host^Test").good() &&
              data->putAndInsertString(DCM_Modality, "CT").good() &&
              data->putAndInsertUint16(DCM_SamplesPerPixel, 1).good() &&
              data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2").good() &&
              data->putAndInsertUint16(DCM_Rows, spec.rows).good() &&
              data->putAndInsertUint16(DCM_Columns, columns).good() &&
              data->putAndInsertUint16(DCM_BitsAllocated, 16).good() &&
              data->putAndInsertUint16(DCM_BitsStored, 16).good() &&
              data->putAndInsertUint16(DCM_HighBit, 15).good() &&
              data->putAndInsertUint16(DCM_PixelRepresentation, 0).good() &&
              data->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()))
                  .good();
    if (!ok)
        throw std::runtime_error("cannot build the test object");
    // Only encapsulated syntaxes need the pixel data re-encoded beforehand; native ones are
    // written directly by saveFile.
    if (DcmXfer(spec.transferSyntax).isEncapsulated() &&
        data->chooseRepresentation(spec.transferSyntax, nullptr).bad())
        throw std::runtime_error("cannot encode the test object");
    OFCondition cond = format.saveFile(file.c_str(), spec.transferSyntax);
    if (cond.bad())
        throw std::runtime_error("cannot write " + file.string() + ": " + cond.text());
}

namespace {

// Writes the object and reads it back into `format`, for a test to change.
void loadObject(const std::filesystem::path& file, const ObjectSpec& spec, DcmFileFormat& format)
{
    writeObject(file, spec);
    // Reloading gives the caller a fully parsed copy of what is on disk to edit.
    if (format.loadFile(file.c_str()).bad())
        throw std::runtime_error("cannot read " + file.string());
}

} // namespace

void writeNestedSequences(const std::filesystem::path& file, const ObjectSpec& spec, int depth,
                          E_EncodingType encoding)
{
    DcmFileFormat format;
    loadObject(file, spec, format);
    DcmItem* item = format.getDataset();
    // Each pass replaces `item` with the new child item, so depth 2 gives data set → sequence →
    // item → sequence → item. Depth 0 only rewrites the file in explicit VR little endian.
    for (int level = 0; level < depth; ++level)
        if (item->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).bad())
            throw std::runtime_error("cannot nest sequences");
    OFCondition cond = format.saveFile(file.c_str(), EXS_LittleEndianExplicit, encoding);
    if (cond.bad())
        throw std::runtime_error("cannot write " + file.string() + ": " + cond.text());
}

void writePlainDataSet(const std::filesystem::path& file, const ObjectSpec& spec, E_TransferSyntax syntax,
                       bool withSopInstanceUid)
{
    DcmFileFormat format;
    loadObject(file, spec, format);
    if (!withSopInstanceUid)
        format.getDataset()->findAndDeleteElement(DCM_SOPInstanceUID);
    // Saving the data set instead of the file format leaves out the preamble and meta header.
    OFCondition cond = format.getDataset()->saveFile(file.c_str(), syntax);
    if (cond.bad())
        throw std::runtime_error("cannot write " + file.string() + ": " + cond.text());
}

void writeWithUnknownVr(const std::filesystem::path& file, const ObjectSpec& spec)
{
    DcmFileFormat format;
    loadObject(file, spec, format);
    // Written as OB, whose header has the same shape, then renamed.
    const Uint8 value[4] = {1, 2, 3, 4};
    DcmDataset* data = format.getDataset();
    // The private creator (0009,0010) reserves the block that (0009,1001) belongs to.
    if (data->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "HOST TEST").bad() ||
        data->putAndInsertUint8Array(DcmTag(0x0009, 0x1001, EVR_OB), value, sizeof value).bad() ||
        format.saveFile(file.c_str(), EXS_LittleEndianExplicit).bad())
        throw std::runtime_error("cannot write " + file.string());
    std::string bytes = readTextFile(file);
    // Tag (0009,1001) in little endian, the VR "OB" and its two reserved zero bytes, as explicit
    // VR writes them.
    const std::string header("\x09\x00\x01\x10OB\0\0", 8);
    const size_t at = bytes.find(header);
    if (at == std::string::npos)
        throw std::runtime_error("no OB element in " + file.string());
    // Only the two VR characters after the 4 tag bytes change, so every length in the file stays
    // valid.
    bytes.replace(at + 4, 2, "ZZ");
    writeTextFile(file, bytes);
}

std::vector<char> dataSetBytes(const std::filesystem::path& file)
{
    const std::string bytes = readTextFile(file);
    size_t start = 0;
    if (bytes.size() >= 144 && bytes.compare(128, 4, "DICM") == 0) {
        // (0002,0000) UL, its value at 140.
        const auto byte = [&bytes](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(bytes[at])); };
        // Start is 144 plus the little endian group length in bytes 140–143; a length of 200 gives
        // 344.
        start = 144 + (byte(140) | byte(141) << 8 | byte(142) << 16 | byte(143) << 24);
    }
    // min() clamps a group length that points past the end, giving an empty result.
    return {bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start, bytes.size())), bytes.end()};
}

std::string readAttribute(const std::filesystem::path& file, const DcmTagKey& tag)
{
    DcmFileFormat format;
    if (format.loadFile(file.c_str()).bad())
        return std::string();
    OFString value;
    // Group 0002 lives in the meta header, and every other tag is read from the data set.
    DcmItem* item = tag.getGroup() == 0x0002 ? static_cast<DcmItem*>(format.getMetaInfo()) : format.getDataset();
    if (item->findAndGetOFString(tag, value).bad())
        return std::string();
    return value.c_str();
}
