// The folder where received objects wait for the module, and the unique
// names they get there.
//
// A name is "<pid>-<counter>-<random>.dcm": never derived from the object's
// content, unique within the process by the counter and across processes and
// restarts by the process id and 64 random bits. An object is written under
// the same name ending in ".part" and renamed when complete, so a ".dcm" in
// the folder is always whole. Thread-safe.
#ifndef HOST_INCOMING_FOLDER_H
#define HOST_INCOMING_FOLDER_H

#include "base/status.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace host {

// How the name of a file still being written ends.
inline constexpr const char* kPartialExtension = ".part";

// Paths as text: the receive path hands them to system calls and the module
// as they are, without taking them apart.
struct IncomingName {
    std::string partial;  // written first
    std::string complete; // renamed to, and handed to the module

    // Once the partial file is whole: renames it to the complete name, or
    // removes it when it cannot, so no partial file stays behind.
    Status publish() const;
    // Removes the partial file, if any, of a write that did not end well.
    void discard() const;
};

class IncomingFolder {
public:
    explicit IncomingFolder(std::filesystem::path folder);

    const std::filesystem::path& path() const { return folder_; }

    // Creates the folder and its parents when missing.
    Status ensureExists() const;
    // When a file could not be made in it: if the folder has disappeared
    // (removed by hand while the server runs), creates it again and logs
    // that it did.
    void restoreIfMissing() const;

    IncomingName reserveName();

private:
    std::filesystem::path folder_;
    std::string namePrefix_; // "<folder>/<pid>-": the part every name shares
    std::atomic<unsigned long long> counter_{0};
    std::mutex randomMutex_;
    std::mt19937_64 random_;
};

// The whole files (".dcm") in `folder`, waiting for the module; none when
// the folder cannot be read.
std::optional<std::uint64_t> countWholeIncomingFiles(const std::filesystem::path& folder);

} // namespace host

#endif // HOST_INCOMING_FOLDER_H
