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

// inflate_stage_fuzz: a 194-byte header (see the target) and a block body.
// The bodies hold literals of generated data in the fixed code, which also
// serves the tables built from the fixed code's literal/length lengths; the
// header variants cover each table mode, a window, resumption and pieces.
bool inflateStageSeeds(const std::filesystem::path& dir) {
    auto fixedBody = [](const std::vector<uint8_t>& text) {
        std::vector<uint8_t> out;
        uint32_t acc = 0, n = 0;
        auto put = [&](uint32_t code, uint32_t len) {  // most significant bit first
            for (uint32_t i = len; i-- > 0;) {
                acc |= ((code >> i) & 1u) << n;
                if (++n == 8) {
                    out.push_back(static_cast<uint8_t>(acc));
                    acc = n = 0;
                }
            }
        };
        for (uint8_t c : text) {
            if (c < 144) put(0x30 + c, 8);
            else put(0x190 + (c - 144), 9);
        }
        put(0x01, 7);  // length 4
        put(0x00, 5);  // distance 1
        put(0x00, 7);  // end of block
        if (n) out.push_back(static_cast<uint8_t>(acc));
        return out;
    };
    struct Seed {
        uint8_t flags;
        uint8_t bitCount;
        uint8_t step;
        uint8_t inPiece;
        uint16_t outPiece;
        uint16_t room;
    };
    const Seed seeds[] = {
        {0x00, 0, 0, 0, 0, 4000},  {0x04, 0, 0, 7, 13, 4000}, {0x01, 0, 0, 0, 0, 4000},
        {0x0C, 3, 5, 1, 1, 600},   {0x02, 0, 0, 32, 0, 8000}, {0x03, 5, 0, 0, 0, 8000},
        {0x1C, 9, 4, 3, 100, 900},
    };
    int index = 0;
    for (const Seed& s : seeds) {
        std::vector<uint8_t> h(194, 0);
        h[0] = s.flags;
        h[1] = s.bitCount;
        h[6] = s.step;
        h[7] = 9;       // resumeValue
        h[11] = 3;      // resumeDistance
        h[15] = 2;      // resumeExtra
        h[16] = 12;     // 4 KiB window
        h[17] = 0x10;   // windowIndex
        h[19] = 40;     // dstIndex
        h[21] = static_cast<uint8_t>(s.room);
        h[22] = static_cast<uint8_t>(s.room >> 8);
        h[23] = s.inPiece;
        h[24] = static_cast<uint8_t>(s.outPiece);
        h[25] = static_cast<uint8_t>(s.outPiece >> 8);
        h[26] = 9;
        h[27] = 5;
        h[28] = static_cast<uint8_t>(index + 1);
        h[32] = 31;  // 288 literal/length lengths
        h[33] = 2;   // two distance codes
        // Fixed literal/length lengths, two 1-bit distance codes.
        for (int i = 0; i < 320; ++i) {
            int len = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : i < 288 ? 8 : i < 290 ? 1 : 0;
            h[34 + i / 2] |= static_cast<uint8_t>(len << (4 * (i & 1)));
        }
        std::vector<uint8_t> body =
            fixedBody(vok::datagen::generate(index % 2 ? vok::datagen::Kind::Log : vok::datagen::Kind::Text,
                                             200 + 700 * index, 300 + index));
        h.insert(h.end(), body.begin(), body.end());
        if (!writeFile(dir / ("inflate-" + std::to_string(index++)), h)) return false;
    }
    return true;
}

// inflate_zlib_diff_fuzz: a 12-byte header (see the target) and generated
// data that the target compresses with zlib at several levels and
// strategies, some seeds with damage points.
bool inflateDiffSeeds(const std::filesystem::path& dir) {
    using K = vok::datagen::Kind;
    const K kinds[] = {K::Text, K::Binary, K::Runs, K::Log, K::Random, K::Periodic};
    int index = 0;
    for (K kind : kinds) {
        for (uint8_t params : {6, 1, 29, 36, 49, 9}) {
            std::vector<uint8_t> bytes(12, 0);
            bytes[0] = index % 3 == 2 ? 2 : 0;  // every third seed damaged
            bytes[1] = params;
            bytes[2] = static_cast<uint8_t>(index * 5);
            bytes[3] = static_cast<uint8_t>(index * 3);
            for (int k = 4; k < 12; ++k) bytes[k] = static_cast<uint8_t>(index * 31 + k * 17);
            std::vector<uint8_t> data =
                vok::datagen::generate(kind, 300 + 900 * static_cast<size_t>(index % 5), 500 + index);
            bytes.insert(bytes.end(), data.begin(), data.end());
            if (!writeFile(dir / ("diff-" + std::to_string(index++)), bytes)) return false;
        }
    }
    return true;
}

// inflate_codec_fuzz and inflate_codec_diff_fuzz: an 8-byte header (see
// the targets) and either generated data that the target compresses in the
// framing chosen, some with damage points, or a few small streams as they
// stand.
bool inflateCodecSeeds(const std::filesystem::path& dir) {
    using K = vok::datagen::Kind;
    const K kinds[] = {K::Text, K::Binary, K::Runs, K::Log, K::Random, K::Zeros};
    int index = 0;
    for (K kind : kinds) {
        for (uint8_t framing = 0; framing < 3; ++framing) {
            std::vector<uint8_t> bytes(8, 0);
            bytes[0] = static_cast<uint8_t>(framing | (index % 4 == 3 ? 8 : 0));
            bytes[1] = static_cast<uint8_t>(index * 7 + 1);
            bytes[2] = static_cast<uint8_t>(index % 3 == 0 ? 0 : 1 + index * 13 % 200);
            bytes[3] = static_cast<uint8_t>(index % 3 == 1 ? 0 : 1 + index * 5 % 60);
            for (int k = 4; k < 8; ++k) bytes[k] = static_cast<uint8_t>(index * 29 + k * 11);
            std::vector<uint8_t> data =
                vok::datagen::generate(kind, 100 + 1500 * static_cast<size_t>(index % 4), 700 + index);
            bytes.insert(bytes.end(), data.begin(), data.end());
            if (!writeFile(dir / ("codec-" + std::to_string(index++)), bytes)) return false;
        }
    }
    // Streams as they stand: a stored block, an empty fixed block, an empty
    // zlib stream, an empty gzip member with a name.
    const std::vector<std::vector<uint8_t>> streams = {
        {4, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'},
        {4, 0, 1, 1, 0, 0, 0, 0, 0x03, 0x00},
        {5, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01},
        {6, 0, 3, 2, 0, 0, 0, 0, 0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'x', 0, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& s : streams)
        if (!writeFile(dir / ("stream-" + std::to_string(index++)), s)) return false;
    return true;
}

struct Target {
    const char* name;
    bool (*write)(const std::filesystem::path& dir);
};

const Target kTargets[] = {
    {"checksum_kernels_fuzz", &checksumSeeds},
    {"inflate_stage_fuzz", &inflateStageSeeds},
    {"inflate_zlib_diff_fuzz", &inflateDiffSeeds},
    {"inflate_codec_fuzz", &inflateCodecSeeds},
    {"inflate_codec_diff_fuzz", &inflateCodecSeeds},
    {"deflate_fastest_fuzz", &inflateCodecSeeds},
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
