/*
 * registry.cpp - the list of benchmark families.
 */
#include "registry.h"

#include <algorithm>
#include <cstdint>

namespace vok::bench {
namespace {

struct Family {
    // Only the pointer is kept, so the string must live as long as the program, as a literal does.
    const char* name;
    FamilyFn fn;
};

// Function-local so that it exists before any family's static initialiser runs.
std::vector<Family>& families() {
    static std::vector<Family> list;
    return list;
}

}  // namespace

// The result is always true; it exists so that a static variable's initialiser can make the call.
bool addFamily(const char* name, FamilyFn fn) {
    families().push_back({name, fn});
    return true;
}

void registerFamilies(const std::vector<Input>& inputs) {
    // Sorting a copy by name makes the order independent of which source file's initialiser ran
    // first.
    std::vector<Family> list = families();
    std::sort(list.begin(), list.end(),
              [](const Family& a, const Family& b) { return std::string(a.name) < b.name; });
    for (const Family& f : list) f.fn(inputs);
}

std::string benchmarkName(const std::string& operation, const std::string& implementation,
                          const Input& input) {
    return operation + "/" + implementation + "/" + input.name;
}

void reportThroughput(benchmark::State& state, size_t bytesPerIteration, size_t inputBytes) {
    // For example, 100 iterations of 65536 bytes give 6553600, which the library divides by the
    // elapsed time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerIteration));
    state.counters["input_bytes"] = benchmark::Counter(static_cast<double>(inputBytes));
}

}  // namespace vok::bench
