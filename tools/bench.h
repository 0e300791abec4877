/*
 * bench.h - "vokdc bench": every codec of the library against the peers
 * linked into the build, compressed, decompressed and verified in memory.
 */
#ifndef VOKDC_TOOLS_BENCH_H
#define VOKDC_TOOLS_BENCH_H

#include <string>
#include <vector>

namespace vok::tool {

struct BenchOptions {
    std::vector<std::string> files;  // files to measure
    bool generated = true;           // the generated corpus as well
    bool json = false;
    bool verbose = false;            // also a table per input
    double minSeconds = 0.05;         // least time spent on each measurement
};

// Runs the benchmark and prints its table (or JSON) on standard output;
// returns the exit status (1 when an input is unreadable or a round trip
// does not restore its input).
int runBench(const BenchOptions& options);

}  // namespace vok::tool

#endif
