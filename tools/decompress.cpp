/*
 * decompress.cpp - decoding of one gzip, zlib or raw deflate stream for the
 * vokdc program with the codec layer's streaming inflater.
 *
 * Input is read in large pieces and handed to the decoder until it has used
 * all of it and has no output left to give; decoder errors become the
 * program's error kinds (not the format, corrupt data at an input offset,
 * unexpected end). Bytes after a complete stream are not an error; they are
 * reported so that the program can warn about them.
 */
#include <cerrno>
#include <vector>

#include "file_io.h"
#include "inflate_decoder.h"
#include "streams.h"

namespace vok::tool {
namespace {

using codecs::DeflateFraming;
using codecs::InflateDecoder;
using codecs::InflateStatus;

constexpr size_t kReadSize = 256 * 1024;
constexpr size_t kWriteSize = 256 * 1024;

DeflateFraming framingOf(Format format) {
    switch (format) {
        case Format::Zlib: return DeflateFraming::Zlib;
        case Format::Deflate: return DeflateFraming::Raw;
        case Format::Gzip: break;
    }
    return DeflateFraming::Gzip;
}

bool looksLikeZlib(uint8_t cmf, uint8_t flg) {
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((unsigned(cmf) << 8) | flg) % 31 == 0;
}

void fromDecoder(const InflateDecoder& dec, InflateStatus st, StreamResult& r) {
    using Kind = StreamResult::Kind;
    r.reason = dec.message();
    r.offset = dec.errorOffset();
    switch (st) {
        case InflateStatus::BadHeader: r.kind = r.offset == 0 ? Kind::NotFormat : Kind::Corrupt; break;
        case InflateStatus::TruncatedInput: r.kind = Kind::Truncated; break;
        case InflateStatus::LibraryError:
        case InflateStatus::OutputFull: r.kind = Kind::Internal; break;
        default: r.kind = Kind::Corrupt; break;
    }
}

}  // namespace

StreamResult decompressStream(int inFd, int outFd, Format format, bool detect, Progress& progress,
                              const std::vector<uint8_t>* dictionary) {
    StreamResult result;
    std::vector<uint8_t> in(kReadSize);
    std::vector<uint8_t> out(kWriteSize);

    long long n = readFully(inFd, in.data(), in.size());
    if (n < 0) {
        result.kind = StreamResult::Kind::ReadError;
        result.error = errno;
        return result;
    }
    if (detect) {
        if (n == 0 || (n == 1 && in[0] == 0x1f)) {
            result.kind = StreamResult::Kind::Truncated;
            return result;
        }
        if (n >= 2 && in[0] == 0x1f && in[1] == 0x8b) {
            format = Format::Gzip;
        } else if (n >= 2 && looksLikeZlib(in[0], in[1])) {
            format = Format::Zlib;
        } else {
            result.kind = StreamResult::Kind::NotFormat;
            return result;
        }
    }
    result.format = format;

    InflateDecoder dec(framingOf(format));
    // gzip has no preset dictionaries: the decoder refuses one and goes on.
    if (dictionary) dec.setDictionary(dictionary->data(), dictionary->size());
    bool ended = false;
    while (n > 0 && !ended) {
        size_t pos = 0;
        size_t made = 0;
        do {
            size_t used = 0;
            InflateStatus st = dec.decode(in.data() + pos, size_t(n) - pos, used, out.data(), out.size(), made);
            pos += used;
            if (made > 0 && outFd >= 0 && !writeFully(outFd, out.data(), made)) {
                result.kind = StreamResult::Kind::WriteError;
                result.error = errno;
                return result;
            }
            if (st == InflateStatus::StreamEnd) {
                ended = true;
                if (pos < size_t(n)) result.trailingData = true;
                break;
            }
            if (st != InflateStatus::Ok) {
                fromDecoder(dec, st, result);
                return result;
            }
            if (used == 0 && made == 0 && pos < size_t(n)) {
                // No progress with input and room at hand: the decoder is stuck.
                result.kind = StreamResult::Kind::Internal;
                return result;
            }
        } while (pos < size_t(n) || made == out.size());
        progress.update(dec.totalIn(), dec.totalOut());
        if (ended) break;
        n = readFully(inFd, in.data(), in.size());
        if (n < 0) {
            result.kind = StreamResult::Kind::ReadError;
            result.error = errno;
            return result;
        }
    }
    if (!ended) {
        InflateStatus st = dec.finish();
        if (st != InflateStatus::StreamEnd) {
            fromDecoder(dec, st, result);
            return result;
        }
    } else if (!result.trailingData) {
        // The stream ended exactly at the end of a piece: anything more?
        n = readFully(inFd, in.data(), 1);
        if (n > 0) result.trailingData = true;
    }
    if (format == Format::Gzip && dec.trailingData()) result.trailingData = true;
    result.bytesIn = dec.totalIn();
    result.bytesOut = dec.totalOut();
    return result;
}

}  // namespace vok::tool
