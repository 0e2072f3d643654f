#include "observe_test_support.h"

#include "child_process.h"
#include "temp_dir.h"

#include <sstream>

namespace observe_test {

std::optional<PromtoolVerdict> promtoolCheckMetrics(const std::string& text)
{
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

} // namespace observe_test
