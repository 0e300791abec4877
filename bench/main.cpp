/*
 * main.cpp - entry of the benchmark program.
 *
 * Takes --corpus=DIR out of the arguments, loads the inputs, lets every
 * family register its benchmarks and runs them. Unless the caller chose a
 * --benchmark_min_time, each benchmark runs for a short bounded time so the
 * default run stays brief.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "inputs.h"
#include "registry.h"

namespace {
char kDefaultMinTime[] = "--benchmark_min_time=0.05";
}

int main(int argc, char** argv) {
    std::string corpus = vok::bench::takeCorpusArgument(argc, argv);

    std::vector<char*> args(argv, argv + argc);
    bool hasMinTime = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) hasMinTime = true;
    }
    if (!hasMinTime) args.insert(args.begin() + 1, kDefaultMinTime);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    const auto& inputs = vok::bench::loadInputs(corpus);
    vok::bench::registerFamilies(inputs);
    benchmark::AddCustomContext("vokdc.corpus", corpus.empty() ? "(none)" : corpus);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
