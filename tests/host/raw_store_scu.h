// A C-STORE sender on DCMTK's association layer that sends what a test wants
// rather than what storescu takes from a file: hand-made commands (UIDs that
// do not fit the data set), an empty data set, and a data set's bytes exactly
// as given, in explicit or implicit VR little endian or explicit VR big
// endian. CT Image Storage only. Not thread-safe.
#ifndef TESTS_HOST_RAW_STORE_SCU_H
#define TESTS_HOST_RAW_STORE_SCU_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/assoc.h>

#include <cstdint>
#include <string>
#include <vector>

class RawStoreScu {
public:
    RawStoreScu() = default;
    ~RawStoreScu();
    RawStoreScu(const RawStoreScu&) = delete;
    RawStoreScu& operator=(const RawStoreScu&) = delete;

    // An association with CT Image Storage in each of the three syntaxes.
    bool connect(std::uint16_t port, const std::string& calledAe);

    // The response status, or -1 when no response came: `data` sent by DCMTK
    // in explicit VR little endian.
    int store(const std::string& sopClassUid, const std::string& sopInstanceUid, DcmDataset* data);

    // The same with the data set's bytes as given, in `syntax`, in one last
    // data fragment (none: an empty data set, which DIMSE would not send),
    // after a command encoded here.
    int storeBytes(const std::string& sopClassUid, const std::string& sopInstanceUid,
                   const std::vector<char>& dataSet, E_TransferSyntax syntax = EXS_LittleEndianExplicit);

private:
    int responseStatus();
    std::vector<char> storeCommand(const std::string& sopClassUid, const std::string& sopInstanceUid) const;

    T_ASC_Network* network_ = nullptr;
    T_ASC_Association* association_ = nullptr;
    Uint16 messageId_ = 0;
};

#endif // TESTS_HOST_RAW_STORE_SCU_H
