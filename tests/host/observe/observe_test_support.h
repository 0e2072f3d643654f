// What the observe tests share: promtool's verdict on a metrics text, the
// lines of a text, and a tmpfs of the test's own.
#ifndef TESTS_HOST_OBSERVE_OBSERVE_TEST_SUPPORT_H
#define TESTS_HOST_OBSERVE_OBSERVE_TEST_SUPPORT_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace observe_test {

struct PromtoolVerdict {
    bool accepted;
    std::string output;
};

// `promtool check metrics` on `text`; nothing when promtool is not
// installed (Debian package prometheus).
std::optional<PromtoolVerdict> promtoolCheckMetrics(const std::string& text);

std::vector<std::string> linesOf(const std::string& text);

// A tmpfs mounted on an existing folder, unmounted (detached) at the latest
// when this ends. Mounting needs root and a machine that lets the test mount.
class TmpfsMount {
public:
    explicit TmpfsMount(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Empty when mounted with `options` ("size=1m,nr_inodes=64"); else the
    // reason to skip the test.
    std::string mount(const std::string& options);
    // Empty when unmounted; else why not.
    std::string unmount();

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

} // namespace observe_test

#endif // TESTS_HOST_OBSERVE_OBSERVE_TEST_SUPPORT_H
