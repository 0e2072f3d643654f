/*
 * Redirects descriptor 1 into a scratch file while one call runs, then restores it and reads back
 * what was written. Any step that fails leaves output uncaptured.
 */
#include "log/standard_output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace host {

StandardOutputCapture::StandardOutputCapture(const std::filesystem::path& scratchFile)
    : scratch_(open(scratchFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
{
}

StandardOutputCapture::~StandardOutputCapture()
{
    if (scratch_ >= 0)
        close(scratch_);
}

std::string StandardOutputCapture::during(const std::function<void()>& call)
{
    // Flushing first sends text buffered before the call to the real output rather than to the
    // scratch file.
    std::fflush(stdout);
    const int saved = usable() ? dup(STDOUT_FILENO) : -1;
    // The scratch file is emptied and rewound each time, so one capture never includes an earlier
    // one.
    if (saved < 0 || ftruncate(scratch_, 0) != 0 || lseek(scratch_, 0, SEEK_SET) != 0 ||
        dup2(scratch_, STDOUT_FILENO) < 0) {
        if (saved >= 0)
            close(saved);
        call();
        return {};
    }
    try {
        call();
    } catch (...) {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        throw;
    }
    // The flush before restoring puts the call's buffered writes into the scratch file.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string text;
    char buffer[4096];
    lseek(scratch_, 0, SEEK_SET);
    for (ssize_t got; (got = read(scratch_, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

} // namespace host
