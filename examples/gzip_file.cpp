/*
 * gzip_file.cpp - compresses a file to the gzip format with the codec layer's
 * deflate encoder (deflate road: matcher, code tables and dynamic header,
 * Huffman writer, CRC-32).
 *
 *   example_gzip_file INPUT [OUTPUT] [LEVEL]
 *
 * OUTPUT defaults to INPUT.gz, LEVEL (0..29) to 6. The input is read and fed
 * to the encoder in pieces of 64 KiB, as a stream would arrive; compressed
 * bytes are written out as the encoder produces them.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "deflate_encoder.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s INPUT [OUTPUT] [LEVEL]\n", argv[0]);
        return 2;
    }
    const std::string inPath = argv[1];
    const std::string outPath = argc >= 3 ? argv[2] : inPath + ".gz";
    const int level = argc >= 4 ? std::atoi(argv[3]) : 6;

    vok::codecs::DeflateEncoder encoder(level, vok::codecs::DeflateFraming::Gzip);
    if (encoder.status() != vok::codecs::CodecStatus::Ok) {
        std::fprintf(stderr, "level must be 0..29\n");
        return 2;
    }
    FILE* in = std::fopen(inPath.c_str(), "rb");
    if (!in) {
        std::perror(inPath.c_str());
        return 1;
    }
    FILE* out = std::fopen(outPath.c_str(), "wb");
    if (!out) {
        std::perror(outPath.c_str());
        std::fclose(in);
        return 1;
    }

    std::vector<uint8_t> piece(64 * 1024);
    std::vector<uint8_t> compressed;
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
        ok = encoder.write(piece.data(), n, compressed) == vok::codecs::CodecStatus::Ok;
        ok = ok && std::fwrite(compressed.data(), 1, compressed.size(), out) == compressed.size();
        compressed.clear();
    }
    ok = ok && !std::ferror(in);
    ok = ok && encoder.finish(compressed) == vok::codecs::CodecStatus::Ok;
    ok = ok && std::fwrite(compressed.data(), 1, compressed.size(), out) == compressed.size();
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "compression of %s failed\n", inPath.c_str());
        return 1;
    }
    return 0;
}
