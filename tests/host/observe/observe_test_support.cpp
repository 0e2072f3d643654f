/*
 * Helpers shared by the observe tests. promtoolCheckMetrics writes a metrics text to a temporary
 * file and feeds it to promtool, or gives nothing when promtool is not on the PATH. linesOf splits
 * a text at line feeds. TmpfsMount records whether its own mount succeeded, so its destructor
 * detaches only a tmpfs it mounted itself.
 */
#include "observe_test_support.h"

#include "child_process.h"
#include "temp_dir.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace observe_test {

std::optional<PromtoolVerdict> promtoolCheckMetrics(const std::string& text)
{
    // Giving nothing, instead of a refusal, lets the callers decide whether a missing promtool
    // skips the test or fails it.
    if (runToEnd({"sh", "-c", "command -v promtool"}).exitStatus != 0)
        return std::nullopt;
    TempDir dir;
    const auto file = dir.path() / "metrics.txt";
    writeTextFile(file, text);
    // promtool reads the metrics from its standard input.
    const ProcessResult result = runToEnd({"sh", "-c", "exec promtool check metrics < \"$0\"", file.string()});
    return PromtoolVerdict{result.exitStatus == 0, result.output};
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TmpfsMount::~TmpfsMount()
{
    // MNT_DETACH lets the unmount succeed even while something still holds the folder open, so the
    // destructor cannot leave the mount behind.
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

std::string TmpfsMount::mount(const std::string& options)
{
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return "cannot mount a tmpfs for the storage root here (" + std::string(std::strerror(errno)) +
               "): the test needs root and a machine that lets it mount";
    // Set only after a successful mount, so the destructor never unmounts whatever was already
    // mounted on that folder.
    mounted_ = true;
    return std::string();
}

std::string TmpfsMount::unmount()
{
    if (::umount(folder_.c_str()) != 0)
        return std::strerror(errno);
    mounted_ = false;
    return std::string();
}

} // namespace observe_test
