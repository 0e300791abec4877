/*
 * gunzip_file.cpp - decompresses a .gz file with the codec layer's inflater
 * (inflate road: block headers read by the caller, tables built or the fixed
 * one chosen, block bodies decoded by the library, CRC-32 and size checked).
 *
 *   example_gunzip_file INPUT.gz [OUTPUT]
 *
 * OUTPUT defaults to INPUT without its .gz suffix. The file is read and
 * decoded in pieces of 64 KiB, and output is written as it is produced;
 * concatenated members are decoded one after another.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "inflate_decoder.h"

using vok::codecs::InflateStatus;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s INPUT.gz [OUTPUT]\n", argv[0]);
        return 2;
    }
    const std::string inPath = argv[1];
    std::string outPath;
    if (argc == 3) {
        outPath = argv[2];
    } else if (inPath.size() > 3 && inPath.compare(inPath.size() - 3, 3, ".gz") == 0) {
        outPath = inPath.substr(0, inPath.size() - 3);
    } else {
        std::fprintf(stderr, "%s: unknown suffix; name the output\n", inPath.c_str());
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

    vok::codecs::InflateDecoder decoder(vok::codecs::DeflateFraming::Gzip);
    std::vector<uint8_t> piece(64 * 1024), plain(64 * 1024);
    InflateStatus st = InflateStatus::Ok;
    bool writeOk = true;
    size_t n = 0;
    while (st == InflateStatus::Ok && writeOk && (n = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
        size_t at = 0;
        // Decode this piece, emptying the output buffer whenever it fills.
        while (st == InflateStatus::Ok && writeOk) {
            size_t used = 0, made = 0;
            st = decoder.decode(piece.data() + at, n - at, used, plain.data(), plain.size(), made);
            at += used;
            writeOk = std::fwrite(plain.data(), 1, made, out) == made;
            if (at == n && made < plain.size()) break;
        }
    }
    const bool readError = std::ferror(in) != 0;
    if (st == InflateStatus::Ok && !readError) st = decoder.finish();
    std::fclose(in);
    writeOk = std::fclose(out) == 0 && writeOk;

    if (readError) {
        std::fprintf(stderr, "%s: read error\n", inPath.c_str());
        return 1;
    }
    if (!writeOk) {
        std::fprintf(stderr, "%s: write error\n", outPath.c_str());
        return 1;
    }
    switch (st) {
        case InflateStatus::StreamEnd:
            if (decoder.trailingData()) std::fprintf(stderr, "%s: trailing garbage ignored\n", inPath.c_str());
            return 0;
        case InflateStatus::TruncatedInput:
            std::fprintf(stderr, "%s: unexpected end of file\n", inPath.c_str());
            return 1;
        case InflateStatus::BadHeader:
            if (decoder.errorOffset() == 0 || decoder.errorOffset() == 1) {
                std::fprintf(stderr, "%s: not in gzip format\n", inPath.c_str());
                return 1;
            }
            break;
        default:
            break;
    }
    std::fprintf(stderr, "%s: %s: corrupt data at byte %llu\n", inPath.c_str(), decoder.message(),
                 static_cast<unsigned long long>(decoder.errorOffset()));
    return 1;
}
