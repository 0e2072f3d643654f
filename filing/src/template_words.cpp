/*
 * Splits a filename template into its words, the runs between dots and backslashes, skipping empty
 * runs.
 */
#include "filing/template_words.h"

namespace filing {

std::vector<std::string> templateWords(std::string_view filenameTemplate)
{
    std::vector<std::string> words;
    size_t start = 0;
    // i also reaches size so the last word is flushed; "A..B" gives A and B.
    for (size_t i = 0; i <= filenameTemplate.size(); ++i) {
        if (i == filenameTemplate.size() || filenameTemplate[i] == '.' || filenameTemplate[i] == '\\') {
            if (i > start)
                words.emplace_back(filenameTemplate.substr(start, i - start));
            start = i + 1;
        }
    }
    return words;
}

} // namespace filing
