// The DICOM attribute keywords that the toolkit component knows, read from
// DCMTK's data dictionary the way the component reads it: public attributes
// of the standard, retired ones under their keyword without "RETIRED_".
//
// Built once on first use; read-only afterwards and safe to share between
// threads.
#ifndef HOST_DICOM_DICTIONARY_H
#define HOST_DICOM_DICTIONARY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct DictionaryAttribute {
    std::string keyword;
    std::uint32_t tag = 0;
    std::string vr;       // as DCMTK's dictionary gives it: "PN", "SQ", "ox" (OB or OW), ...
    int vmMin = 1;
    int vmMax = 1;        // -1: unbounded
    bool retired = false;
};

// True when DCMTK found its data dictionary (DCMDICTPATH or its built-in path).
bool dictionaryLoaded();

// The attribute whose keyword is `word`, exactly as written (letter case
// counts), as the component would answer it; none for any other word.
std::optional<DictionaryAttribute> findKeyword(std::string_view word);

// Every known attribute, in keyword order.
const std::vector<DictionaryAttribute>& allAttributes();

// "(0010,0020)".
std::string formatTag(std::uint32_t tag);
// "1", "1-n", "2-2".
std::string formatVm(const DictionaryAttribute& attribute);

} // namespace host

#endif // HOST_DICOM_DICTIONARY_H
