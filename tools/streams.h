/*
 * streams.h - compressing and decompressing one input descriptor into one
 * output descriptor for the vokdc program, with the progress line.
 */
#ifndef VOKDC_TOOLS_STREAMS_H
#define VOKDC_TOOLS_STREAMS_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vok::tool {

enum class Format { Gzip, Zlib, Deflate };

const char* formatName(Format format);

// How a stream operation ended.
struct StreamResult {
    enum class Kind {
        Ok,
        ReadError,   // errno of the failed read in error
        WriteError,  // errno of the failed write in error
        NotFormat,   // the input does not start like the format (or any known one)
        Corrupt,     // invalid data; offset is the input byte where it was found
        Truncated,   // the input ended inside a stream
        Internal,    // the library reported an unexpected error
    };
    Kind kind = Kind::Ok;
    int error = 0;
    uint64_t offset = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    Format format = Format::Gzip;  // the format that was decoded
    bool trailingData = false;     // bytes after the end of the stream were ignored
    const char* reason = "";       // the decoder's own words for an error
};

// The line "name: done of total, ratio, speed" on a terminal, redrawn a few
// times a second; drawn only when enabled and the input is large.
class Progress {
public:
    // totalIn is 0 when the size is unknown; compressedInput says which side
    // the ratio (uncompressed over compressed bytes) divides by.
    Progress(bool enabled, std::string name, uint64_t totalIn, bool compressedInput);
    ~Progress();
    // in: input bytes consumed so far; out: output bytes produced so far.
    void update(uint64_t in, uint64_t out);
    // Erases the line.
    void finish();

private:
    bool enabled_;
    bool compressedInput_;
    bool drawn_ = false;
    std::string name_;
    uint64_t total_;
    std::chrono::steady_clock::time_point start_, last_;
};

// Inputs at least this large get a progress line on a terminal.
constexpr uint64_t kProgressThreshold = 4u << 20;

// The level that selects the fastest mode (single pass, dynamic codes per
// block) instead of one of the matcher's levels.
constexpr int kFastestLevel = -1;

// Compresses everything readable from inFd into outFd. threads > 1 splits
// a gzip stream into independent members compressed side by side. A preset
// dictionary (zlib and raw deflate only) serves every level and the fastest
// mode.
StreamResult compressStream(int inFd, int outFd, Format format, int level, unsigned threads, Progress& progress,
                            const std::vector<uint8_t>* dictionary = nullptr);

// Decodes inFd into outFd (or only checks it when outFd is -1). When
// detect is true the format is taken from the first bytes (gzip or zlib),
// else format is required. A preset dictionary serves zlib and raw streams.
StreamResult decompressStream(int inFd, int outFd, Format format, bool detect, Progress& progress,
                              const std::vector<uint8_t>* dictionary = nullptr);

}  // namespace vok::tool

#endif
