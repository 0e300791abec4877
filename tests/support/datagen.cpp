/*
 * datagen.cpp - deterministic generators for each kind of input.
 */
#include "datagen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vok::datagen {

// Produces test data by kind, size and seed, and loads corpus files from disk. The generators
// append whole words, records, runs or lines until the requested size is reached or passed, and
// generate then cuts the result to the exact length. They share one Rng created per generate call,
// so adding, removing or moving a draw changes the bytes that follow it. The Rng itself is
// splitmix64: a counter advanced by a fixed step, whose value is scrambled for each result.
uint64_t Rng::next() {
    // The step is odd, so the counter runs through all 64-bit values before repeating, and a zero
    // seed works like any other.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Tests loop over this list, so a new kind needs an entry here as well as a case in kindName and
// in generate.
const std::vector<Kind>& allKinds() {
    static const std::vector<Kind> kinds = {Kind::Text,  Kind::Binary,   Kind::Zeros, Kind::Random,
                                            Kind::Runs,  Kind::Periodic, Kind::Log};
    return kinds;
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Text: return "text";
        case Kind::Binary: return "binary";
        case Kind::Zeros: return "zeros";
        case Kind::Random: return "random";
        case Kind::Runs: return "runs";
        case Kind::Periodic: return "periodic";
        case Kind::Log: return "log";
    }
    // Reached only for a value that matches no enumerator; without a default label, compilers can
    // warn about a missing case.
    return "?";
}

namespace {

// Order sets frequency, with early words picked more often, and each word must begin with a
// lowercase letter for the capitalising in text to work.
const char* const kWords[] = {
    "the",    "of",      "and",     "to",     "in",      "a",        "is",     "that",   "for",
    "it",     "as",      "was",     "with",   "be",      "by",       "on",     "not",    "he",
    "this",   "are",     "or",      "his",    "from",    "at",       "which",  "but",    "have",
    "an",     "had",     "they",    "you",    "were",    "their",    "one",    "all",    "we",
    "can",    "her",     "has",     "there",  "been",    "if",       "more",   "when",   "will",
    "would",  "who",     "so",      "no",     "stream",  "block",    "window", "symbol", "length",
    "buffer", "through", "between", "little", "another", "compress", "table",  "river",  "garden",
};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

void text(std::vector<uint8_t>& out, size_t size, Rng& rng) {
    bool capital = true;
    while (out.size() < size) {
        // Zipf-like choice: small indices far more often.
        size_t r = rng.below(kWordCount * kWordCount);
        // The root of a uniform draw favours large values, and the subtraction turns that towards
        // low indexes. With 63 words r is 0 to 3968: index 0 takes the 125 values from 3844 up,
        // index 62 only r = 0.
        size_t idx = kWordCount - 1 - static_cast<size_t>(__builtin_sqrt(double(r)));
        std::string w = kWords[idx];
        if (capital) w[0] = char(w[0] - 'a' + 'A');
        capital = false;
        out.insert(out.end(), w.begin(), w.end());
        // Of 100 values, 0 to 5 end the sentence, 6 to 9 add a comma and the rest add nothing; a
        // space follows in each case.
        uint64_t p = rng.below(100);
        if (p < 6) {
            out.push_back('.');
            capital = true;
            if (rng.below(5) == 0) out.push_back('\n');
        } else if (p < 10) {
            out.push_back(',');
        }
        out.push_back(' ');
    }
}

void binary(std::vector<uint8_t>& out, size_t size, Rng& rng) {
    uint32_t id = 1000;
    while (out.size() < size) {
        // A record: tag, id, small counters, a float-like field and a name.
        out.push_back(0x08);
        // The id grows by 1 to 3 per record, so its upper bytes, written last, seldom change
        // between records.
        id += 1 + uint32_t(rng.below(3));
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(id >> (8 * i)));
        out.push_back(uint8_t(rng.below(16)));
        out.push_back(uint8_t(rng.below(4)));
        // 0x3F800000 is 1.0 as an IEEE float. The addend stays below 2^22, so the exponent is
        // untouched and values run from 1.0 to just under 1.5, with the low six bits zero.
        uint32_t f = 0x3F800000u + uint32_t(rng.below(1u << 16)) * 64;
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(f >> (8 * i)));
        // Names have 3 to 8 letters from a to h, which makes a record 15 to 20 bytes long with its
        // closing zero.
        size_t nameLen = 3 + rng.below(6);
        for (size_t i = 0; i < nameLen; ++i) out.push_back(uint8_t('a' + rng.below(8)));
        out.push_back(0);
    }
}

void runs(std::vector<uint8_t>& out, size_t size, Rng& rng) {
    static const uint8_t values[] = {0x00, 0xFF, 0x20, 0x41, 0x7F};
    while (out.size() < size) {
        uint8_t v = values[rng.below(sizeof(values))];
        // About one run in eight may be up to 4096 bytes long, the others up to 300.
        size_t len = 1 + rng.below(rng.below(8) == 0 ? 4096 : 300);
        out.insert(out.end(), len, v);
    }
}

void periodic(std::vector<uint8_t>& out, size_t size, Rng& rng) {
    // The period is 3 to 62 bytes; the same pattern is then repeated to the end.
    size_t period = 3 + rng.below(60);
    std::vector<uint8_t> pattern(period);
    for (auto& b : pattern) b = uint8_t(rng.next());
    while (out.size() < size) out.insert(out.end(), pattern.begin(), pattern.end());
}

void logLines(std::vector<uint8_t>& out, size_t size, Rng& rng) {
    // INFO is listed three times so that half of the lines carry it.
    static const char* const levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    static const char* const parts[] = {"storage", "net", "scheduler", "auth", "cache"};
    static const char* const msgs[] = {"request served", "connection opened", "connection closed",
                                       "cache miss for key", "retrying after timeout",
                                       "flushed block to disk"};
    uint64_t t = 1700000000;
    char line[256];
    while (out.size() < size) {
        t += rng.below(3);
        // snprintf returns the full length even when it truncates, so using n as the end of the
        // text relies on lines staying below 256 characters; with these tables they stay under
        // 100.
        int n = std::snprintf(line, sizeof line, "%llu.%03u %s [%s] %s id=%u took=%ums\n",
                              static_cast<unsigned long long>(t), unsigned(rng.below(1000)),
                              levels[rng.below(6)], parts[rng.below(5)], msgs[rng.below(6)],
                              unsigned(rng.below(100000)), unsigned(rng.below(500)));
        out.insert(out.end(), line, line + n);
    }
}

}  // namespace

std::vector<uint8_t> generate(Kind kind, size_t size, uint64_t seed) {
    std::vector<uint8_t> out;
    // The extra room takes the overshoot of the last word, record or line; a long last run may
    // still make the vector grow.
    out.reserve(size + 256);
    // Adding the kind gives each one its own random sequence for the same seed.
    Rng rng(seed * 0x100000001B3ull + static_cast<uint64_t>(kind));
    switch (kind) {
        case Kind::Text: text(out, size, rng); break;
        case Kind::Binary: binary(out, size, rng); break;
        case Kind::Zeros: out.assign(size, 0); break;
        case Kind::Random:
            while (out.size() < size) {
                uint64_t v = rng.next();
                // Writes the low byte first by shifting, so the data doesn't depend on the host's
                // byte order.
                for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
            }
            break;
        case Kind::Runs: runs(out, size, rng); break;
        case Kind::Periodic: periodic(out, size, rng); break;
        case Kind::Log: logLines(out, size, rng); break;
    }
    // Drops the overshoot, which may cut the last word, record or line in the middle.
    out.resize(size);
    return out;
}

std::string corpusDir() {
    const char* d = std::getenv("VOKDC_CORPUS");
    return d ? std::string(d) : std::string();
}

std::vector<NamedInput> readCorpus(const std::string& dir) {
    std::vector<NamedInput> inputs;
    if (dir.empty()) return inputs;
    std::error_code ec;
    // With the error code overload, a directory that can't be opened gives an empty loop instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // Subdirectories are skipped, not searched.
        if (!entry.is_regular_file(ec)) continue;
        if (entry.path().extension() == ".md") continue;  // the directory's own notes
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in) continue;
        NamedInput ni;
        ni.name = entry.path().filename().string();
        ni.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        inputs.push_back(std::move(ni));
    }
    // Directory order is unspecified. Sorting fixes the order, and with it the seed that a test
    // counting up per file gives to each one.
    std::sort(inputs.begin(), inputs.end(),
              [](const NamedInput& a, const NamedInput& b) { return a.name < b.name; });
    return inputs;
}

}  // namespace vok::datagen
