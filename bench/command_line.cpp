/*
 * Parses the benchmarks' command lines. parseOptions walks argv in order and hands each name and
 * value to the caller's taker, which may pass the shared options on to RoundOptions::take.
 * runReportingErrors wraps a benchmark's body so that any std::exception becomes a line on stderr
 * and exit status 2.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace bench {

bool RoundOptions::take(const std::string& name, const std::string& value)
{
    // std::stoi throws on a non-numeric value such as "--rounds x", and runReportingErrors reports
    // it.
    if (name == "--rounds")
        rounds = std::stoi(value);
    else if (name == "--seed")
        seed = value;
    else if (name == "--work")
        work = value;
    else
        return false;
    return true;
}

void parseOptions(int argc, char** argv, const std::vector<std::string>& flags, const OptionTaker& take)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const bool flag = std::find(flags.begin(), flags.end(), name) != flags.end();
        // A value option given last, such as argv ending in "--rounds", throws here before
        // argv[++i] could read past argc.
        if (!flag && i + 1 >= argc)
            throw std::runtime_error(name + " needs a value");
        const std::string value = flag ? std::string() : argv[++i];
        if (!take(name, value))
            throw std::runtime_error("unknown argument " + name);
    }
}

int runReportingErrors(const char* name, const std::function<int()>& program)
{
    try {
        return program();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 2;
    }
}

} // namespace bench
