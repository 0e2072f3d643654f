// The component's view of DCMTK's data dictionary; see dictionary.h and
// dicomkit/keyword_dictionary.h.
#include "dictionary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace dicomkit {

namespace {

// vmMax is copied straight from DCMTK, so its unbounded marker must equal the component's.
static_assert(kUnboundedVm == DcmVariableVM);

constexpr std::string_view kRetiredPrefix = "RETIRED_";

// Keyword index built once from DCMTK's global dictionary: public entries only, sorted by keyword
// for binary search in find.
class KeywordTable {
public:
    KeywordTable()
    {
        quietDcmtkLogging();
        // Held across both walks and released before sorting, which touches only the copied
        // entries.
        DcmDataDictionary& dictionary = dcmDataDict.wrlock();
        loaded_ = dictionary.isDictionaryLoaded();
        entries_.reserve(6000);
        for (auto it = dictionary.normalBegin(); it != dictionary.normalEnd(); ++it)
            add(*it);
        // Repeating-group entries come after the normal ones, so where both carry a keyword the
        // stable sort and unique below keep the normal entry.
        for (auto it = dictionary.repeatingBegin(); it != dictionary.repeatingEnd(); ++it)
            add(*it);
        dcmDataDict.wrunlock();
        // In keyword order, the first entry of a keyword kept.
        auto byKeyword = [](const KeywordEntry& a, const KeywordEntry& b) { return a.keyword < b.keyword; };
        std::stable_sort(entries_.begin(), entries_.end(), byKeyword);
        auto sameKeyword = [](const KeywordEntry& a, const KeywordEntry& b) { return a.keyword == b.keyword; };
        // On sorted data std::unique keeps the first of each run: if "RETIRED_X" was added before
        // "X", the keyword X keeps the retired entry and its tag.
        entries_.erase(std::unique(entries_.begin(), entries_.end(), sameKeyword), entries_.end());
    }

    bool loaded() const { return loaded_; }
    const std::vector<KeywordEntry>& entries() const { return entries_; }

    const KeywordEntry* find(std::string_view keyword) const
    {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), keyword,
                                   [](const KeywordEntry& e, std::string_view k) { return e.keyword < k; });
        // lower_bound gives the first entry not less than the word; it is a hit only when equal,
        // otherwise null.
        return it != entries_.end() && it->keyword == keyword ? &*it : nullptr;
    }

private:
    void add(const DcmDictEntry* entry)
    {
        // Entries with a private creator and entries without a name are skipped.
        if (!entry || entry->getPrivateCreator() != nullptr || !entry->getTagName())
            return;
        // DCMTK tags its own pseudo entries (group lengths of any group,
        // private creators of any group) "GENERIC", "PRIVATE", "ILLEGAL".
        const char* version = entry->getStandardVersion();
        if (!version || std::strncmp(version, "DICOM", 5) != 0)
            return;
        KeywordEntry added;
        std::string_view keyword = entry->getTagName();
        // The prefix is dropped and kept as a flag, so RETIRED_Foo is found under Foo with retired
        // set; a name that is only the prefix becomes empty and is skipped.
        if (keyword.substr(0, kRetiredPrefix.size()) == kRetiredPrefix) {
            keyword.remove_prefix(kRetiredPrefix.size());
            added.retired = true;
        }
        if (keyword.empty())
            return;
        added.keyword = keyword;
        added.tag = uint32_t(entry->getGroup()) << 16 | entry->getElement();
        const char* vr = entry->getVR().getVRName();
        added.vr = vr ? vr : "??";
        added.vmMin = entry->getVMMin();
        added.vmMax = entry->getVMMax();
        entries_.push_back(std::move(added));
    }

    bool loaded_ = false;
    std::vector<KeywordEntry> entries_;
};

const KeywordTable& keywordTable()
{
    // Function-local static: built on the first call, once, even when several threads make that
    // call together.
    static const KeywordTable table;
    return table;
}

bool mayBeKeyword(std::string_view word)
{
    // Pre-check before the binary search: an empty or overlong word, or one with a character not
    // allowed in keywords, cannot match.
    return !word.empty() && word.size() <= kLongestKeyword &&
           std::all_of(word.begin(), word.end(),
                       [](char c) { return mayStandInKeyword(static_cast<unsigned char>(c)); });
}

} // namespace

bool dictionaryLoaded() { return keywordTable().loaded(); }

const KeywordEntry* findKeyword(std::string_view word)
{
    return mayBeKeyword(word) ? keywordTable().find(word) : nullptr;
}

const std::vector<KeywordEntry>& allKeywords() { return keywordTable().entries(); }

uint32_t tagFromKeyword(std::string_view keyword)
{
    const KeywordEntry* entry = findKeyword(keyword);
    // 0 for no keyword; a word failing mayBeKeyword never reaches the table.
    return entry ? entry->tag : 0;
}

Vr dictionaryVr(uint32_t tag)
{
    quietDcmtkLogging();
    // Splits the packed tag, so 0x00100020 becomes group 0x0010 and element 0x0020.
    const DcmTagKey key(static_cast<Uint16>(tag >> 16), static_cast<Uint16>(tag & 0xFFFF));
    const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
    const DcmDictEntry* entry = dictionary.findEntry(key, nullptr);
    Vr vr = kVrUN;
    if (entry) {
        const char* name = entry->getVR().getVRName();
        // A VR name that is not exactly two characters leaves UN.
        if (name && std::strlen(name) == 2)
            vr = makeVr(name[0], name[1]);
    }
    dcmDataDict.rdunlock();
    return vr;
}

void quietDcmtkLogging()
{
    static std::once_flag once;
    // call_once sets the level once, even when several threads call at the same time.
    std::call_once(once, [] { OFLog::getLogger("dcmtk.dcmdata").setLogLevel(OFLogger::FATAL_LOG_LEVEL); });
}

} // namespace dicomkit
