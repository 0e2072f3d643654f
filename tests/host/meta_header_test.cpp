// The incoming file's meta header as dicom-host writes it, against what
// DCMTK's DIMSE_createFilestream writes for the same request: the same bytes
// but for the implementation class UID and version name, which are
// dicom-host's own, for every transfer syntax the host accepts, and for UIDs
// and calling AE titles of odd and even length, empty and at their longest.
#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/lst.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "association/presentation_contexts.h"
#include "base/identity.h"
#include "incoming/meta_header.h"
#include "temp_dir.h"

namespace {

// The one presentation context ID that the fake association holds and that DIMSE_createFilestream
// is asked for; the two must match for the call to find the accepted context and its transfer
// syntax.
constexpr T_ASC_PresentationContextID kContextId = 1;

// An association from `callingAeTitle` that has accepted one presentation
// context in `transferSyntax`: all DIMSE_createFilestream looks at.
class AcceptedAssociation {
public:
    // Copies the calling AE title and the transfer syntax with strlcpy, so values longer than
    // DCMTK's fixed fields are cut to fit rather than overrun them; the abstract syntax is always
    // CT Image Storage, whatever SOP class the request carries.
    AcceptedAssociation(const std::string& transferSyntax, const std::string& callingAeTitle)
    {
        EXPECT_TRUE(ASC_createAssociationParameters(&association_.params, ASC_DEFAULTMAXPDU).good());
        OFStandard::strlcpy(association_.params->DULparams.callingAPTitle, callingAeTitle.c_str(),
                            sizeof association_.params->DULparams.callingAPTitle);
        context_.presentationContextID = kContextId;
        OFStandard::strlcpy(context_.abstractSyntax, UID_CTImageStorage, sizeof context_.abstractSyntax);
        OFStandard::strlcpy(context_.acceptedTransferSyntax, transferSyntax.c_str(),
                            sizeof context_.acceptedTransferSyntax);
        context_.proposedTransferSyntax = LST_Create();
        context_.result = ASC_P_ACCEPTANCE;
        // The same member context is enqueued in both the requested and the accepted list,
        // creating either list first if the parameters came without one.
        for (LST_HEAD** list : lists()) {
            if (!*list)
                *list = LST_Create();
            LST_Enqueue(list, &context_);
        }
    }
    ~AcceptedAssociation()
    {
        // The context is this object's, not the parameters' to free.
        for (LST_HEAD** list : lists())
            while (LST_Dequeue(list) != nullptr) {
            }
        // The proposed transfer syntax list was created empty in the constructor and is freed
        // here, before the parameters themselves.
        LST_Destroy(&context_.proposedTransferSyntax);
        ASC_destroyAssociationParameters(&association_.params);
    }
    // A copy would hold the same parameters pointer and the address of another object's context in
    // its lists, so the two destructors would free the parameters twice.
    AcceptedAssociation(const AcceptedAssociation&) = delete;
    AcceptedAssociation& operator=(const AcceptedAssociation&) = delete;

    T_ASC_Association* get() { return &association_; }

private:
    // Gives both list heads so that the constructor and destructor treat them alike; it needs
    // association_.params to be set, so it is only used after ASC_createAssociationParameters.
    std::array<LST_HEAD**, 2> lists()
    {
        return {&association_.params->DULparams.requestedPresentationContext,
                &association_.params->DULparams.acceptedPresentationContext};
    }

    // Value-initialised so that params and every other pointer start null before the constructor
    // fills them.
    T_ASC_Association association_{};
    DUL_PRESENTATIONCONTEXT context_{};
};

// Binary mode keeps every byte as written; a file that cannot be opened gives an empty string.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What DIMSE_createFilestream writes for a request with these UIDs.
std::string dcmtkMetaHeader(const std::filesystem::path& path, const std::string& sopClass,
                            const std::string& sopInstance, const std::string& transferSyntax,
                            const std::string& callingAeTitle)
{
    AcceptedAssociation association(transferSyntax, callingAeTitle);
    // Zero-initialised, so only the two UIDs are set, each cut to its array's size by strlcpy.
    T_DIMSE_C_StoreRQ request{};
    OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass.c_str(), sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, sopInstance.c_str(), sizeof request.AffectedSOPInstanceUID);
    DcmOutputFileStream* stream = nullptr;
    const OFCondition status =
        DIMSE_createFilestream(OFFilename(path.c_str()), &request, association.get(), kContextId, OFTrue, &stream);
    EXPECT_TRUE(status.good()) << status.text();
    // Deleting the stream closes the file, so the header is on disk before readAll reads it back.
    delete stream;
    return readAll(path);
}

// `header` as DCMTK wrote it, with dicom-host's implementation class UID and
// version name in place of DCMTK's, padded as DCMTK pads them (UI with a
// NUL, SH with a space) and the group length made good.
std::string withHostIdentity(const std::string& header)
{
    // 128-byte preamble, 4-byte "DICM" and the 12-byte group length element (4 tag, 2 VR, 2
    // length, 4 value): the first element after it starts at byte 144.
    constexpr size_t kGroupLengthEnd = 128 + 4 + 12;
    std::string elements;
    // Walks element by element until fewer than 8 bytes are left, which is less than the shortest
    // element header.
    for (size_t at = kGroupLengthEnd; at + 8 <= header.size();) {
        // Reads a little-endian 16-bit value: bytes 0x12 0x00 give 0x0012.
        const auto u16 = [&](size_t offset) {
            return static_cast<unsigned>(static_cast<unsigned char>(header[offset])) |
                   static_cast<unsigned>(static_cast<unsigned char>(header[offset + 1])) << 8;
        };
        const std::string vr = header.substr(at + 4, 2);
        // These VRs have two reserved bytes and a 4-byte length, so their value starts 12 bytes
        // in; every other VR has a 2-byte length at 6 and its value at 8.
        const bool longLength = vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT";
        const size_t valueAt = at + (longLength ? 12 : 8);
        const size_t length = longLength ? u16(at + 8) | u16(at + 10) << 16 : u16(at + 6);
        const unsigned element = u16(at + 2);
        std::string value = header.substr(valueAt, length);
        // Only the element number is compared, not the group.
        if (element == 0x0012 || element == 0x0013) {
            value = element == 0x0012 ? host::kImplementationClassUid : host::kImplementationVersionName;
            // UIs are padded to an even length, for example a 27-character UID gets a NUL to make
            // 28.
            if (value.size() % 2 != 0)
                value += element == 0x0012 ? '\0' : ' ';
            // The tag and VR are kept and a new 2-byte length is written, since UI and SH both
            // have short lengths.
            elements += header.substr(at, 6);
            elements += static_cast<char>(value.size() & 0xFF);
            elements += static_cast<char>(value.size() >> 8);
        } else {
            elements += header.substr(at, valueAt - at);
        }
        elements += value;
        at = valueAt + length;
    }
    // Keeps the preamble, "DICM" and the group length's tag, VR and length field (the first 140
    // bytes), then writes its 4-byte value as the rewritten elements' size, little-endian: 200
    // bytes gives C8 00 00 00.
    std::string result = header.substr(0, kGroupLengthEnd - 4);
    for (int shift = 0; shift < 32; shift += 8)
        result += static_cast<char>((elements.size() >> shift) & 0xFF);
    return result + elements;
}

TEST(MetaHeader, IsWhatDcmtkWritesForEveryAcceptedTransferSyntax)
{
    TempDir temp;
    const std::string sopClass = UID_CTImageStorage;
    const std::string sopInstance = "1.2.826.0.1.3680043.2.1143.7.1";
    const std::string callingAeTitle = "MODALITY";
    int compared = 0;
    for (const std::string& transferSyntax : host::acceptedTransferSyntaxUids()) {
        const std::string expected = withHostIdentity(
            dcmtkMetaHeader(temp.path() / ("dcmtk-" + std::to_string(compared++)), sopClass, sopInstance,
                            transferSyntax, callingAeTitle));
        // More than the preamble and "DICM" must have been written, so an empty or failed DCMTK
        // file cannot make the comparison pass.
        ASSERT_GT(expected.size(), 132u) << transferSyntax;
        EXPECT_EQ(host::fileMetaHeader(sopClass, sopInstance, transferSyntax, callingAeTitle), expected)
            << transferSyntax;
    }
    // Guards against an accepted transfer syntax list so short that the loop proves little.
    EXPECT_GE(compared, 20);
}

TEST(MetaHeader, IsWhatDcmtkWritesForUidsAndAeTitlesOfAnyLength)
{
    TempDir temp;
    struct Row {
        const char* name;
        std::string sopClass, sopInstance, callingAeTitle;
    };
    // Odd and even lengths exercise the padding; the longest row uses 64-character UIDs and a
    // 16-character AE title; the last row needs only that both writers give the same bytes.
    const Row rows[] = {
        {"odd and even", "1.2.840.10008.5.1.4.1.1.2", "1.2.3.44", "CT01"},
        {"even and odd", "1.2.840.10008.5.1.4.1.1.20", "1.2.3.4", "CT1"},
        {"empty instance and AE title", UID_SecondaryCaptureImageStorage, "", ""},
        {"longest", std::string(64, '1'), "1." + std::string(62, '9'), "ABCDEFGHIJKLMNOP"},
        {"characters no UID or AE title has", " 1.2.3\r\n", "1.2 3^x\t", " A\\B\xe9 "},
    };
    // Gives each DCMTK file its own name in the temporary folder.
    int index = 0;
    for (const Row& row : rows) {
        const std::string expected = withHostIdentity(
            dcmtkMetaHeader(temp.path() / ("dcmtk-" + std::to_string(index++)), row.sopClass, row.sopInstance,
                            UID_LittleEndianExplicitTransferSyntax, row.callingAeTitle));
        EXPECT_EQ(host::fileMetaHeader(row.sopClass, row.sopInstance, UID_LittleEndianExplicitTransferSyntax,
                                       row.callingAeTitle),
                  expected)
            << row.name;
    }
}

} // namespace
