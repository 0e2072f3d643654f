// The benchmarks' command lines and the way they end on an error.
#ifndef BENCH_COMMAND_LINE_H
#define BENCH_COMMAND_LINE_H

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_objects.h"

namespace bench {

// The options every timed benchmark takes: "--rounds R", "--seed FILE" (the
// object the bench objects are made from) and "--work DIR" (where the work
// folder goes; the system's temporary folder when empty).
struct RoundOptions {
    int rounds = 5;
    std::filesystem::path seed = kDefaultSeed;
    std::filesystem::path work;

    // Takes one of the three; answers false for any other option.
    bool take(const std::string& name, const std::string& value);
};

// Answers false for an option it does not know.
using OptionTaker = std::function<bool(const std::string& name, const std::string& value)>;

// Hands each "--name value" pair of the command line to `take`, and each of
// `flags` (options without a value) with an empty value. Throws for an
// option without its value and for one `take` does not know.
void parseOptions(int argc, char** argv, const std::vector<std::string>& flags, const OptionTaker& take);

// Runs `program` and answers its exit status; an exception it throws is
// printed as "<name>: <what>" and answers 2.
int runReportingErrors(const char* name, const std::function<int()>& program);

} // namespace bench

#endif // BENCH_COMMAND_LINE_H
