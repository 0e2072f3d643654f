// Collects what is written to standard output (file descriptor 1, the
// module's log) while one call runs, so that the line can be shown beside the
// file it belongs to.
//
// Not thread-safe: standard output is the process's; use it only while no
// other thread writes there.
#ifndef HOST_STANDARD_OUTPUT_CAPTURE_H
#define HOST_STANDARD_OUTPUT_CAPTURE_H

#include <filesystem>
#include <functional>
#include <string>

namespace host {

class StandardOutputCapture {
public:
    // Captured text passes through `scratchFile`, created now.
    explicit StandardOutputCapture(const std::filesystem::path& scratchFile);
    ~StandardOutputCapture();

    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    bool usable() const { return scratch_ >= 0; }

    // Runs `call` with standard output going to the scratch file and answers
    // what it wrote there. Unusable: runs `call` and answers empty text.
    std::string during(const std::function<void()>& call);

private:
    int scratch_ = -1;
};

} // namespace host

#endif // HOST_STANDARD_OUTPUT_CAPTURE_H
