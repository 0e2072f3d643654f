// What a file-name template does, word by word, and the mistakes it probably
// holds, for `dicom-host check` and the start-up of `serve`.
//
// The template is cut by the module's own rule (filing/template_words.h). A
// word is a keyword when the toolkit component's dictionary knows it
// (dicomkit/keyword_dictionary.h; the module then puts the attribute's value
// in place of every occurrence of its text), a placeholder when it is exactly
// one of the module's two (filing/filename_builder.h), and literal text
// otherwise. What the module will refuse is predicted by its own rules and
// the component's, linked, never copied: the names it refuses
// (filing/name_refusal.h) and the values it cannot make text of
// (dicomkit/value_representation.h). The warnings are
// advice only; nothing here changes how the module files. Thread-safe.
#ifndef HOST_TEMPLATE_CHECK_H
#define HOST_TEMPLATE_CHECK_H

#include "dicomkit/keyword_dictionary.h"

#include <string>
#include <vector>

namespace host {

enum class WordKind { Keyword, Placeholder, Literal };

struct TemplateWord {
    std::string text;
    WordKind kind = WordKind::Literal;
    const dicomkit::KeywordEntry* attribute = nullptr; // keywords only
};

struct TemplateReport {
    std::vector<TemplateWord> words;
    std::vector<std::string> warnings;
};

TemplateReport checkTemplate(const std::string& filenameTemplate);

// A warning when the template's own text makes the module refuse every
// object: when the name it builds with an ordinary value for every keyword
// and placeholder is one the module refuses under `storageRoot` (the root's
// text as the module serves it), such as "..\x", "C:\x", "NUL\x" or "Study:x".
std::vector<std::string> refusedNameWarnings(const std::string& filenameTemplate, const TemplateReport& report,
                                             const std::string& storageRoot);

// One line for a word: `PatientID: keyword (0010,0020) LO, VM 1`,
// `%SOURCE_AE_TITLE%: placeholder (calling AE title)`, `dcm: literal text`.
std::string describeWord(const TemplateWord& word);

} // namespace host

#endif // HOST_TEMPLATE_CHECK_H
