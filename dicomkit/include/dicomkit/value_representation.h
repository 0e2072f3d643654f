// Value representations as the component handles them: a two-letter code
// packed into 16 bits, and the few facts about each that reading and value
// conversion need. Public, header-only: dicom-host's template check predicts
// from the same facts which attributes the module can make text of. Pure
// functions; thread-safe.
#ifndef DICOMKIT_VALUE_REPRESENTATION_H
#define DICOMKIT_VALUE_REPRESENTATION_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dicomkit {

using Vr = uint16_t;

constexpr Vr makeVr(char first, char second)
{
    return static_cast<Vr>((static_cast<uint8_t>(first) << 8) | static_cast<uint8_t>(second));
}

// Not yet known: an element of an implicit VR data set, whose VR comes from
// the data dictionary when its value is asked for.
inline constexpr Vr kVrImplicit = 0;
inline constexpr Vr kVrSQ = makeVr('S', 'Q');
inline constexpr Vr kVrUN = makeVr('U', 'N');
inline constexpr Vr kVrUS = makeVr('U', 'S');
inline constexpr Vr kVrSS = makeVr('S', 'S');
inline constexpr Vr kVrUL = makeVr('U', 'L');
inline constexpr Vr kVrSL = makeVr('S', 'L');
inline constexpr Vr kVrFL = makeVr('F', 'L');
inline constexpr Vr kVrFD = makeVr('F', 'D');
inline constexpr Vr kVrAT = makeVr('A', 'T');
inline constexpr Vr kVrSV = makeVr('S', 'V');
inline constexpr Vr kVrUV = makeVr('U', 'V');

// How a value is presented.
enum class VrKind {
    Text,      // character string: AE AS CS DA DS DT IS LO LT PN SH ST TM UC UI UR UT
    Number,    // binary numbers: US SS UL SL FL FD AT SV UV
    Sequence,  // SQ
    Bulk,      // OB OD OF OL OV OW UN and anything unknown
};

namespace vr_traits {

// The facts about each VR as bits; one table indexed by the two letters
// answers every question below in a single load (the reader asks them for
// every element, so they are inline).
enum Trait : uint8_t {
    kKnown = 1 << 0,
    kText = 1 << 1,
    kNumber = 1 << 2,
    kSequence = 1 << 3,
    kLongLength = 1 << 4,
    kCharacterSet = 1 << 5,
    kMultiValued = 1 << 6,
    kLeadingSpaces = 1 << 7,
};

struct Entry {
    char first, second;
    uint8_t traits;
};

inline constexpr uint8_t kTextMulti = kKnown | kText | kMultiValued;

inline constexpr Entry kEntries[] = {
    {'A', 'E', kTextMulti | kLeadingSpaces},
    {'A', 'S', kTextMulti},
    {'C', 'S', kTextMulti | kLeadingSpaces},
    {'D', 'A', kTextMulti},
    {'D', 'S', kTextMulti | kLeadingSpaces},
    {'D', 'T', kTextMulti},
    {'I', 'S', kTextMulti | kLeadingSpaces},
    {'L', 'O', kTextMulti | kLeadingSpaces | kCharacterSet},
    {'L', 'T', kKnown | kText | kCharacterSet},
    {'P', 'N', kTextMulti | kCharacterSet},
    {'S', 'H', kTextMulti | kLeadingSpaces | kCharacterSet},
    {'S', 'T', kKnown | kText | kCharacterSet},
    {'T', 'M', kTextMulti},
    {'U', 'C', kTextMulti | kCharacterSet | kLongLength},
    {'U', 'I', kTextMulti},
    {'U', 'R', kKnown | kText | kLongLength},
    {'U', 'T', kKnown | kText | kCharacterSet | kLongLength},
    {'U', 'S', kKnown | kNumber},
    {'S', 'S', kKnown | kNumber},
    {'U', 'L', kKnown | kNumber},
    {'S', 'L', kKnown | kNumber},
    {'F', 'L', kKnown | kNumber},
    {'F', 'D', kKnown | kNumber},
    {'A', 'T', kKnown | kNumber},
    {'S', 'V', kKnown | kNumber | kLongLength},
    {'U', 'V', kKnown | kNumber | kLongLength},
    {'S', 'Q', kKnown | kSequence | kLongLength},
    {'O', 'B', kKnown | kLongLength},
    {'O', 'D', kKnown | kLongLength},
    {'O', 'F', kKnown | kLongLength},
    {'O', 'L', kKnown | kLongLength},
    {'O', 'V', kKnown | kLongLength},
    {'O', 'W', kKnown | kLongLength},
    {'U', 'N', kKnown | kLongLength},
};

constexpr size_t index(uint8_t first, uint8_t second) { return size_t(first - 'A') * 26 + size_t(second - 'A'); }

// Two upper-case letters that name no VR: unknown, and (as the encoding
// rules say for VRs to come) with a 4-byte length.
constexpr std::array<uint8_t, 26 * 26> makeTable()
{
    std::array<uint8_t, 26 * 26> table{};
    for (uint8_t& traits : table)
        traits = kLongLength;
    for (const Entry& entry : kEntries)
        table[index(static_cast<uint8_t>(entry.first), static_cast<uint8_t>(entry.second))] = entry.traits;
    return table;
}

inline constexpr std::array<uint8_t, 26 * 26> kTable = makeTable();

} // namespace vr_traits

// Two upper-case letters: what an explicit VR field may hold at all.
constexpr bool looksLikeVr(uint8_t first, uint8_t second)
{
    return static_cast<uint8_t>(first - 'A') < 26 && static_cast<uint8_t>(second - 'A') < 26;
}

// The traits of `vr`; anything that is not two upper-case letters (implicit
// VR, DCMTK's lower-case pseudo VRs) has none.
constexpr uint8_t traitsOf(Vr vr)
{
    const auto first = static_cast<uint8_t>(vr >> 8);
    const auto second = static_cast<uint8_t>(vr & 0xFF);
    if (!looksLikeVr(first, second))
        return 0;
    return vr_traits::kTable[vr_traits::index(first, second)];
}

constexpr VrKind kindOf(Vr vr)
{
    const uint8_t traits = traitsOf(vr);
    if (traits & vr_traits::kText)
        return VrKind::Text;
    if (traits & vr_traits::kNumber)
        return VrKind::Number;
    if (traits & vr_traits::kSequence)
        return VrKind::Sequence;
    return VrKind::Bulk;
}

// Text or binary numbers: the values LoadFile indexes for GetValue.
constexpr bool isTextOrNumber(Vr vr) { return traitsOf(vr) & (vr_traits::kText | vr_traits::kNumber); }

// Read as a number by GetValue: a binary number VR, or one of the data
// dictionary's pseudo VRs "xs" (US or SS) and "up" (UL).
constexpr bool readsAsNumber(Vr vr)
{
    return kindOf(vr) == VrKind::Number || vr == makeVr('x', 's') || vr == makeVr('u', 'p');
}

// Whether GetValue presents a value of this VR (as stored, or as the data
// dictionary names it) as text or a number. Anything else (sequences, bulk
// data, unknown VRs) it presents as VT_NULL, which VariantChangeType cannot
// turn into text, so the module refuses an object whose attribute of such a
// VR a file-name template names.
constexpr bool presentsValue(Vr vr) { return kindOf(vr) == VrKind::Text || readsAsNumber(vr); }

// An element's tag as text for messages: "(0010,0010)".
inline std::string tagText(uint32_t tag)
{
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
    return text;
}

// One of the VRs the standard defines (for telling explicit VR data from
// implicit VR data).
constexpr bool isKnownVr(Vr vr) { return traitsOf(vr) & vr_traits::kKnown; }

// In explicit VR encoding: a 2-byte reserved field and a 4-byte length
// follow the VR (OB OD OF OL OV OW SQ SV UC UN UR UT UV, and any VR the
// component does not know), instead of a 2-byte length.
constexpr bool hasLongLengthField(Vr vr) { return traitsOf(vr) & vr_traits::kLongLength; }

// Text whose bytes follow the data set's Specific Character Set: SH LO ST LT
// PN UC UT. Other text VRs use the default repertoire.
constexpr bool usesSpecificCharacterSet(Vr vr) { return traitsOf(vr) & vr_traits::kCharacterSet; }

// Text in which a backslash separates values (every text VR but LT ST UT UR).
constexpr bool isMultiValuedText(Vr vr) { return traitsOf(vr) & vr_traits::kMultiValued; }

// Text VRs whose leading spaces are insignificant and removed: AE CS DS IS LO SH.
constexpr bool hasInsignificantLeadingSpaces(Vr vr) { return traitsOf(vr) & vr_traits::kLeadingSpaces; }

} // namespace dicomkit

#endif // DICOMKIT_VALUE_REPRESENTATION_H
