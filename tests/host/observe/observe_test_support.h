// What the observe tests share: promtool's verdict on a metrics text, and
// the lines of a text.
#ifndef TESTS_HOST_OBSERVE_OBSERVE_TEST_SUPPORT_H
#define TESTS_HOST_OBSERVE_OBSERVE_TEST_SUPPORT_H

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

} // namespace observe_test

#endif // TESTS_HOST_OBSERVE_OBSERVE_TEST_SUPPORT_H
