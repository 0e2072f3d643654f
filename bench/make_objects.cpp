// bench_make_objects: writes a set of bench objects for the scripts that send
// them over the network.
//
//   bench_make_objects --count N --out DIR [--large-mb MB] [--seed FILE]
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench_objects.h"
#include "command_line.h"

int main(int argc, char** argv)
{
    return bench::runReportingErrors("bench_make_objects", [&] {
        bench::ObjectSet set;
        std::string out;
        bench::parseOptions(argc, argv, {}, [&](const std::string& name, const std::string& value) {
            if (name == "--count")
                set.count = std::stoi(value);
            else if (name == "--out")
                out = value;
            else if (name == "--large-mb")
                set.pixelBytes = static_cast<std::size_t>(std::stoi(value)) << 20;
            else if (name == "--seed")
                set.seed = value;
            else
                return false;
            return true;
        });
        if (out.empty() || set.count <= 0)
            throw std::runtime_error("usage: bench_make_objects --count N --out DIR [--large-mb MB] [--seed FILE]");
        bench::writeObjects(set, out);
        return 0;
    });
}
