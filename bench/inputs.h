/*
 * inputs.h - the data every benchmark of the program runs on.
 *
 * Generated inputs (kinds of vok::datagen at a few sizes) are always there;
 * the files of a corpus directory and their concatenation "mix" are added
 * when a directory is named with --corpus=DIR or VOKDC_CORPUS.
 */
#ifndef VOKDC_BENCH_INPUTS_H
#define VOKDC_BENCH_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vok::bench {

struct Input {
    std::string name;  // "text-64K", "alice29.txt", "mix"
    std::vector<uint8_t> data;
};

// Removes every --corpus=DIR (or "--corpus DIR") from argv and returns the
// last DIR given; without the flag, the VOKDC_CORPUS directory or "".
std::string takeCorpusArgument(int& argc, char** argv);

// Builds the inputs once; later calls return the same list. The references
// stay valid for the life of the program.
const std::vector<Input>& loadInputs(const std::string& corpusDir);

// "64", "1K", "64K", "4M": the size suffix of generated inputs.
std::string sizeName(size_t bytes);

}  // namespace vok::bench

#endif
