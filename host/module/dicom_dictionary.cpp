/*
 * Builds a keyword-sorted table of DCMTK's standard public attributes once, under the dictionary's
 * lock, and answers lookups from it. The table is a function-local static, so the first caller
 * builds it. findKeyword first applies the component's own word rules, then does a binary search.
 * formatTag and formatVm render entries for display.
 */
#include "module/dicom_dictionary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdicent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace host {
namespace {

constexpr std::string_view kRetiredPrefix = "RETIRED_";
// The component answers no tag for longer words or for words with blanks,
// control characters or bytes outside ASCII.
constexpr size_t kLongestKeyword = 128;

bool componentWouldAsk(std::string_view word)
{
    if (word.empty() || word.size() > kLongestKeyword)
        return false;
    // Each character must lie between '!' and '~'. Both a blank and a byte outside ASCII fail this
    // test whether char is signed or not.
    return std::all_of(word.begin(), word.end(), [](char c) { return c > ' ' && c <= '~'; });
}

class KeywordTable {
public:
    KeywordTable()
    {
        DcmDataDictionary& dictionary = dcmDataDict.wrlock();
        loaded_ = dictionary.isDictionaryLoaded();
        // The map sorts by keyword, so attributes_ ends up ordered as find's lower_bound requires.
        // std::less<> allows lookups by string_view.
        std::map<std::string, DictionaryAttribute, std::less<>> byKeyword;
        auto add = [&](const DcmDictEntry* entry) {
            // Private attributes and entries without a name are skipped.
            if (!entry || entry->getPrivateCreator() != nullptr || !entry->getTagName())
                return;
            // DCMTK's own pseudo entries (group lengths of every group, private
            // creators) carry no "DICOM" version.
            const char* version = entry->getStandardVersion();
            if (!version || std::strncmp(version, "DICOM", 5) != 0)
                return;
            DictionaryAttribute attribute;
            attribute.keyword = entry->getTagName();
            // "RETIRED_PatientSize" would be stored as "PatientSize" with retired set. A name that
            // is only the prefix becomes empty and is dropped.
            if (attribute.keyword.compare(0, kRetiredPrefix.size(), kRetiredPrefix) == 0) {
                attribute.keyword.erase(0, kRetiredPrefix.size());
                attribute.retired = true;
            }
            if (attribute.keyword.empty())
                return;
            // Group in the high 16 bits, element in the low: group 0x0010, element 0x0020 gives
            // 0x00100020.
            attribute.tag = std::uint32_t(entry->getGroup()) << 16 | entry->getElement();
            const char* vr = entry->getVR().getVRName();
            attribute.vr = vr ? vr : "??";
            attribute.vmMin = entry->getVMMin();
            attribute.vmMax = entry->getVMMax();
            byKeyword.emplace(attribute.keyword, std::move(attribute)); // the first entry wins, as in the component
        };
        // Normal entries are added before repeating ones, so on a duplicate keyword the normal
        // entry is kept.
        for (auto it = dictionary.normalBegin(); it != dictionary.normalEnd(); ++it)
            add(*it);
        for (auto it = dictionary.repeatingBegin(); it != dictionary.repeatingEnd(); ++it)
            add(*it);
        dcmDataDict.wrunlock();
        for (auto& [keyword, attribute] : byKeyword)
            attributes_.push_back(std::move(attribute));
    }

    bool loaded() const { return loaded_; }
    const std::vector<DictionaryAttribute>& attributes() const { return attributes_; }

    const DictionaryAttribute* find(std::string_view keyword) const
    {
        auto it = std::lower_bound(attributes_.begin(), attributes_.end(), keyword,
                                   [](const DictionaryAttribute& a, std::string_view k) { return a.keyword < k; });
        // lower_bound lands on the first keyword not less than the word; only an exact,
        // case-sensitive match counts.
        return it != attributes_.end() && it->keyword == keyword ? &*it : nullptr;
    }

private:
    bool loaded_ = false;
    std::vector<DictionaryAttribute> attributes_;
};

const KeywordTable& table()
{
    static const KeywordTable keywords;
    return keywords;
}

} // namespace

bool dictionaryLoaded() { return table().loaded(); }

std::optional<DictionaryAttribute> findKeyword(std::string_view word)
{
    if (!componentWouldAsk(word))
        return std::nullopt;
    const DictionaryAttribute* attribute = table().find(word);
    if (attribute == nullptr)
        return std::nullopt;
    return *attribute;
}

const std::vector<DictionaryAttribute>& allAttributes() { return table().attributes(); }

std::string formatTag(std::uint32_t tag)
{
    char text[16];
    // 0x00100020 gives "(0010,0020)"; the digits are uppercase hexadecimal.
    std::snprintf(text, sizeof text, "(%04X,%04X)", unsigned(tag >> 16), unsigned(tag & 0xFFFF));
    return text;
}

std::string formatVm(const DictionaryAttribute& attribute)
{
    // vmMin 1 with vmMax DcmVariableVM gives "1-n"; 2 and 2 give "2"; 1 and 3 give "1-3".
    if (attribute.vmMax == DcmVariableVM)
        return std::to_string(attribute.vmMin) + "-n";
    if (attribute.vmMin == attribute.vmMax)
        return std::to_string(attribute.vmMin);
    return std::to_string(attribute.vmMin) + "-" + std::to_string(attribute.vmMax);
}

} // namespace host
