/*
 * file_io.h - the few file operations the vokdc program needs, on POSIX and
 * on Windows: reading and writing whole descriptors, the facts about an
 * input, and output files that appear under their final name only once they
 * are complete (written to a temporary file in the same folder, flushed to
 * the disk, then renamed).
 */
#ifndef VOKDC_TOOLS_FILE_IO_H
#define VOKDC_TOOLS_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vok::tool {

// Descriptor numbers of the standard streams, switched to binary mode where
// the platform distinguishes it.
int standardInput();
int standardOutput();
bool isTerminal(int fd);

// Reads up to size bytes, retrying after interruptions and short reads until
// size bytes or the end of the input; returns the count, or -1 (errno set).
long long readFully(int fd, void* buffer, size_t size);

// Writes all size bytes; false on an error (errno set).
bool writeFully(int fd, const void* data, size_t size);

enum class PathKind { Missing, Regular, Directory, Other };

struct PathInfo {
    PathKind kind = PathKind::Missing;
    uint64_t size = 0;
    unsigned mode = 0;             // permission bits
    int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// True when both name the same existing file.
inline bool sameFile(const PathInfo& a, const PathInfo& b) {
    return a.kind != PathKind::Missing && b.kind != PathKind::Missing && a.device == b.device &&
           a.inode == b.inode && a.inode != 0;
}

PathInfo pathInfo(const std::string& path);

// Opens an existing file for reading; -1 with errno on failure.
int openForReading(const std::string& path);
void closeFile(int fd);

// Removes a file; false with errno on failure.
bool removeFile(const std::string& path);

// The text of the last system error.
std::string lastError();

// An output file written under a temporary name beside its final path.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();  // abandons the file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file; false with errno on failure.
    bool create(const std::string& finalPath);
    int fd() const { return fd_; }

    // Copies permissions and modification time of the input onto the output.
    void copyAttributes(const PathInfo& from);

    // Flushes the data to the disk, closes the file and gives it its final
    // name. Without overwrite an existing file of that name is left alone and
    // the commit fails with EEXIST. False with errno on failure; the
    // temporary file is then removed.
    bool commit(bool overwrite);

    // Closes and removes the temporary file.
    void abandon();

private:
    std::string finalPath_;
    std::string tempPath_;
    int fd_ = -1;
    bool attributesCopied_ = false;
};

// Removes any temporary output still pending when the program is stopped by
// a signal (POSIX only).
void installSignalCleanup();

}  // namespace vok::tool

#endif
