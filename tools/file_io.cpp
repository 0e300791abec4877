/*
 * file_io.cpp - descriptors, file facts and complete-or-absent output files
 * for the vokdc program.
 *
 * A pending output lives under "<final>.vokdc-<pid>-<n>.tmp" in the folder of
 * its final name, so the rename that publishes it stays on one file system.
 * Publishing without overwrite uses a hard link (which fails when the name
 * exists) and falls back to a check before the rename where links are not
 * supported; on Windows a rename without the replace flag refuses by itself.
 */
#include "file_io.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/time.h>
#include <unistd.h>
#endif

namespace vok::tool {
namespace {

#if defined(_WIN32)
// Ored into the open flags below so that Windows moves bytes unchanged instead of translating line
// ends, which would damage compressed data.
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

// The temporary file a signal handler removes; one pending output at a time.
char gPendingPath[4096];
// The handler reads this flag before the path, so it has the one type the language lets a signal
// handler share with normal code.
volatile std::sig_atomic_t gPendingSet = 0;

// The flag is down while the path is copied, so a signal arriving midway can't unlink a
// half-written name. A path that doesn't fit with its terminating zero (4096 bytes or more) is not
// remembered; such a file is still removed by abandon(), but not by the signal handler.
void rememberPending(const std::string& path) {
    if (path.size() >= sizeof gPendingPath) return;
    gPendingSet = 0;
    std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
    gPendingSet = 1;
}

void forgetPending() { gPendingSet = 0; }

int processId() {
#if defined(_WIN32)
    return _getpid();
#else
    return int(getpid());
#endif
}

}  // namespace

int standardInput() {
#if defined(_WIN32)
    _setmode(0, O_BINARY);
#endif
    return 0;
}

int standardOutput() {
#if defined(_WIN32)
    _setmode(1, O_BINARY);
#endif
    return 1;
}

bool isTerminal(int fd) {
#if defined(_WIN32)
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

// An error returns -1 even when earlier rounds had already filled part of the buffer, so a caller
// can't use partial data. A count below size, zero included, means that the end of the input was
// reached.
long long readFully(int fd, void* buffer, size_t size) {
    size_t done = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (done < size) {
        size_t want = size - done;
        // Keeps each request within what the int count of the Windows call can report; larger
        // buffers take several rounds.
        if (want > (1u << 30)) want = 1u << 30;
#if defined(_WIN32)
        int n = _read(fd, p + done, unsigned(want));
#else
        ssize_t n = ::read(fd, p + done, want);
#endif
        if (n < 0) {
            // An interrupted call transferred nothing, so the same range is asked for again.
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return (long long)done;
}

bool writeFully(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        size_t want = size > (1u << 30) ? (1u << 30) : size;
#if defined(_WIN32)
        int n = _write(fd, p, unsigned(want));
#else
        ssize_t n = ::write(fd, p, want);
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Follows symbolic links, so the facts are those of the target. Any failure of the call, not just
// an absent file, yields Missing and leaves errno set for a caller that wants to print the cause.
PathInfo pathInfo(const std::string& path) {
    PathInfo info;
#if defined(_WIN32)
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0) return info;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return info;
#endif
    if (S_ISREG(st.st_mode)) {
        info.kind = PathKind::Regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = PathKind::Directory;
    } else {
        info.kind = PathKind::Other;
    }
    info.size = uint64_t(st.st_size);
    info.device = uint64_t(st.st_dev);
    info.inode = uint64_t(st.st_ino);
    info.mode = unsigned(st.st_mode) & 07777u;
    info.mtimeSeconds = int64_t(st.st_mtime);
#if defined(__linux__)
    info.mtimeNanoseconds = st.st_mtim.tv_nsec;
#endif
    return info;
}

int openForReading(const std::string& path) {
#if defined(_WIN32)
    return _open(path.c_str(), O_RDONLY | kBinary);
#else
    return ::open(path.c_str(), O_RDONLY | kBinary);
#endif
}

void closeFile(int fd) {
    if (fd < 0) return;
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}

bool removeFile(const std::string& path) {
#if defined(_WIN32)
    return _unlink(path.c_str()) == 0;
#else
    return ::unlink(path.c_str()) == 0;
#endif
}

// Reads errno at the moment of the call, so it must come before anything else that could change
// it.
std::string lastError() { return std::strerror(errno); }

PendingFile::~PendingFile() { abandon(); }

// Drops an earlier pending file first, then tries names until one is new. For "a.gz" in process 42
// the first name is "a.gz.vokdc-42-0.tmp". The counter is shared by all objects of the process, so
// two of them don't pick the same name.
bool PendingFile::create(const std::string& finalPath) {
    static std::atomic<unsigned> counter{0};
    abandon();
    finalPath_ = finalPath;
    attributesCopied_ = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath_ = finalPath + ".vokdc-" + std::to_string(processId()) + "-" +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
#if defined(_WIN32)
        fd_ = _open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, _S_IREAD | _S_IWRITE);
#else
        // O_EXCL makes the call fail rather than open a file already there. Mode 0600 keeps the
        // unfinished output private to its owner until copyAttributes() or commit() sets the final
        // mode.
        fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, 0600);
#endif
        if (fd_ >= 0) {
            rememberPending(tempPath_);
            return true;
        }
        // Just a taken name is worth another attempt; other errors, such as a missing folder,
        // would repeat.
        if (errno != EEXIST) break;
    }
    tempPath_.clear();
    return false;
}

// Needs the open descriptor, so it belongs between the last write and commit(); a later write
// would change the modification time again. A source that isn't a regular file leaves
// attributesCopied_ false, and commit() then picks the mode.
void PendingFile::copyAttributes(const PathInfo& from) {
    if (fd_ < 0 || from.kind != PathKind::Regular) return;
    attributesCopied_ = true;
#if defined(_WIN32)
    (void)from;
#else
    (void)!fchmod(fd_, mode_t(from.mode & 0777u));
    struct timespec times[2];
    // The access time is given the same value as the modification time, since PathInfo carries no
    // access time.
    times[0].tv_sec = time_t(from.mtimeSeconds);
    times[0].tv_nsec = from.mtimeNanoseconds;
    times[1] = times[0];
    (void)!futimens(fd_, times);
#endif
}

bool PendingFile::commit(bool overwrite) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
#if defined(_WIN32)
    bool ok = _commit(fd_) == 0;
    ok = _close(fd_) == 0 && ok;
#else
    if (!attributesCopied_) {
        // No input file to copy from (standard input): the usual mode of a
        // new file, as the process's file-creation mask allows.
        mode_t mask = ::umask(0);
        ::umask(mask);
        (void)!fchmod(fd_, 0666 & ~mask);
    }
    // Data is flushed before the rename, so that the final name can't point to contents that a
    // crash loses. The close stands left of "&& ok" so that it runs even after a failed flush.
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
#endif
    fd_ = -1;
    if (ok) {
#if defined(_WIN32)
        DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
        ok = MoveFileExA(tempPath_.c_str(), finalPath_.c_str(), flags) != 0;
        if (!ok) {
            DWORD e = GetLastError();
            errno = (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) ? EEXIST : EIO;
        }
#else
        if (overwrite) {
            ok = ::rename(tempPath_.c_str(), finalPath_.c_str()) == 0;
        } else if (::link(tempPath_.c_str(), finalPath_.c_str()) == 0) {
            ::unlink(tempPath_.c_str());
        } else if (errno == EEXIST) {
            // The temporary file is still there; the common failure path below removes it.
            ok = false;
        } else {
            // No hard links here: check, then rename.
            struct stat st;
            if (::lstat(finalPath_.c_str(), &st) == 0) {
                errno = EEXIST;
                ok = false;
            } else {
                ok = ::rename(tempPath_.c_str(), finalPath_.c_str()) == 0;
            }
        }
        if (ok) {
            // Make the new name itself durable before anyone removes the input.
            std::string dir = ".";
            size_t slash = finalPath_.rfind('/');
            // "out/a.gz" gives "out", "/a.gz" gives "/", and a name without a slash keeps ".".
            if (slash != std::string::npos) dir = slash == 0 ? "/" : finalPath_.substr(0, slash);
            int dfd = ::open(dir.c_str(), O_RDONLY);
            if (dfd >= 0) {
                (void)::fsync(dfd);
                ::close(dfd);
            }
        }
#endif
    }
    if (!ok) {
        // Removing the file may overwrite errno, which the caller needs to tell EEXIST from other
        // failures.
        int saved = errno;
        removeFile(tempPath_);
        errno = saved;
    }
    // Comes after the rename or removal, so a signal before this point still finds the temporary
    // name registered.
    forgetPending();
    tempPath_.clear();
    return ok;
}

// Can be called repeatedly: the descriptor and the name are reset once handled, and after commit()
// both are already clear, so the destructor then does nothing. The file is closed before removal
// because Windows refuses to delete one that is open this way.
void PendingFile::abandon() {
    if (fd_ >= 0) {
        closeFile(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        removeFile(tempPath_);
        tempPath_.clear();
        forgetPending();
    }
}

#if defined(_WIN32)
void installSignalCleanup() {}
#else
static void removePendingAndExit(int sig) {
    // The handler limits itself to unlink, signal and raise, which POSIX allows inside a signal
    // handler; PendingFile's own methods use strings and can't be called here.
    if (gPendingSet) ::unlink(gPendingPath);
    // With the default action restored, raising the signal again ends the process by that signal,
    // so a parent shell sees the true cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installSignalCleanup() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        // A signal that was already ignored at start, as under nohup, stays ignored. The first
        // call both asks for the old setting and ignores the signal until the handler is in place.
        if (std::signal(sig, SIG_IGN) != SIG_IGN) std::signal(sig, removePendingAndExit);
    }
}
#endif

}  // namespace vok::tool
