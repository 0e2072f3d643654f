// What a file-name template does, word by word, and the mistakes it probably
// holds, for `dicom-host check` and the start-up of `serve`.
//
// The template is cut as the module cuts it: at every '.' and '\', with no
// empty words. A word is a keyword when DCMTK's dictionary knows it exactly
// as written (the module then puts the attribute's value in place of every
// occurrence of its text), a placeholder when it is exactly
// %SOURCE_AE_TITLE% or %DESTINATION_AE_TITLE%, and literal text otherwise.
// The warnings are advice only; nothing here changes how the module files.
// Thread-safe.
#ifndef HOST_TEMPLATE_CHECK_H
#define HOST_TEMPLATE_CHECK_H

#include "dicom_dictionary.h"

#include <optional>
#include <string>
#include <vector>

namespace host {

inline constexpr const char* kSourcePlaceholder = "%SOURCE_AE_TITLE%";
inline constexpr const char* kDestinationPlaceholder = "%DESTINATION_AE_TITLE%";

enum class WordKind { Keyword, Placeholder, Literal };

struct TemplateWord {
    std::string text;
    WordKind kind = WordKind::Literal;
    std::optional<DictionaryAttribute> attribute; // keywords only
};

struct TemplateReport {
    std::vector<TemplateWord> words;
    std::vector<std::string> warnings;
};

// The words of `filenameTemplate` in order, cut at '.' and '\'.
std::vector<std::string> cutTemplate(const std::string& filenameTemplate);

TemplateReport checkTemplate(const std::string& filenameTemplate);

// One line for a word: `PatientID: keyword (0010,0020) LO, VM 1`,
// `%SOURCE_AE_TITLE%: placeholder (calling AE title)`, `dcm: literal text`.
std::string describeWord(const TemplateWord& word);

} // namespace host

#endif // HOST_TEMPLATE_CHECK_H
