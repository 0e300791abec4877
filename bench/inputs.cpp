/*
 * inputs.cpp - generated inputs, corpus files and the "mix" concatenation.
 */
#include "inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "datagen.h"

namespace vok::bench {
namespace {

// The kinds and sizes of the generated inputs.
const datagen::Kind kKinds[] = {datagen::Kind::Text, datagen::Kind::Binary, datagen::Kind::Zeros,
                                datagen::Kind::Random};
const size_t kSizes[] = {64, 1024, 64 * 1024, 1024 * 1024, 4 * 1024 * 1024};

// Order of the corpus files in "mix"; other files follow, sorted by name.
const char* const kMixOrder[] = {"alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata",
                                 "html",        "html_x_4",     "kppkn.gtb",      "lcet10.txt",
                                 "paper-100k.pdf", "plrabn12.txt", "urls.10K"};

// The result holds the generated inputs first, then the corpus files by name, then "mix". With no
// directory, or none of its files readable, only the generated ones are returned.
std::vector<Input> build(const std::string& corpusDir) {
    std::vector<Input> inputs;
    for (datagen::Kind kind : kKinds) {
        for (size_t size : kSizes) {
            inputs.push_back({std::string(datagen::kindName(kind)) + "-" + sizeName(size),
                              datagen::generate(kind, size, 1)});
        }
    }
    if (corpusDir.empty()) return inputs;

    std::vector<datagen::NamedInput> files = datagen::readCorpus(corpusDir);  // sorted by name
    if (files.empty()) {
        std::fprintf(stderr, "vokdc_bench: no readable files in corpus directory %s\n", corpusDir.c_str());
        return inputs;
    }
    // Points into files, so that vector must not grow or shrink until the mix is built.
    std::vector<const datagen::NamedInput*> mixOrder;
    for (const char* name : kMixOrder) {
        auto it = std::find_if(files.begin(), files.end(),
                               [&](const datagen::NamedInput& f) { return f.name == name; });
        if (it != files.end()) mixOrder.push_back(&*it);
    }
    for (const auto& f : files) {
        // Compares addresses, so a file already placed by kMixOrder is not added twice.
        if (std::find(mixOrder.begin(), mixOrder.end(), &f) == mixOrder.end()) mixOrder.push_back(&f);
    }
    Input mix{"mix", {}};
    // Must copy before the next loop moves the data out of files, or the mix would be empty.
    for (const auto* f : mixOrder) mix.data.insert(mix.data.end(), f->data.begin(), f->data.end());
    for (auto& f : files) inputs.push_back({f.name, std::move(f.data)});
    inputs.push_back(std::move(mix));
    return inputs;
}

}  // namespace

// Compacts argv in place: {prog, --corpus=d, --x} becomes {prog, --x} with argc 2. Since out never
// passes i, no unread argument is overwritten. A final "--corpus" without a value is kept and left
// to the benchmark library's own parsing.
std::string takeCorpusArgument(int& argc, char** argv) {
    std::string dir = datagen::corpusDir();
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--corpus=", 9) == 0) {
            dir = arg + 9;
        } else if (std::strcmp(arg, "--corpus") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    // argv stays null-terminated at its new, possibly shorter, length.
    argv[argc] = nullptr;
    return dir;
}

const std::vector<Input>& loadInputs(const std::string& corpusDir) {
    // Only the first call's corpusDir counts; later calls ignore theirs.
    static const std::vector<Input> inputs = build(corpusDir);
    return inputs;
}

std::string sizeName(size_t bytes) {
    // Megabytes are tried first, or 1048576 would become "1024K". Only exact multiples get a
    // suffix: 1572864 gives "1536K" and 1000 gives "1000".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + "M";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + "K";
    return std::to_string(bytes);
}

}  // namespace vok::bench
