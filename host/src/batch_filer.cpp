/*
 * Files existing documents by handing each one to the module as if it had just been received.
 * collectFiles turns the operands into absolute file paths. For each file, makeSecondName creates
 * a hard link or a copy in the incoming folder, and only that second name is passed to
 * storeReceivedFile. judgeModuleAnswer's verdict then decides whether the file counts as filed and
 * whether its original is queued as a FiledOriginal. After the loop there is one durability sync,
 * and removeOriginals deletes the queued originals only when that sync succeeded. ProgressBar
 * redraws a status line after each file.
 */
#include "batch_filer.h"

#include "filing_outcome.h"
#include "host_log.h"
#include "object_check.h"
#include "shutdown_signal.h"
#include <platform/windows_path.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace host {
namespace {

// The regular files named by the operands; missing operands are reported
// and counted as failures.
std::vector<std::filesystem::path> collectFiles(const std::vector<std::filesystem::path>& operands,
                                                unsigned& unusable)
{
    std::vector<std::filesystem::path> files;
    for (const auto& operand : operands) {
        std::error_code ec;
        // A missing operand sets ec and makes both tests false, so it falls through to the "not a
        // file or folder" report below.
        if (std::filesystem::is_regular_file(operand, ec)) {
            files.push_back(std::filesystem::absolute(operand));
            continue;
        }
        if (!std::filesystem::is_directory(operand, ec)) {
            logLine(operand.string() + ": not a file or folder");
            ++unusable;
            continue;
        }
        std::vector<std::filesystem::path> found;
        std::filesystem::recursive_directory_iterator it(operand, ec), end;
        // The walk stops at its first error. Files found before that error are still filed, and
        // the operand is also counted as unusable.
        for (; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec))
                found.push_back(std::filesystem::absolute(it->path()));
        if (ec) {
            logLine(operand.string() + ": " + ec.message());
            ++unusable;
        }
        // Paths are sorted per operand, so files come in operand order and, within a folder, in
        // path order.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// An original to remove once its filed object is durable, and the file it
// was when handed over: a different file at that name by then (the module
// filed the object under the original's own name) is not removed.
struct FiledOriginal {
    std::filesystem::path path;
    // Device and inode come from lstat at hand-over time, and removeOriginals compares them with a
    // fresh lstat of the same name.
    dev_t device;
    ino_t inode;
};

// A second name in the incoming folder for `original`: a hard link, or a
// whole copy (--copy, a symbolic link, another file system). Answers the
// name, or an empty path and `problem`.
std::filesystem::path makeSecondName(const std::filesystem::path& original, const struct stat& itself, bool copy,
                                     IncomingFolder& incoming, std::string& problem)
{
    // A hard link goes straight to the complete name. A copy is first written to the partial name
    // and published only after copy_file succeeded; otherwise the partial name is discarded.
    const IncomingName name = incoming.reserveName();
    // link() fails across file systems, and S_ISREG is false for a symbolic link because itself
    // comes from lstat, so both cases fall through to the copy.
    if (!copy && S_ISREG(itself.st_mode) && link(original.c_str(), name.complete.c_str()) == 0)
        return name.complete;
    std::error_code ec;
    if (!std::filesystem::copy_file(original, name.partial, ec))
        name.discard();
    else
        name.publish(ec);
    if (ec) {
        problem = "cannot copy into the incoming folder: " + ec.message();
        return {};
    }
    return name.complete;
}

// Runs only after a successful sync, or when there is no sync. A name that is now missing or holds
// a different device or inode is skipped. remove() returning false with no error means the file
// was already gone, which is not reported.
void removeOriginals(const std::vector<FiledOriginal>& originals)
{
    for (const FiledOriginal& original : originals) {
        struct stat now;
        if (lstat(original.path.c_str(), &now) != 0 || now.st_dev != original.device ||
            now.st_ino != original.inode)
            continue;
        std::error_code ec;
        if (!std::filesystem::remove(original.path, ec) && ec)
            logLine(original.path.string() + ": filed, but the original cannot be removed: " + ec.message());
    }
}

class ProgressBar {
public:
    // Disabled when there is nothing to file, which also keeps show from ever dividing by a zero
    // total.
    explicit ProgressBar(size_t total) : total_(total), enabled_(isatty(STDERR_FILENO) && total > 0) {}
    ~ProgressBar() { clear(); }

    void clear()
    {
        if (enabled_)
            setStatusLine("");
    }

    void show(size_t done, unsigned failed)
    {
        if (!enabled_)
            return;
        auto now = std::chrono::steady_clock::now();
        // Redraws at most every 100 ms, but always draws the last file so the bar ends full.
        if (done != total_ && now - lastDrawn_ < std::chrono::milliseconds(100))
            return;
        lastDrawn_ = now;
        constexpr size_t width = 40;
        // Example: 3 of 8 done gives 40*3/8 = 15 '#' followed by 25 '.'.
        const size_t filled = width * done / total_;
        std::string line = "[";
        line.append(filled, '#').append(width - filled, '.');
        line += "] " + std::to_string(done) + "/" + std::to_string(total_);
        if (failed)
            line += ", " + std::to_string(failed) + " failed";
        setStatusLine(line);
    }

private:
    size_t total_;
    bool enabled_;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

} // namespace

int runBatchFiling(IDicomServerConfiguration& configuration, const BatchOptions& options)
{
    unsigned failed = 0;
    unsigned filed = 0;
    const std::vector<std::filesystem::path> files = collectFiles(options.paths, failed);
    ProgressBar progress(files.size());
    std::vector<FiledOriginal> toRemove;

    size_t done = 0;
    for (const auto& file : files) {
        // Every file not yet handed over counts as failed, so an interrupted run exits 1.
        if (ShutdownSignal::requested()) {
            logLine("interrupted: " + std::to_string(files.size() - done) + " file(s) not handed over");
            failed += static_cast<unsigned>(files.size() - done);
            break;
        }
        std::string problem = checkExistingFile(file).reason;
        struct stat itself;
        std::filesystem::path handed;
        if (problem.empty()) {
            if (lstat(file.c_str(), &itself) != 0)
                problem = "cannot look at it";
            else
                handed = makeSecondName(file, itself, options.copy, *options.incoming, problem);
        }
        if (problem.empty()) {
            bool accepted = false;
            // If the module throws, accepted stays false and the verdict is formed from that and
            // from what remains at the handed name.
            try {
                accepted = configuration.storeReceivedFile(platform::toWindowsForm(handed.string()), options.callingAeTitle,
                                                           options.calledAeTitle);
            } catch (...) {
            }
            const ModuleVerdict verdict = judgeModuleAnswer(accepted, handed);
            std::error_code ignored;
            // Only a refusal deletes the second name. In every failure the original itself is left
            // untouched.
            if (verdict.outcome == FilingOutcome::Refused)
                std::filesystem::remove(handed, ignored);
            struct stat left;
            if (verdict.outcome != FilingOutcome::Filed)
                problem = verdict.reason;
            else if (lstat(handed.c_str(), &left) != 0) {
                if (!options.copy)
                    toRemove.push_back({file, itself.st_dev, itself.st_ino});
            }
            else if (left.st_dev == itself.st_dev && left.st_ino == itself.st_ino)
                // Taken but not moved (no toolkit, or filed under the
                // original's own name): the original is the one copy.
                std::filesystem::remove(handed, ignored);
        }
        if (problem.empty()) {
            ++filed;
            logVerbose(file.string() + ": filed");
        } else {
            ++failed;
            logLine(file.string() + ": failed: " + problem + "; the original stays");
        }
        progress.show(++done, failed);
    }
    progress.clear();

    std::string syncError;
    // With no durability object (--no-sync), or with nothing filed, originals are removed without
    // a sync. If the sync fails, none are removed and the run exits 1 even when no file failed.
    if (filed != 0 && options.durability != nullptr && !options.durability->waitUntilDurable(syncError)) {
        logLine("filed " + std::to_string(filed) + ", failed " + std::to_string(failed) +
                "; the store could not be synced, so the originals stay: " + syncError);
        return 1;
    }
    removeOriginals(toRemove);
    logLine("filed " + std::to_string(filed) + ", failed " + std::to_string(failed));
    return failed == 0 ? 0 : 1;
}

} // namespace host
