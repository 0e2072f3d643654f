// templateWords: the words of a file-name template, as the module looks them
// up in the toolkit's dictionary: cut at every '.' and '\' (byte by byte;
// delimiters belong to no word and never give an empty word), left to right.
// dicom-host's check cuts templates with the same function. Pure; thread-safe.
#ifndef FILING_TEMPLATE_WORDS_H
#define FILING_TEMPLATE_WORDS_H

#include <string>
#include <string_view>
#include <vector>

namespace filing {

std::vector<std::string> templateWords(std::string_view filenameTemplate);

} // namespace filing

#endif // FILING_TEMPLATE_WORDS_H
