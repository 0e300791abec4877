/*
 * vokdc.cpp - the vokdc program: gzip, zlib and raw deflate files compressed,
 * decompressed and tested with the codec layer, and the benchmark of the
 * library's codecs against the peers linked into the build.
 *
 * Conventions follow the familiar compressors: FILE becomes FILE.gz (or .zz,
 * .deflate) and back, "-" or no file means standard input to standard
 * output, inputs are kept unless --rm is given, an existing file is never
 * replaced without -f, and an output appears under its name only once it is
 * complete. Exit status: 0 success, 1 an error with some file, 2 a usage
 * error.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "file_io.h"
#include "streams.h"

namespace vok::tool {
namespace {

// Compress, Decompress and Test are carried out by Program, one input at a time; main() hands
// Bench to runBench() instead. Code that compares with Compress alone treats Decompress and Test
// alike, since both decode.
enum class Mode { Compress, Decompress, Test, Bench };

// Filled by parseArguments() and read-only afterwards. Options are applied from left to right, so
// of two that set the same field the later one wins, for example -k after --rm.
struct Options {
    Mode mode = Mode::Compress;
    bool formatGiven = false;
    Format format = Format::Gzip;
    // Either 0 to 29 or kFastestLevel, which is -1 and comes from --fast. The command-line option
    // "-1" is something else: its digit is parsed as level 1.
    int level = 6;
    bool toStdout = false;
    std::string output;  // -o FILE
    bool force = false;
    bool removeInput = false;
    int verbosity = 1;  // 0 quiet, 1 normal, 2 verbose
    // A 0 from the command line is replaced by the processor count before parseArguments() returns
    // -1, so the codec calls see at least 1.
    unsigned threads = 1;
    bool json = false;
    bool generated = false;  // bench: the generated corpus besides the files
    std::string dictPath;    // --dict FILE
    // May be empty although --dict was given, when the file is empty; whether a dictionary is in
    // use is therefore decided by dictPath.
    std::vector<uint8_t> dictionary;
    std::vector<std::string> files;
};

const char kUsage[] =
    "usage: vokdc [compress|decompress|test|bench] [OPTION]... [FILE]...\n"
    "Try 'vokdc --help' for more information.\n";

const char kHelp[] =
    "NAME\n"
    "    vokdc - compress and decompress gzip, zlib and raw deflate files\n"
    "\n"
    "SYNOPSIS\n"
    "    vokdc [compress] [OPTION]... [FILE]...\n"
    "    vokdc decompress [OPTION]... [FILE]...      (also vokdc -d)\n"
    "    vokdc test [OPTION]... [FILE]...            (also vokdc -t)\n"
    "    vokdc bench [--json] [--time SECONDS] [--generated] [FILE]...\n"
    "\n"
    "DESCRIPTION\n"
    "    vokdc compresses each FILE to FILE.gz (FILE.zz for --format zlib,\n"
    "    FILE.deflate for --format deflate) and decompresses FILE.gz, FILE.zz,\n"
    "    FILE.zlib and FILE.deflate back to FILE (and FILE.tgz to FILE.tar).\n"
    "    Without FILE, or with -, it reads standard input and writes standard\n"
    "    output. Input files are kept unless --rm is given. An output file\n"
    "    appears under its name only when it is complete: a failed or\n"
    "    interrupted run leaves no partial file behind. An existing file is\n"
    "    never replaced without -f.\n"
    "\n"
    "    Decompression recognises gzip and zlib data by their first bytes;\n"
    "    raw deflate data has no signature and is read only with --format\n"
    "    deflate or from a file named *.deflate. A gzip file may hold several\n"
    "    members one after another (as --threads writes them); they decompress\n"
    "    to the concatenation of their contents.\n"
    "\n"
    "MODES\n"
    "    compress, -z, --compress       compress (the default)\n"
    "    decompress, -d, --decompress   decompress\n"
    "    test, -t, --test               check compressed files, write nothing\n"
    "    bench                          benchmark the codecs (see BENCHMARK)\n"
    "\n"
    "OPTIONS\n"
    "    -c, --stdout          write to standard output, keep input files\n"
    "    -o, --output FILE     write to FILE (one input only)\n"
    "    -f, --force           overwrite existing files; compress to a terminal\n"
    "    -k, --keep            keep input files (the default)\n"
    "        --rm              remove each input file once its output is\n"
    "                          complete and flushed to the disk\n"
    "    -1 ... -9             compression level: -1 fastest, -9 smallest\n"
    "                          (default 6)\n"
    "        --level N         compression level 0 to 29 (0 stores, 1-9 as\n"
    "                          above, 10-29 search harder)\n"
    "        --fast            the fastest mode: one pass, one hash probe per\n"
    "                          position, codes made per 128 KiB block (faster\n"
    "                          than -1, output a little larger)\n"
    "        --dict FILE       FILE is a preset dictionary (its last 32 KiB\n"
    "                          count): compression needs --format zlib or\n"
    "                          deflate, at any level or --fast; a zlib\n"
    "                          stream names the dictionary by its Adler-32,\n"
    "                          and decompress and test need the same FILE\n"
    "    -F, --format FMT      gzip (default), zlib or deflate\n"
    "    -T, --threads N       compress on N threads: the input is cut into\n"
    "                          1 MiB pieces written as independent gzip\n"
    "                          members (gzip format only); 0 means one per\n"
    "                          processor\n"
    "    -q, --quiet           no warnings and no progress line\n"
    "    -v, --verbose         name each file with its sizes and ratio\n"
    "    -h, --help            this text\n"
    "    -V, --version         the version\n"
    "\n"
    "    Short options combine (-dc, -9kf). On a terminal a progress line\n"
    "    (bytes done, ratio, speed) is shown for inputs over 4 MiB.\n"
    "\n"
    "BENCHMARK\n"
    "    vokdc bench compresses, decompresses and verifies every input in\n"
    "    memory with every codec of the library at a few levels, and with the\n"
    "    peer libraries linked into the build at the same levels, and prints\n"
    "    one table: codec, level, implementation, ratio (input bytes over\n"
    "    compressed bytes), compression and decompression speed in MB/s of\n"
    "    input (10^6 bytes per second). Without FILE it uses a generated\n"
    "    corpus of text, binary, log, random and run-length data (4 MiB);\n"
    "    --generated adds that corpus to the files. Deflate runs as raw\n"
    "    streams, without zlib or gzip framing. The table shows the totals\n"
    "    over all inputs.\n"
    "    --json prints the results as one JSON object instead; --time SECONDS\n"
    "    sets the least time spent on each measurement (default 0.05); -v also\n"
    "    prints a table per input.\n"
    "\n"
    "EXIT STATUS\n"
    "    0 success, 1 an error with at least one file (the others are still\n"
    "    processed), 2 a usage error.\n"
    "\n"
    "EXAMPLES\n"
    "    vokdc big.log                 writes big.log.gz, keeps big.log\n"
    "    vokdc -9 --rm big.log         writes big.log.gz, removes big.log\n"
    "    vokdc -d big.log.gz           writes big.log\n"
    "    tar cf - dir | vokdc -T 8 > dir.tar.gz\n"
    "    vokdc -dc dir.tar.gz | tar xf -\n"
    "    vokdc bench --json > results.json\n";

// Returns the exit status, so that a caller can print the message and leave in one return
// statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "vokdc: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Accepts text only if all of it is one decimal number within the limits; value is left untouched
// on failure. "12x" fails because conversion stops at the x, and a number too large for long fails
// through errno.
bool parseNumber(const std::string& text, long minimum, long maximum, long& value) {
    // Without this test an empty string would pass as 0, because strtol stops at once on the
    // terminating zero.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < minimum || v > maximum) return false;
    value = v;
    return true;
}

bool parseFormat(const std::string& text, Format& format) {
    if (text == "gzip" || text == "gz") {
        format = Format::Gzip;
    } else if (text == "zlib") {
        format = Format::Zlib;
    } else if (text == "deflate" || text == "raw") {
        format = Format::Deflate;
    } else {
        return false;
    }
    return true;
}

// Parses the command line; returns -1 to go on, or an exit status.
int parseArguments(int argc, char** argv, Options& opt, double& benchTime) {
    int first = 1;
    // A mode word counts only as the very first argument. In "vokdc -v test" the word test is a
    // file name, and a file called "test" can be given first as "./test" or after "--".
    if (argc > 1) {
        std::string command = argv[1];
        if (command == "compress") {
            opt.mode = Mode::Compress;
            first = 2;
        } else if (command == "decompress") {
            opt.mode = Mode::Decompress;
            first = 2;
        } else if (command == "test") {
            opt.mode = Mode::Test;
            first = 2;
        } else if (command == "bench") {
            opt.mode = Mode::Bench;
            first = 2;
        }
    }
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" stands for standard input and is kept in the file list, where processOne()
        // recognises it. An empty argument is also kept as a name.
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            opt.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            std::string value;
            bool hasValue = false;
            // Splits at the first equals sign, so "--output=a=b" has the name "output" and the
            // value "a=b".
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                hasValue = true;
            }
            // Prefers the value after the equals sign, even an empty one, and otherwise consumes
            // the next argument by moving the outer loop's index. That argument is taken as it is,
            // even if it begins with a dash.
            auto takeValue = [&]() -> bool {
                if (hasValue) return true;
                if (i + 1 >= argc) return false;
                value = argv[++i];
                return true;
            };
            // Part of each condition for an option without a value. "--force=1" therefore matches
            // no branch and ends as an unknown option.
            auto noValue = [&]() { return !hasValue; };
            long number = 0;
            // Status 0 is returned at once, so later arguments are not looked at and main()
            // processes no file.
            if (name == "help" && noValue()) {
                std::fputs(kHelp, stdout);
                return 0;
            } else if (name == "version" && noValue()) {
                std::printf("vokdc %s\n", VOKDC_TOOL_VERSION);
                return 0;
            } else if (name == "compress" && noValue()) {
                opt.mode = Mode::Compress;
            } else if (name == "decompress" && noValue()) {
                opt.mode = Mode::Decompress;
            } else if (name == "test" && noValue()) {
                opt.mode = Mode::Test;
            } else if (name == "stdout" && noValue()) {
                opt.toStdout = true;
            } else if (name == "force" && noValue()) {
                opt.force = true;
            } else if (name == "keep" && noValue()) {
                opt.removeInput = false;
            } else if (name == "rm" && noValue()) {
                opt.removeInput = true;
            } else if (name == "quiet" && noValue()) {
                opt.verbosity = 0;
            } else if (name == "verbose" && noValue()) {
                opt.verbosity = 2;
            } else if (name == "json" && noValue()) {
                opt.json = true;
            } else if (name == "generated" && noValue()) {
                opt.generated = true;
            } else if (name == "fast" && noValue()) {
                opt.level = kFastestLevel;
            } else if (name == "dict") {
                if (!takeValue() || value.empty()) return usageError("option --dict needs a file name");
                opt.dictPath = value;
            } else if (name == "output") {
                if (!takeValue() || value.empty()) return usageError("option --output needs a file name");
                opt.output = value;
            } else if (name == "level") {
                // parseNumber() writes into number and the level is set only on success; the range
                // fits an int, so the cast below loses nothing.
                if (!takeValue() || !parseNumber(value, 0, 29, number))
                    return usageError("--level needs a number from 0 to 29");
                opt.level = int(number);
            } else if (name == "format") {
                if (!takeValue() || !parseFormat(value, opt.format))
                    return usageError("--format needs gzip, zlib or deflate");
                opt.formatGiven = true;
            } else if (name == "threads") {
                if (!takeValue() || !parseNumber(value, 0, 1024, number))
                    return usageError("--threads needs a number from 0 to 1024");
                opt.threads = unsigned(number);
            } else if (name == "time") {
                char* end = nullptr;
                if (!takeValue()) return usageError("--time needs a number of seconds");
                benchTime = std::strtod(value.c_str(), &end);
                // Rejects text without a number, text after the number, and values outside the
                // range. The range test is written as a negated "inside" test so that "nan" is
                // refused too: each comparison with it is false.
                if (end == value.c_str() || *end != '\0' || !(benchTime > 0 && benchTime <= 60))
                    return usageError("--time needs a number of seconds (above 0, at most 60)");
            } else {
                return usageError("unknown option '" + arg + "'");
            }
            continue;
        }
        // A group of short options; a digit run is a level; -o, -F and -T
        // take the rest of the group or the next argument.
        for (size_t k = 1; k < arg.size(); ++k) {
            char c = arg[k];
            // The whole run of digits is one level: "-19" means 19, not 1 followed by 9.
            if (c >= '0' && c <= '9') {
                size_t end = k;
                while (end < arg.size() && arg[end] >= '0' && arg[end] <= '9') ++end;
                long number = 0;
                if (!parseNumber(arg.substr(k, end - k), 0, 29, number))
                    return usageError("level must be from 0 to 29");
                opt.level = int(number);
                // Steps back to the last digit because the loop adds one. In "-12v", k starts at
                // 1, end is 3, k becomes 2, and the next round sees the v.
                k = end - 1;
                continue;
            }
            if (c == 'o' || c == 'F' || c == 'T') {
                // "-T8" and "-T 8" mean the same. In "-cofile" the c is handled first, then "file"
                // becomes the output name.
                std::string value = arg.substr(k + 1);
                if (value.empty()) {
                    if (i + 1 >= argc) return usageError(std::string("option -") + c + " needs a value");
                    value = argv[++i];
                }
                long number = 0;
                if (c == 'o') {
                    if (value.empty()) return usageError("option -o needs a file name");
                    opt.output = value;
                } else if (c == 'F') {
                    if (!parseFormat(value, opt.format)) return usageError("--format needs gzip, zlib or deflate");
                    opt.formatGiven = true;
                } else {
                    if (!parseNumber(value, 0, 1024, number))
                        return usageError("--threads needs a number from 0 to 1024");
                    opt.threads = unsigned(number);
                }
                // The rest of the group was the value, so its characters must not be read as
                // further options.
                break;
            }
            switch (c) {
                case 'z': opt.mode = Mode::Compress; break;
                case 'd': opt.mode = Mode::Decompress; break;
                case 't': opt.mode = Mode::Test; break;
                case 'c': opt.toStdout = true; break;
                case 'f': opt.force = true; break;
                case 'k': opt.removeInput = false; break;
                case 'q': opt.verbosity = 0; break;
                case 'v': opt.verbosity = 2; break;
                case 'h': std::fputs(kHelp, stdout); return 0;
                case 'V': std::printf("vokdc %s\n", VOKDC_TOOL_VERSION); return 0;
                default: return usageError(std::string("unknown option '-") + c + "'");
            }
        }
    }
    // The library call may return 0 when it can't tell the number of processors; one thread is
    // used then.
    if (opt.threads == 0) {
        unsigned n = std::thread::hardware_concurrency();
        opt.threads = n ? n : 1;
    }
    // These checks follow the loop because they concern combinations, which must be judged alike
    // in whatever order the options came.
    if (opt.mode != Mode::Bench && (opt.json || opt.generated)) return usageError("--json and --generated belong to bench");
    if (!opt.output.empty() && opt.toStdout) return usageError("-c and -o exclude each other");
    if (!opt.output.empty() && opt.files.size() > 1) return usageError("-o takes one input file");
    if (opt.mode == Mode::Test && !opt.output.empty()) return usageError("test writes no output");
    if (!opt.dictPath.empty()) {
        if (opt.mode == Mode::Bench) return usageError("--dict does not belong to bench");
        // Gzip is also the default, so compressing with --dict needs an explicit format.
        // Decompressing and testing pass this check without one, since their format may come from
        // the data or the file name.
        if (opt.mode == Mode::Compress && opt.format == Format::Gzip)
            return usageError("--dict needs --format zlib or deflate");
        // Loaded once here, before any input is touched. A failure is reported as a file error,
        // status 1, rather than as a usage error.
        int fd = openForReading(opt.dictPath);
        if (fd < 0) {
            std::fprintf(stderr, "vokdc: %s: %s\n", opt.dictPath.c_str(), lastError().c_str());
            return 1;
        }
        // The whole file is kept: the zlib header names it by the Adler-32 of
        // all of it, though only its last 32 KiB can be referred to.
        uint8_t piece[65536];
        for (;;) {
            long long n = readFully(fd, piece, sizeof piece);
            if (n < 0) {
                std::fprintf(stderr, "vokdc: %s: %s\n", opt.dictPath.c_str(), lastError().c_str());
                closeFile(fd);
                return 1;
            }
            // The last piece is usually short and is still added; the end shows as a count of 0 in
            // the following round.
            if (n == 0) break;
            opt.dictionary.insert(opt.dictionary.end(), piece, piece + n);
        }
        closeFile(fd);
    }
    // Distinct from the exit statuses 0, 1 and 2, so main() can test for a value of at least 0.
    return -1;
}

// The suffix added when compressing. Each one is also listed in kSuffixes with an empty
// replacement, so decompressing gives the original name back; a change here needs the matching row
// there.
const char* suffixOf(Format format) {
    switch (format) {
        case Format::Zlib: return ".zz";
        case Format::Deflate: return ".deflate";
        case Format::Gzip: break;
    }
    return ".gz";
}

// The name must be longer than the tail, so a file called just ".gz" doesn't match and can't turn
// into an empty output name. The comparison is case-sensitive.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// To get the output name, suffix is cut off and replacement is appended: "a.tgz" loses ".tgz",
// gains ".tar" and becomes "a.tar".
struct SuffixRule {
    const char* suffix;
    const char* replacement;
    Format format;
};

// No name can match two rows, since "a.tgz" ends in "tgz" and not in ".gz", so their order doesn't
// matter. A new suffix that is the tail of another would change that.
constexpr SuffixRule kSuffixes[] = {
    {".gz", "", Format::Gzip},         {".tgz", ".tar", Format::Gzip}, {".zz", "", Format::Zlib},
    {".zlib", "", Format::Zlib},       {".deflate", "", Format::Deflate},
};

// The compressed-file suffix rule that matches name, limited to format when
// one is given.
const SuffixRule* matchSuffix(const std::string& name, const Format* format) {
    // The returned pointer refers to the constant table and stays valid for the whole run; null
    // means that no rule fits.
    for (const SuffixRule& rule : kSuffixes) {
        if (format && rule.format != *format) continue;
        if (endsWith(name, rule.suffix)) return &rule;
    }
    return nullptr;
}

// Runs one file operation per input. processOne() and processStdin() settle the format and the
// output, runStream() calls the codec side, reportStream() turns its result into messages and a
// success flag, and toFile() wraps these steps in a PendingFile. Each step returns false after a
// problem, and run() folds the flags into the exit status.
class Program {
public:
    explicit Program(const Options& opt) : opt_(opt) {}

    // A failed input doesn't stop the loop; it sets the status to 1, and later successes don't
    // reset it.
    int run() {
        std::vector<std::string> files = opt_.files;
        if (files.empty()) files.push_back("-");
        int status = 0;
        for (const std::string& file : files) {
            if (!processOne(file)) status = 1;
        }
        return status;
    }

private:
    // Prints at every verbosity, so -q doesn't hide errors.
    void error(const std::string& name, const std::string& what) const {
        std::fprintf(stderr, "vokdc: %s: %s\n", name.c_str(), what.c_str());
    }
    // Verbosity decides just whether the text appears. A caller that returns false after a
    // warning, as for a directory, does so under -q as well, and the exit status is 1.
    void warn(const std::string& name, const std::string& what) const {
        if (opt_.verbosity > 0) error(name, what);
    }

    // True only for Kind::Ok. Callers must look at the return value before they publish an output,
    // describe the result or remove an input. A write failure is reported under the output's name,
    // the other failures under the input's.
    bool reportStream(const std::string& inName, const std::string& outName, const StreamResult& r) const {
        using Kind = StreamResult::Kind;
        switch (r.kind) {
            case Kind::Ok:
                // Extra bytes are worth a warning but don't make the operation fail, so the output
                // is kept.
                if (r.trailingData) warn(inName, "trailing data after the compressed stream ignored");
                return true;
            case Kind::ReadError: error(inName, std::strerror(r.error)); break;
            case Kind::WriteError: error(outName, std::strerror(r.error)); break;
            case Kind::NotFormat:
                error(inName, std::string("not in ") + (opt_.formatGiven ? formatName(opt_.format) : "gzip") +
                                  " format");
                break;
            case Kind::Corrupt: error(inName, "corrupt data at byte " + std::to_string(r.offset)); break;
            case Kind::Truncated: error(inName, "unexpected end of file"); break;
            case Kind::Internal: error(inName, "internal error of the codec"); break;
        }
        // The decoder's own wording is added under -v alone. Both a null pointer and an empty text
        // mean that there is nothing to add.
        if (opt_.verbosity > 1 && r.reason && *r.reason) error(inName, std::string("(") + r.reason + ")");
        return false;
    }

    // The format a decompression of name uses, and whether it is detected.
    void decodeFormat(const std::string& name, Format& format, bool& detect) const {
        // An explicit --format wins over both the file name and the data, and switches detection
        // off.
        if (opt_.formatGiven) {
            format = opt_.format;
            detect = false;
            return;
        }
        // Of all suffixes just the one for raw deflate decides the format, as such data can't be
        // recognised by its first bytes. A file named "a.zz" that holds gzip data is still decoded
        // as gzip. Standard input passes an empty name, which matches no rule.
        const SuffixRule* rule = matchSuffix(name, nullptr);
        if (rule && rule->format == Format::Deflate) {
            format = Format::Deflate;
            detect = false;
            return;
        }
        // A starting value: with detect set, decompressStream() replaces it by what the first two
        // bytes show, or fails.
        format = Format::Gzip;
        detect = true;
    }

    StreamResult runStream(int inFd, int outFd, const std::string& displayName, uint64_t size, Format format,
                           bool detect) const {
        // The progress line goes to the terminal on descriptor 2, so redirecting standard output
        // doesn't hide it, while -q or a redirected standard error does.
        bool show = opt_.verbosity > 0 && isTerminal(2);
        // The size is 0 for standard input, which Progress takes as unknown. The last argument is
        // true for both decompressing and testing, where the input is the compressed side.
        Progress progress(show, displayName, size, opt_.mode != Mode::Compress);
        // The dictionary is passed as a null pointer unless --dict was given. Compression ignores
        // detect, and decompression has no use for the level and the thread count.
        StreamResult r = opt_.mode == Mode::Compress
                             ? compressStream(inFd, outFd, format, opt_.level, opt_.threads, progress,
                                              opt_.dictPath.empty() ? nullptr : &opt_.dictionary)
                             : decompressStream(inFd, outFd, format, detect, progress,
                                                opt_.dictPath.empty() ? nullptr : &opt_.dictionary);
        // The line is erased before the result is returned, so that messages printed by the caller
        // don't run into it.
        progress.finish();
        return r;
    }

    void describe(const std::string& name, const StreamResult& r, const std::string& outName) const {
        if (opt_.verbosity < 2) return;
        // Input and output swap roles between the modes; naming the sizes plain and packed lets
        // one formula serve both directions.
        uint64_t plain = opt_.mode == Mode::Compress ? r.bytesIn : r.bytesOut;
        uint64_t packed = opt_.mode == Mode::Compress ? r.bytesOut : r.bytesIn;
        // 1000 plain bytes packed into 250 give 75.0; 100 bytes that grow to 120 give -20.0. An
        // empty plain side gives 0.0 instead of a division by zero.
        double saved = plain ? 100.0 * (1.0 - double(packed) / double(plain)) : 0.0;
        if (opt_.mode == Mode::Test) {
            std::fprintf(stderr, "%s: OK (%s, %llu bytes)\n", name.c_str(), formatName(r.format),
                         (unsigned long long)plain);
            return;
        }
        // The sizes are printed in the order input, then output, whatever the mode. An empty
        // outName, used for standard output, leaves out the "wrote" part.
        std::fprintf(stderr, "%s: %.1f%% saved, %llu -> %llu bytes%s%s\n", name.c_str(), saved,
                     (unsigned long long)(opt_.mode == Mode::Compress ? plain : packed),
                     (unsigned long long)(opt_.mode == Mode::Compress ? packed : plain),
                     outName.empty() ? "" : ", wrote ", outName.c_str());
    }

    bool processStdin() {
        // Applies to decoding only: typing text into a compression is a normal use, so that mode
        // reads from a terminal without -f.
        if (opt_.mode != Mode::Compress && isTerminal(0) && !opt_.force) {
            std::fprintf(stderr, "vokdc: compressed data not read from a terminal (use -f to force)\n");
            return false;
        }
        Format format = opt_.format;
        bool detect = false;
        if (opt_.mode != Mode::Compress) decodeFormat("", format, detect);
        if (!opt_.output.empty() && opt_.output != "-") {
            // The default PathInfo has the kind Missing, so toFile() finds no clash with the input
            // and copies no attributes. The empty last argument tells it that there is no input
            // file to remove, even with --rm.
            return toFile(standardInput(), "stdin", PathInfo(), opt_.output, format, detect, "");
        }
        // Checked after the -o case, since an output file makes the terminal irrelevant. Test mode
        // isn't affected, because the condition asks for Compress.
        if (opt_.mode == Mode::Compress && isTerminal(1) && !opt_.force) {
            std::fprintf(stderr, "vokdc: compressed data not written to a terminal (use -f to force)\n");
            return false;
        }
        // Descriptor -1 makes the decoder check the data without writing. The standard descriptors
        // are obtained here because fetching them also switches them to binary mode on Windows.
        StreamResult r = runStream(standardInput(), opt_.mode == Mode::Test ? -1 : standardOutput(), "stdin", 0,
                                   format, detect);
        if (!reportStream("stdin", "stdout", r)) return false;
        describe("stdin", r, "");
        return true;
    }

    bool processOne(const std::string& name) {
        if (name == "-") return processStdin();
        PathInfo info = pathInfo(name);
        if (info.kind == PathKind::Missing) {
            // Still shows the error of the lookup in pathInfo(), so nothing that may change errno
            // should be put in between.
            error(name, lastError());
            return false;
        }
        if (info.kind == PathKind::Directory) {
            warn(name, "is a directory -- ignored");
            return false;
        }
        // Devices, pipes and the like are accepted when -f, -c or test mode asks for them;
        // otherwise they would be turned into a file by accident, for instance through a wildcard.
        if (info.kind != PathKind::Regular && !opt_.force && !opt_.toStdout && opt_.mode != Mode::Test) {
            warn(name, "is not a regular file -- ignored");
            return false;
        }

        Format format = opt_.format;
        bool detect = false;
        std::string outName;
        if (opt_.mode == Mode::Compress) {
            // Looks just for suffixes of the format being written. With gzip, "a.gz" and "a.tgz"
            // are refused, whereas "a.zz" is compressed to "a.zz.gz". With -c, -o or -f the suffix
            // is no obstacle.
            const SuffixRule* has = matchSuffix(name, &format);
            if (has && !opt_.toStdout && opt_.output.empty() && !opt_.force) {
                error(name, std::string("already has ") + has->suffix + " suffix -- unchanged");
                return false;
            }
            outName = name + suffixOf(format);
        } else {
            decodeFormat(name, format, detect);
            // With an explicit format the suffix has to belong to it: "-F zlib" on "a.gz" finds no
            // rule. Without one, each known suffix serves to build the name, whatever the data
            // turns out to be.
            const SuffixRule* rule = matchSuffix(name, opt_.formatGiven ? &opt_.format : nullptr);
            // "logs/a.tgz" becomes "logs/a" plus ".tar"; the folder part stays, so the output
            // lands beside the input.
            if (rule) outName = name.substr(0, name.size() - std::strlen(rule->suffix)) + rule->replacement;
            // A name without a known suffix is a problem only if the output name has to be derived
            // from it; testing writes nothing, and -c and -o name the destination themselves.
            if (opt_.mode == Mode::Decompress && !rule && !opt_.toStdout && opt_.output.empty()) {
                error(name, "unknown suffix -- ignored");
                return false;
            }
        }
        // Overrides the derived name. A value of "-" selects standard output further down.
        if (!opt_.output.empty()) outName = opt_.output;

        // From here on this method owns inFd; toFile() and runStream() leave it open, so every way
        // out must pass a closeFile().
        int inFd = openForReading(name);
        if (inFd < 0) {
            error(name, lastError());
            return false;
        }
        bool ok;
        if (opt_.mode == Mode::Test) {
            StreamResult r = runStream(inFd, -1, name, info.size, format, detect);
            ok = reportStream(name, "", r);
            if (ok) describe(name, r, "");
        } else if (opt_.toStdout || outName == "-") {
            if (opt_.mode == Mode::Compress && isTerminal(1) && !opt_.force) {
                std::fprintf(stderr, "vokdc: compressed data not written to a terminal (use -f to force)\n");
                // This early return skips the common close at the end, so the input is closed
                // here.
                closeFile(inFd);
                return false;
            }
            // Neither this route nor the test route ever removes the input: --rm takes effect in
            // toFile() alone.
            StreamResult r = runStream(inFd, standardOutput(), name, info.size, format, detect);
            ok = reportStream(name, "stdout", r);
            if (ok) describe(name, r, "");
        } else {
            // name is given twice: first for messages, then as the path that --rm may delete.
            ok = toFile(inFd, name, info, outName, format, detect, name);
        }
        closeFile(inFd);
        return ok;
    }

    // Writes the result for one input into outName through a temporary file;
    // removes the input afterwards when asked (inputPath not empty).
    bool toFile(int inFd, const std::string& name, const PathInfo& info, const std::string& outName, Format format,
                bool detect, const std::string& inputPath) {
        PathInfo existing = pathInfo(outName);
        if (existing.kind != PathKind::Missing) {
            // Compared by device and inode, so another spelling of the path or a link is noticed
            // too. It comes before the -f test because even -f must not let an output replace its
            // own input.
            if (sameFile(existing, info)) {
                error(name, "input and output are the same file");
                return false;
            }
            // This early test saves the work of a whole run whose result couldn't be published;
            // commit() makes the binding one at the end.
            if (!opt_.force) {
                error(outName, "already exists; use -f to overwrite");
                return false;
            }
            // Reached with -f alone, which may replace files but not a directory.
            if (existing.kind == PathKind::Directory) {
                error(outName, "is a directory");
                return false;
            }
        }
        // The destructor removes the temporary file on any return that comes before a successful
        // commit(), and an existing file of the final name stays as it was until then.
        PendingFile out;
        if (!out.create(outName)) {
            error(outName, lastError());
            return false;
        }
        StreamResult r = runStream(inFd, out.fd(), name, info.size, format, detect);
        // Truncated or corrupt input stops here, so what was decoded up to the error doesn't
        // appear under the final name.
        if (!reportStream(name, outName, r)) {
            out.abandon();
            return false;
        }
        // After the last write, which would alter the copied time, and before commit(), which
        // closes the descriptor that this call needs.
        out.copyAttributes(info);
        if (!out.commit(opt_.force)) {
            // Without -f this happens when a file of that name appeared after the check at the
            // top, during the run. errno must be read before any other call can change it.
            if (errno == EEXIST) {
                error(outName, "already exists; use -f to overwrite");
            } else {
                error(outName, lastError());
            }
            return false;
        }
        describe(name, r, outName);
        // The input is deleted last, once commit() has flushed and renamed the output; an earlier
        // removal could lose the data if the commit failed. If the deletion fails, the finished
        // output stays, but the file counts as failed.
        if (opt_.removeInput && !inputPath.empty() && !removeFile(inputPath)) {
            error(inputPath, "not removed: " + lastError());
            return false;
        }
        return true;
    }

    // A reference, not a copy: the Options object must outlive the Program, as the one in main()
    // does.
    const Options& opt_;
};

}  // namespace
}  // namespace vok::tool

int main(int argc, char** argv) {
    using namespace vok::tool;
    Options opt;
    double benchTime = 0.05;
    int status = parseArguments(argc, argv, opt, benchTime);
    // A status of 0 or more means that parsing has already settled the run: help or version was
    // printed, or an error reported.
    if (status >= 0) return status;
    if (opt.mode == Mode::Bench) {
        BenchOptions bench;
        bench.files = opt.files;
        bench.json = opt.json;
        // Without files the generated corpus is the only input, so it is switched on even if
        // --generated wasn't given.
        bench.generated = opt.generated || opt.files.empty();
        bench.verbose = opt.verbosity > 1;
        bench.minSeconds = benchTime;
        return runBench(bench);
    }
    // Installed before the first PendingFile is created, so that an interruption at any later
    // point finds the handler ready. The benchmark has returned by now and runs without it.
    installSignalCleanup();
    return Program(opt).run();
}
