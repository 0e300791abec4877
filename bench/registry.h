/*
 * registry.h - how each family of benchmarks joins the program.
 *
 * A family (checksums, and later each codec) is one source file that adds a
 * registration function with VOKDC_BENCH_FAMILY; main() loads the inputs and
 * calls every family's function once with them. Benchmarks are named
 * "operation/implementation/input" and report bytes per second of input.
 */
#ifndef VOKDC_BENCH_REGISTRY_H
#define VOKDC_BENCH_REGISTRY_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "inputs.h"

namespace vok::bench {

using FamilyFn = void (*)(const std::vector<Input>& inputs);

// Adds a family; called from static initialisers through VOKDC_BENCH_FAMILY.
bool addFamily(const char* name, FamilyFn fn);

// Runs every family's registration, in the order of their names.
void registerFamilies(const std::vector<Input>& inputs);

// "operation/implementation/input".
std::string benchmarkName(const std::string& operation, const std::string& implementation,
                          const Input& input);

// To be called after the timing loop: bytes per second from the iterations
// run, and the input size as the counter "input_bytes" (the report filters
// on it).
void reportThroughput(benchmark::State& state, size_t bytesPerIteration, size_t inputBytes);

}  // namespace vok::bench

#define VOKDC_BENCH_CONCAT_(a, b) a##b
#define VOKDC_BENCH_CONCAT(a, b) VOKDC_BENCH_CONCAT_(a, b)
#define VOKDC_BENCH_FAMILY(name, fn) \
    static const bool VOKDC_BENCH_CONCAT(vokdcBenchFamily_, __LINE__) = ::vok::bench::addFamily(name, fn)

#endif
