// Small DICOM objects made with DCMTK for the end-to-end tests: a CT image
// with fresh UIDs, written as a file in a chosen transfer syntax.
#ifndef TESTS_HOST_DICOM_OBJECTS_H
#define TESTS_HOST_DICOM_OBJECTS_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <filesystem>
#include <string>
#include <vector>

struct ObjectSpec {
    std::string patientId = "HOST-TEST";
    std::string studyUid;
    std::string seriesUid;
    std::string sopUid;
    std::string sopClassUid = "1.2.840.10008.5.1.4.1.1.2"; // CT Image Storage
    E_TransferSyntax transferSyntax = EXS_LittleEndianExplicit;
    unsigned short rows = 16; // pixel data is rows * 16 * 2 bytes
};

std::string freshUid();
// A spec with fresh study, series and instance UIDs.
ObjectSpec freshObject();

void writeObject(const std::filesystem::path& file, const ObjectSpec& spec);
// The same object with sequences nested `depth` deep (a Referenced Image
// Sequence in the item of the one above), in explicit VR little endian.
void writeNestedSequences(const std::filesystem::path& file, const ObjectSpec& spec, int depth,
                          E_EncodingType encoding = EET_UndefinedLength);
// The object's data set alone, as older archives hold it: no preamble, no
// meta header, in `syntax` (explicit or implicit VR little endian, explicit
// VR big endian); without its SOP Instance UID unless `withSopInstanceUid`.
void writePlainDataSet(const std::filesystem::path& file, const ObjectSpec& spec, E_TransferSyntax syntax,
                       bool withSopInstanceUid = true);
// The object with a private element of a VR that no edition of the standard
// defines ("ZZ", with the 4-byte length the encoding rules give VRs to come),
// in explicit VR little endian.
void writeWithUnknownVr(const std::filesystem::path& file, const ObjectSpec& spec);

// The bytes of a file's data set as stored: after the preamble and the meta
// header (whose group length DCMTK writes), or the whole file without them.
std::vector<char> dataSetBytes(const std::filesystem::path& file);

// A top-level attribute of a DICOM file, or of its meta header for group 2;
// empty when absent or unreadable.
std::string readAttribute(const std::filesystem::path& file, const DcmTagKey& tag);

#endif // TESTS_HOST_DICOM_OBJECTS_H
