// The command set of a DIMSE message (group 0000, always implicit VR little
// endian) read and written by the host itself, without building a DCMTK data
// set for it: the commands dicom-host serves parsed into DCMTK's
// T_DIMSE_Message, and its C-STORE and C-ECHO responses built byte for byte
// as DCMTK's DIMSE_sendStoreResponse and DIMSE_sendEchoResponse build them.
//
// parseCommandSet fills the fields DCMTK's parser fills and refuses what it
// refuses, with an error condition: a missing or unreadable required element,
// a string longer than its field (64 characters for a UID, 16 for an AE
// title), a C-STORE-RQ without a data set or Affected SOP Instance UID, a
// C-ECHO-RQ announcing a data set, an unknown command field. A string is taken
// as DCMTK's dcmdata gives it with its default input correction (a UID without
// white space anywhere, any value without leading and trailing spaces, up to
// its first NUL), so O_STORE_RQ_BLANK_PADDING is never set, as in DCMTK with
// that correction on. An optional element that cannot be read is left out, as
// DCMTK leaves it. The other commands DCMTK knows are given their command
// field only, for the caller to refuse. Beyond DCMTK, a command set that ends
// within an element's header, or holds an element of undefined length, is
// refused, where DCMTK takes the elements before it; elements of other groups
// are stepped over unread, where DCMTK reads them by its dictionary.
//
// Pure functions; thread-safe.
#ifndef HOST_ASSOCIATION_COMMAND_SET_H
#define HOST_ASSOCIATION_COMMAND_SET_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace host {

// Parses a whole command set into `message` (zeroed first).
OFCondition parseCommandSet(std::span<const std::uint8_t> bytes, T_DIMSE_Message& message);

// A response's command set, built in place.
class CommandBytes {
public:
    CommandBytes();

    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }

    void addUnsignedShort(std::uint16_t element, std::uint16_t value);
    // The value as DCMTK puts it (leading and trailing spaces removed), padded
    // with a NUL to an even length.
    void addUid(std::uint16_t element, const char* value);
    // Sets the group length (0000,0000), the first element, to what follows it.
    void finish();

private:
    void addHeader(std::uint16_t element, std::uint32_t length);
    void put(std::uint64_t value, int bytes);

    // A group length, four unsigned shorts and two UIDs of at most 64
    // characters: 196 bytes.
    std::array<std::uint8_t, 256> bytes_{};
    std::size_t size_ = 0;
};

// The C-STORE-RSP DIMSE_sendStoreResponse sends for `request` with `status`,
// no data set and both Affected SOP UIDs of the request.
CommandBytes storeResponseCommand(const T_DIMSE_C_StoreRQ& request, std::uint16_t status);

// The C-ECHO-RSP DIMSE_sendEchoResponse sends for `request` with `status`.
CommandBytes echoResponseCommand(const T_DIMSE_C_EchoRQ& request, std::uint16_t status);

} // namespace host

#endif // HOST_ASSOCIATION_COMMAND_SET_H
