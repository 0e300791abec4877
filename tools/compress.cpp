/*
 * compress.cpp - compression of one stream for the vokdc program, on one
 * thread or in independent gzip members on several, and the progress line.
 *
 * With several threads the input is cut into pieces of kPieceSize bytes;
 * each piece becomes a complete gzip member of its own (header, deflate
 * stream, CRC-32 and size), so the concatenation is a valid multi-member
 * file that any gzip decoder restores to the whole input. The reading
 * thread keeps at most two pieces per worker in flight and writes finished
 * members strictly in input order.
 */
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "deflate_encoder.h"
#include "deflate_fastest_encoder.h"
#include "file_io.h"
#include "streams.h"

namespace vok::tool {
namespace {

using codecs::CodecStatus;
using codecs::DeflateEncoder;
using codecs::DeflateFraming;

constexpr size_t kReadSize = 256 * 1024;
// Matches cannot reach from one piece into the next, so a smaller value costs compression, while a
// larger one raises the memory held per worker.
constexpr size_t kPieceSize = 1u << 20;

// Gzip leaves the switch by break, so the function also has a return value for anything outside
// the listed formats.
DeflateFraming framingOf(Format format) {
    switch (format) {
        case Format::Zlib: return DeflateFraming::Zlib;
        case Format::Deflate: return DeflateFraming::Raw;
        case Format::Gzip: break;
    }
    return DeflateFraming::Gzip;
}

// One of the two encoders behind one interface.
class SerialEncoder {
public:
    // Creates exactly one of the two encoders. fastest_ records which, and the methods below rely
    // on it to choose the pointer that is not null. In the fastest mode level has no further use.
    SerialEncoder(Format format, int level, const std::vector<uint8_t>* dictionary)
        : fastest_(level == kFastestLevel) {
        if (fastest_) {
            fast_ = std::make_unique<codecs::FastestDeflateEncoder>(codecs::FastestCode::Dynamic, framingOf(format));
            if (dictionary) setupStatus_ = fast_->setDictionary(dictionary->data(), dictionary->size());
        } else {
            slow_ = std::make_unique<DeflateEncoder>(level, framingOf(format));
            if (dictionary) setupStatus_ = slow_->setDictionary(dictionary->data(), dictionary->size());
        }
    }
    CodecStatus status() const {
        // A failed dictionary is reported ahead of the encoder's own status, so compressSerial
        // stops before it reads any input.
        if (setupStatus_ != CodecStatus::Ok) return setupStatus_;
        return fastest_ ? fast_->status() : slow_->status();
    }
    CodecStatus write(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
        return fastest_ ? fast_->write(data, size, out) : slow_->write(data, size, out);
    }
    CodecStatus finish(std::vector<uint8_t>& out) { return fastest_ ? fast_->finish(out) : slow_->finish(out); }

private:
    bool fastest_;
    CodecStatus setupStatus_ = CodecStatus::Ok;
    std::unique_ptr<codecs::FastestDeflateEncoder> fast_;
    std::unique_ptr<DeflateEncoder> slow_;
};

StreamResult compressSerial(int inFd, int outFd, Format format, int level, Progress& progress,
                            const std::vector<uint8_t>* dictionary) {
    StreamResult result;
    result.format = format;
    SerialEncoder encoder(format, level, dictionary);
    if (encoder.status() != CodecStatus::Ok) {
        result.kind = StreamResult::Kind::Internal;
        return result;
    }
    std::vector<uint8_t> piece(kReadSize);
    std::vector<uint8_t> out;
    // Room for a full read plus an eighth, 294912 bytes; out can still grow past it.
    out.reserve(kReadSize + kReadSize / 8);
    for (;;) {
        long long n = readFully(inFd, piece.data(), piece.size());
        if (n < 0) {
            result.kind = StreamResult::Kind::ReadError;
            // errno is copied at once, before another library call can change it.
            result.error = errno;
            return result;
        }
        out.clear();
        // A count of 0 marks the end of input and calls finish instead of write. The loop returns
        // after that step, so finish runs once, and for empty input it is the sole encoder call.
        CodecStatus st = n > 0 ? encoder.write(piece.data(), size_t(n), out) : encoder.finish(out);
        if (st != CodecStatus::Ok) {
            result.kind = StreamResult::Kind::Internal;
            return result;
        }
        if (!writeFully(outFd, out.data(), out.size())) {
            result.kind = StreamResult::Kind::WriteError;
            result.error = errno;
            return result;
        }
        result.bytesIn += uint64_t(n);
        result.bytesOut += out.size();
        progress.update(result.bytesIn, result.bytesOut);
        if (n == 0) return result;
    }
}

// Passed between threads: the reader fills input before submit, a worker then owns both buffers,
// and once done is set under the pool's mutex the reader may use output and ok.
struct Piece {
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    bool done = false;
    bool ok = false;
};

// Workers taking pieces from a queue; the owner waits for them in order.
class MemberPool {
public:
    MemberPool(unsigned threads, int level) : level_(level) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
    }
    ~MemberPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, so a worker cannot miss it between testing its condition and
            // going to sleep.
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    void submit(const std::shared_ptr<Piece>& piece) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(piece);
        }
        wake_.notify_one();
    }
    void wait(const Piece& piece) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before sleeping, so a piece already finished returns at once,
        // and a wake-up for some other piece leads back to sleep.
        finished_.wait(lock, [&] { return piece.done; });
    }

private:
    void run() {
        for (;;) {
            std::shared_ptr<Piece> piece;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                // An empty queue is the sole way out, so pieces still queued when stopping_ is set
                // are compressed before the thread ends.
                if (queue_.empty()) return;
                piece = queue_.front();
                queue_.pop_front();
            }
            // From here to the next lock the worker holds no mutex, which lets the pieces be
            // compressed side by side.
            piece->output.reserve(piece->input.size() + piece->input.size() / 8 + 64);
            bool ok = level_ == kFastestLevel
                          ? codecs::deflateFastestCompress(piece->input.data(), piece->input.size(),
                                                           codecs::FastestCode::Dynamic, DeflateFraming::Gzip,
                                                           piece->output) == CodecStatus::Ok
                          : codecs::deflateCompress(piece->input.data(), piece->input.size(), level_,
                                                    DeflateFraming::Gzip, piece->output) == CodecStatus::Ok;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                piece->ok = ok;
                piece->done = true;
                // Swapping with an empty vector releases the memory, which clear would keep. The
                // input is thus gone while the finished member waits for its turn to be written.
                std::vector<uint8_t>().swap(piece->input);
            }
            finished_.notify_all();
        }
    }

    int level_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<std::shared_ptr<Piece>> queue_;
    bool stopping_ = false;
    // Declared last, so the mutex, the conditions and the queue exist before the constructor
    // starts a thread that uses them.
    std::vector<std::thread> workers_;
};

StreamResult compressParallel(int inFd, int outFd, int level, unsigned threads, Progress& progress) {
    StreamResult result;
    result.format = Format::Gzip;
    // On an early return inFlight is destroyed before the pool. Pieces not yet compressed survive
    // because the queue and the workers hold shared pointers of their own.
    MemberPool pool(threads, level);
    std::deque<std::shared_ptr<Piece>> inFlight;
    uint64_t bytesRead = 0;
    bool atEnd = false;
    bool anyPiece = false;

    // Waits for the oldest piece even if later ones are finished, which keeps the members in input
    // order. A false return means result already describes the failure.
    auto writeOldest = [&]() -> bool {
        std::shared_ptr<Piece> piece = inFlight.front();
        inFlight.pop_front();
        pool.wait(*piece);
        if (!piece->ok) {
            result.kind = StreamResult::Kind::Internal;
            return false;
        }
        if (!writeFully(outFd, piece->output.data(), piece->output.size())) {
            result.kind = StreamResult::Kind::WriteError;
            result.error = errno;
            return false;
        }
        result.bytesOut += piece->output.size();
        progress.update(bytesRead, result.bytesOut);
        return true;
    };

    while (!atEnd) {
        auto piece = std::make_shared<Piece>();
        piece->input.resize(kPieceSize);
        long long n = readFully(inFd, piece->input.data(), kPieceSize);
        if (n < 0) {
            result.kind = StreamResult::Kind::ReadError;
            result.error = errno;
            return result;  // the pool finishes what it holds and stops
        }
        // A short read means the end of input. With exactly 2 MiB the second read is still full,
        // so a third returns 0 and leaves the loop without adding an empty member.
        atEnd = size_t(n) < kPieceSize;
        // An empty input still becomes one (empty) member.
        if (n == 0 && anyPiece) break;
        piece->input.resize(size_t(n));
        bytesRead += uint64_t(n);
        anyPiece = true;
        pool.submit(piece);
        inFlight.push_back(piece);
        // Limits memory when reading outpaces compression or writing: with 4 threads the eighth
        // piece triggers a write, leaving seven before the next read.
        while (inFlight.size() >= 2 * size_t(threads)) {
            if (!writeOldest()) return result;
        }
    }
    while (!inFlight.empty()) {
        if (!writeOldest()) return result;
    }
    result.bytesIn = bytesRead;
    return result;
}

}  // namespace

const char* formatName(Format format) {
    switch (format) {
        case Format::Zlib: return "zlib";
        case Format::Deflate: return "deflate";
        case Format::Gzip: break;
    }
    return "gzip";
}

StreamResult compressStream(int inFd, int outFd, Format format, int level, unsigned threads, Progress& progress,
                            const std::vector<uint8_t>* dictionary) {
    // Only gzip allows members to be joined into one file, and compressParallel takes no
    // dictionary, so other cases run on one thread whatever threads says.
    if (threads > 1 && format == Format::Gzip && !dictionary)
        return compressParallel(inFd, outFd, level, threads, progress);
    return compressSerial(inFd, outFd, format, level, progress, dictionary);
}

Progress::Progress(bool enabled, std::string name, uint64_t totalIn, bool compressedInput)
    : enabled_(enabled), compressedInput_(compressedInput), name_(std::move(name)), total_(totalIn) {
    start_ = last_ = std::chrono::steady_clock::now();
}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t in, uint64_t out) {
    if (!enabled_) return;
    if (total_ != 0 && total_ < kProgressThreshold) return;
    if (total_ == 0 && in < kProgressThreshold) return;  // size unknown: start once it is large
    auto now = std::chrono::steady_clock::now();
    // Redraws come at least 200 ms apart; the first line is exempt through drawn_.
    if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double mib = 1024.0 * 1024.0;
    char line[256];
    int used;
    if (total_ != 0) {
        used = std::snprintf(line, sizeof line, "vokdc: %s: %.1f of %.1f MiB (%.0f%%)", name_.c_str(), double(in) / mib,
                             double(total_) / mib, 100.0 * double(in) / double(total_));
    } else {
        used = std::snprintf(line, sizeof line, "vokdc: %s: %.1f MiB", name_.c_str(), double(in) / mib);
    }
    // If a long name has already filled the buffer, the rest is left out and the cut but
    // terminated text is shown.
    if (used > 0 && size_t(used) < sizeof line) {
        // The ratio is plain over packed in both directions: reading 10 MiB of compressed data
        // that yields 40 MiB shows 4.00. The speed counts bytes read.
        uint64_t plain = compressedInput_ ? out : in;
        uint64_t packed = compressedInput_ ? in : out;
        std::snprintf(line + used, sizeof line - size_t(used), ", ratio %.2f, %.1f MB/s",
                      packed ? double(plain) / double(packed) : 0.0, seconds > 0 ? double(in) / 1e6 / seconds : 0.0);
    }
    // The carriage return overwrites the previous line, and the escape sequence erases what a
    // longer one left behind.
    std::fprintf(stderr, "\r%s\033[K", line);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    // Clearing drawn_ makes a second call do nothing, so the destructor can follow an explicit
    // finish.
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace vok::tool
