/*
 * datagen.h - deterministic test and benchmark data.
 *
 * One generator shared by the tests, the benchmark program and the fuzz seed
 * corpus, so that every input can be recreated from its kind, size and seed.
 * Also reads the optional directory of real files named by VOKDC_CORPUS.
 */
#ifndef VOKDC_TESTS_DATAGEN_H
#define VOKDC_TESTS_DATAGEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vok::datagen {

enum class Kind {
    Text,      // English-like words and punctuation
    Binary,    // structured records with small integers and repeats
    Zeros,     // all zero bytes
    Random,    // uniformly random bytes
    Runs,      // long runs of a few byte values
    Periodic,  // a short pattern repeated
    Log,       // log-like lines with timestamps and repeated fields
};

// Every kind, in a fixed order.
const std::vector<Kind>& allKinds();

// Short lower-case name of a kind ("text", "binary", ...).
const char* kindName(Kind kind);

// size bytes of the given kind; the same arguments give the same bytes.
std::vector<uint8_t> generate(Kind kind, size_t size, uint64_t seed = 1);

// A small fast pseudo-random generator (splitmix64), for tests that need
// random offsets, lengths and splits.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // Uniform in [0, bound); bound must be positive.
    uint64_t below(uint64_t bound) { return next() % bound; }

private:
    uint64_t state_;
};

// A named input read from the corpus directory.
struct NamedInput {
    std::string name;
    std::vector<uint8_t> data;
};

// Directory named by the VOKDC_CORPUS environment variable, or "" when unset.
std::string corpusDir();

// Every regular file of the directory, sorted by name; empty when dir is ""
// or unreadable.
std::vector<NamedInput> readCorpus(const std::string& dir);

}  // namespace vok::datagen

#endif
