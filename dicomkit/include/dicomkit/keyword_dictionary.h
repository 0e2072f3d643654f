// The attribute keywords the toolkit component knows, as its TagDictionary
// answers them: read from DCMTK's data dictionary (dcmDataDict, loaded from
// the dictionary file DCMTK finds by its default path or DCMDICTPATH).
//
// Every public entry's keyword counts, retired ones without DCMTK's
// "RETIRED_" prefix (as the standard names them), matched exactly, letter
// case included; where two entries share a keyword the first wins; a
// repeating-group or ranged entry maps to the first tag of its range.
// Private, generic and illegal entries have no keyword here. Words longer
// than kLongestKeyword, or with a character outside printable ASCII or a
// blank, are no keyword and are not looked up.
//
// dicom-host's check of a template links this, so that it recognises exactly
// the words the module's template compilation gets tags for.
//
// Built on first use, then read-only: thread-safe.
#ifndef DICOMKIT_KEYWORD_DICTIONARY_H
#define DICOMKIT_KEYWORD_DICTIONARY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dicomkit {

inline constexpr std::size_t kLongestKeyword = 128;

// Whether `c` may stand in a word looked up as a keyword.
constexpr bool mayStandInKeyword(std::uint32_t c) { return c > ' ' && c <= '~'; }

// How many values an attribute holds, when vmMax is unbounded ("1-n").
inline constexpr int kUnboundedVm = -1;

struct KeywordEntry {
    std::string keyword;  // without "RETIRED_"
    std::uint32_t tag = 0;  // (group << 16) | element
    std::string vr;         // as DCMTK's dictionary gives it: "PN", "SQ", "ox" (OB or OW), ...
    int vmMin = 1;
    int vmMax = 1;  // kUnboundedVm: no upper bound
    bool retired = false;
};

// Whether DCMTK could load a data dictionary at all.
bool dictionaryLoaded();

// The entry of `word`, or null for a word that is no keyword.
const KeywordEntry* findKeyword(std::string_view word);

// Every keyword, in keyword order.
const std::vector<KeywordEntry>& allKeywords();

} // namespace dicomkit

#endif // DICOMKIT_KEYWORD_DICTIONARY_H
