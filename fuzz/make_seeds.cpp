/*
 * make_seeds.cpp - writes the seed inputs of a fuzz target.
 *
 * Usage: vokdc_fuzz_seeds TARGET DIR. The seeds are built from the
 * project's own generated data, so none are kept in the source tree; each
 * target lays out its input its own way and has its own seed function here.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "datagen.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// checksum_kernels_fuzz: 8-byte header (alignment, split, start value,
// flags) and data of the lengths where the kernels change path: short
// byte-wise inputs, the first folded blocks, the Adler-32 reduction period
// and several CRC-32C passes.
bool checksumSeeds(const std::filesystem::path& dir) {
    struct Seed {
        vok::datagen::Kind kind;
        size_t size;
        uint8_t offset;
        uint16_t split;
        uint32_t start;
        uint8_t flags;
    };
    using K = vok::datagen::Kind;
    const Seed seeds[] = {
        {K::Text, 0, 0, 0, 0, 1},
        {K::Text, 9, 0, 4, 0, 1},
        {K::Binary, 31, 3, 30, 0x12345678u, 0},
        {K::Random, 63, 15, 17, 0xFFFFFFFFu, 0},
        {K::Random, 200, 7, 100, 0, 1},
        {K::Runs, 217, 9, 216, 0xDEADBEEFu, 0},
        {K::Periodic, 1000, 33, 555, 0, 1},
        {K::Log, 3073, 1, 3072, 0x0000FFF0u, 0},
        {K::Zeros, 4096, 0, 2048, 0xFFF0FFF0u, 0},
        {K::Text, 5552 + 16 * 3, 5, 5536, 0, 1},
        {K::Binary, 11000, 62, 9216, 0x9E3779B9u, 0},
    };
    int index = 0;
    for (const Seed& s : seeds) {
        std::vector<uint8_t> bytes = {s.offset,
                                      uint8_t(s.split),
                                      uint8_t(s.split >> 8),
                                      uint8_t(s.start),
                                      uint8_t(s.start >> 8),
                                      uint8_t(s.start >> 16),
                                      uint8_t(s.start >> 24),
                                      s.flags};
        std::vector<uint8_t> data = vok::datagen::generate(s.kind, s.size, 100 + index);
        bytes.insert(bytes.end(), data.begin(), data.end());
        std::string name = std::to_string(index++) + "-" + vok::datagen::kindName(s.kind) + "-" +
                           std::to_string(s.size);
        if (!writeFile(dir / name, bytes)) return false;
    }
    return true;
}

struct Target {
    const char* name;
    bool (*write)(const std::filesystem::path& dir);
};

const Target kTargets[] = {
    {"checksum_kernels_fuzz", &checksumSeeds},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TARGET DIR\n", argv[0]);
        return 2;
    }
    for (const Target& t : kTargets) {
        if (std::strcmp(t.name, argv[1]) != 0) continue;
        std::error_code ec;
        std::filesystem::create_directories(argv[2], ec);
        if (ec || !t.write(argv[2])) {
            std::fprintf(stderr, "%s: cannot write seeds into %s\n", argv[0], argv[2]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "%s: no seeds for target %s\n", argv[0], argv[1]);
    return 2;
}
