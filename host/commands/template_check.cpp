#include "commands/template_check.h"

#include "dicomkit/value_representation.h"
#include "filing/filename_builder.h"
#include "filing/name_refusal.h"
#include "filing/replace_all.h"
#include "filing/template_words.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace host {
namespace {

using filing::kDestinationAeTitlePlaceholder;
using filing::kSourceAeTitlePlaceholder;

const std::string kPlaceholders[] = {kSourceAeTitlePlaceholder, kDestinationAeTitlePlaceholder};

// What the name-refusal prediction puts in place of every keyword and
// placeholder: a value that makes no name unsafe or unusable by itself, nor
// together with the text around it.
constexpr const char* kOrdinaryValue = "_";

// Attributes whose value differs for every object: a template that names
// none of them gives two objects of one series the same name.
const std::set<std::string> kDistinguishingKeywords = {"SOPInstanceUID", "MediaStorageSOPInstanceUID"};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours each count 1.
size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// How far, apart from letter case, a word may be from a keyword and still
// count as a probable typing mistake: short words must match but for case,
// or ordinary words such as "data" would look like keywords ("Date").
size_t allowedDistance(size_t length) { return length < 6 ? 0 : length < 10 ? 1 : 2; }

// The keyword that a literal word probably meant, if any.
const dicomkit::KeywordEntry* probableKeyword(const std::string& word)
{
    const std::string folded = lower(word);
    const size_t allowed = allowedDistance(word.size());
    const dicomkit::KeywordEntry* best = nullptr;
    size_t bestDistance = allowed + 1;
    for (const dicomkit::KeywordEntry& attribute : dicomkit::allKeywords()) {
        const size_t lengthGap = attribute.keyword.size() > word.size() ? attribute.keyword.size() - word.size()
                                                                         : word.size() - attribute.keyword.size();
        if (lengthGap > allowed)
            continue;
        const size_t distance = editDistance(folded, lower(attribute.keyword));
        if (distance < bestDistance) {
            best = &attribute;
            bestDistance = distance;
        }
    }
    return best;
}

std::string withoutPlaceholders(std::string word)
{
    for (const std::string& placeholder : kPlaceholders)
        for (size_t at = word.find(placeholder); at != std::string::npos; at = word.find(placeholder, at))
            word.erase(at, placeholder.size());
    return word;
}

// A word that was probably meant as a placeholder: a '%' left over once the
// exact placeholders are taken out, or the name of one in other letter case.
bool looksLikePlaceholder(const std::string& word)
{
    std::string rest = withoutPlaceholders(word);
    if (contains(rest, "%"))
        return true;
    rest = lower(rest);
    return contains(rest, "ae_title") || contains(rest, "aetitle");
}

// "1", "1-n", "2-2".
std::string formatVm(const dicomkit::KeywordEntry& attribute)
{
    if (attribute.vmMax == dicomkit::kUnboundedVm)
        return std::to_string(attribute.vmMin) + "-n";
    if (attribute.vmMin == attribute.vmMax)
        return std::to_string(attribute.vmMin);
    return std::to_string(attribute.vmMin) + "-" + std::to_string(attribute.vmMax);
}

void warnAboutKeyword(const TemplateWord& word, std::vector<std::string>& warnings)
{
    const dicomkit::KeywordEntry& attribute = *word.attribute;
    const std::string quoted = "'" + word.text + "'";
    // As the component reads an implicit VR data set: by the dictionary's VR.
    const dicomkit::Vr vr = attribute.vr.size() >= 2 ? dicomkit::makeVr(attribute.vr[0], attribute.vr[1]) : 0;
    if (!dicomkit::presentsValue(vr)) {
        const bool sequence = dicomkit::kindOf(vr) == dicomkit::VrKind::Sequence;
        warnings.push_back(quoted + (sequence ? " is a sequence (" : " holds bulk data (") + attribute.vr +
                           "): the module cannot make text of its value, so it refuses every object that has it "
                           "(0xC000)");
        return;
    }
    if (attribute.vmMax == dicomkit::kUnboundedVm || attribute.vmMax > 1)
        warnings.push_back(quoted + " can hold several values (VM " + formatVm(attribute) +
                           "): each value becomes a folder level");
}

} // namespace

TemplateReport checkTemplate(const std::string& filenameTemplate)
{
    TemplateReport report;
    std::vector<std::string>& warnings = report.warnings;
    if (!dicomkit::dictionaryLoaded())
        warnings.push_back("DCMTK's data dictionary is not loaded (see DCMDICTPATH): no word can be recognised "
                           "as a keyword");

    for (const std::string& text : filing::templateWords(filenameTemplate)) {
        TemplateWord word;
        word.text = text;
        if (text == kSourceAeTitlePlaceholder || text == kDestinationAeTitlePlaceholder)
            word.kind = WordKind::Placeholder;
        else if ((word.attribute = dicomkit::findKeyword(text)))
            word.kind = WordKind::Keyword;
        report.words.push_back(std::move(word));
    }

    // Keywords in the order the module replaces them, each text once.
    std::vector<const TemplateWord*> keywords;
    std::set<std::string> keywordTexts;
    for (const TemplateWord& word : report.words)
        if (word.kind == WordKind::Keyword && keywordTexts.insert(word.text).second)
            keywords.push_back(&word);

    std::set<std::string> warnedWords;
    for (const TemplateWord& word : report.words) {
        if (!warnedWords.insert(word.text).second)
            continue;
        if (word.kind == WordKind::Keyword) {
            warnAboutKeyword(word, warnings);
            continue;
        }
        if (word.kind != WordKind::Literal)
            continue;
        if (looksLikePlaceholder(word.text)) {
            warnings.push_back("'" + word.text + "' is not a placeholder and stays as written: the placeholders are " +
                               kSourceAeTitlePlaceholder + " and " + kDestinationAeTitlePlaceholder +
                               ", exactly so, in capital letters");
            continue;
        }
        const bool changedByKeyword = std::any_of(keywords.begin(), keywords.end(), [&](const TemplateWord* keyword) {
            return contains(word.text, keyword->text);
        });
        if (changedByKeyword)
            continue;
        if (const dicomkit::KeywordEntry* meant = probableKeyword(withoutPlaceholders(word.text))) {
            warnings.push_back("'" + word.text + "' is literal text and stays as written, but looks like the keyword " +
                               meant->keyword + " (keywords must be written exactly, letter case included)");
        }
    }

    std::set<std::string> warnedPairs;
    for (const TemplateWord* keyword : keywords)
        for (const TemplateWord& word : report.words) {
            if (word.text == keyword->text || word.kind == WordKind::Placeholder ||
                !contains(withoutPlaceholders(word.text), keyword->text) ||
                !warnedPairs.insert(keyword->text + '\n' + word.text).second)
                continue;
            warnings.push_back("'" + keyword->text + "' also stands inside '" + word.text +
                               "': every occurrence of a keyword is replaced, so that word changes too");
        }

    if (report.words.empty()) {
        warnings.push_back("the template is empty: no object gets a name, so none is filed");
    } else if (std::none_of(keywords.begin(), keywords.end(),
                            [](const TemplateWord* keyword) { return kDistinguishingKeywords.count(keyword->text); })) {
        warnings.push_back("the template names no attribute that tells objects apart (such as SOPInstanceUID): "
                           "every object that gets the same name replaces the one filed before it");
    }
    return report;
}

std::vector<std::string> refusedNameWarnings(const std::string& filenameTemplate, const TemplateReport& report,
                                             const std::string& storageRoot)
{
    // The module's own replacements, in its order: placeholders first, then
    // each keyword wherever its text stands.
    if (report.words.empty())
        return {}; // warned about as empty: no object gets a name
    std::string name = filenameTemplate;
    for (const std::string& placeholder : kPlaceholders)
        filing::replaceAll(name, placeholder, kOrdinaryValue);
    for (const TemplateWord& word : report.words)
        if (word.kind == WordKind::Keyword)
            filing::replaceAll(name, word.text, kOrdinaryValue);
    const std::optional<std::string> refusal = filing::nameRefusal(name, filing::fullPathFor(storageRoot, name));
    if (!refusal)
        return {};
    return {"the template's own text makes the module refuse every object (0xC000): with ordinary values it "
            "builds names such as '" + name + "', which it refuses with \"" + *refusal + "\""};
}

std::string describeWord(const TemplateWord& word)
{
    switch (word.kind) {
    case WordKind::Keyword: {
        const dicomkit::KeywordEntry& attribute = *word.attribute;
        return word.text + ": keyword " + dicomkit::tagText(attribute.tag) + " " +
               (attribute.retired ? "RETIRED_" : "") + attribute.keyword + ", VR " + attribute.vr + ", VM " +
               formatVm(attribute);
    }
    case WordKind::Placeholder:
        return word.text + ": placeholder, the " +
               (word.text == kSourceAeTitlePlaceholder ? "calling" : "called") + " AE title";
    case WordKind::Literal:
        break;
    }
    const std::string rest = withoutPlaceholders(word.text);
    return word.text + ": literal text" +
           (rest != word.text ? std::string(" with its placeholders replaced") : std::string());
}

} // namespace host
