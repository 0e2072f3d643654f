// Small helpers of the platform's file tests: a file's whole content, and the
// names in a folder. Header-only; thread-safe.
#ifndef TESTS_PLATFORM_SCRATCH_FILES_H
#define TESTS_PLATFORM_SCRATCH_FILES_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The names in `folder`, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

#endif // TESTS_PLATFORM_SCRATCH_FILES_H
