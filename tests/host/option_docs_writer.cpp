// Rewrites the copies of the texts made from the options table: the man
// page's and docs/host.md's between their markers, and the options that end
// the packaged dicom-host.conf (from the first option's comment on; what the
// package sets above them stays). Run through scripts/update-option-docs after an
// option is added or changed; OptionDocs in options_test.cpp fails until the
// copies match the table.
//   option_docs_writer SOURCE_DIR
#include "options/option_docs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return text.str();
}

void writeAll(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

// `text` with the lines between the line holding `begin` and the line
// holding `end` replaced by `inner`.
std::string replaceBetween(const std::string& text, const std::string& begin, const std::string& end,
                           const std::string& inner, const std::filesystem::path& file)
{
    const size_t from = text.find(begin);
    const size_t to = from == std::string::npos ? from : text.find(end, from);
    if (to == std::string::npos)
        throw std::runtime_error(file.string() + " has no '" + begin + "' ... '" + end + "' markers");
    const size_t start = text.find('\n', from) + 1;
    const size_t stop = text.rfind('\n', to) + 1;
    return text.substr(0, start) + inner + text.substr(stop);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: option_docs_writer SOURCE_DIR\n");
        return 2;
    }
    const std::filesystem::path source = argv[1];
    try {
        const std::filesystem::path manPage = source / "packaging/dicom-host.1";
        writeAll(manPage, replaceBetween(readAll(manPage), ".\\\" BEGIN options table", ".\\\" END options table",
                                         host::manPageOptions(), manPage));
        const std::filesystem::path guide = source / "docs/host.md";
        writeAll(guide, replaceBetween(readAll(guide), "<!-- BEGIN options table", "<!-- END options table",
                                       host::markdownOptions(), guide));
        const std::filesystem::path packaged = source / "packaging/debian/dicom-host.conf";
        // What the package sets above the options (its opening comment, and
        // the keys it sets) stays; the options start at the first option's
        // comment, which leads the generated text.
        const std::string text = readAll(packaged);
        const std::string options = host::settingsFileOptions();
        const std::string firstLine = options.substr(0, options.find('\n') + 1);
        size_t start = text.starts_with(firstLine) ? 0 : text.find("\n" + firstLine);
        if (start == std::string::npos)
            throw std::runtime_error(packaged.string() + " has no line '" + firstLine.substr(0, firstLine.size() - 1) +
                                     "' where its options start");
        writeAll(packaged, text.substr(0, start == 0 ? 0 : start + 1) + options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "option_docs_writer: %s\n", failure.what());
        return 1;
    }
    return 0;
}
