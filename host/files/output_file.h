// An output file, written under a short hidden temporary name in the same
// folder (".pcx-" and six random characters, so that any name that fits
// the folder fits it too) and given its real name only when complete, so
// that a failure never leaves a partial file under the output's name.
// A stream (see IsStreamTarget: "-" for standard output, a pipe, a FIFO, a
// device) is written as the bytes come, or, for a writer that opens the file
// by name and seeks in it, into a private temporary file copied out on
// Commit. A terminal is refused.
#ifndef PCX_HOST_FILES_OUTPUT_FILE_H
#define PCX_HOST_FILES_OUTPUT_FILE_H

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/files/file_lock.h"
#include "host/files/interrupt_cleanup.h"
#include "host/files/private_temporary.h"
#include "host/files/write_behind.h"

inline constexpr std::string_view TemporaryNamePrefix = ".pcx-";

// What happens to a file that already has the output's name.
enum class Existing {
    Keep,    // it stays as it is, and the output fails: the output is a new file
    Replace, // the output takes its place, with its permission bits and owner; a link is replaced itself
};

// How a replacement waits for another pcx run that holds the file it
// replaces (an append to it, say): set by the command, before any output.
// The file is replaced under its exclusive lock, so that no run that
// changes it is cut off by the replacement, and an append to it that did
// not finish is rolled back first (or, when its journal does not fit, the
// file is not replaced). `notice` is told once before the wait, of the
// rollback, and of foreign files beside the file, which are ignored.
void SetReplacementWait(LockWait wait, std::function<void(const std::string&)> notice);

class OutputFile {
public:
    // Creates the temporary file; throws ToolError(BadOutput).
    OutputFile(const std::filesystem::path& target, Existing existing);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(std::span<const uint8_t> bytes);
    void Write(const void* bytes, size_t count) { Write({static_cast<const uint8_t*>(bytes), count}); }

    // For writers that open the file themselves (the module): closes the
    // descriptor and leaves the empty temporary file to be filled by name.
    const std::filesystem::path& HandOver();

    // Flushes, closes and gives the file its real name. With Existing::Keep
    // a file that took the name meanwhile stays, and the commit fails. A
    // file that is replaced is replaced durably: the new bytes reach the
    // disk before the rename, and the folder after it; a folder that cannot
    // be flushed then is ToolError(NotDurable). A link under the name is
    // replaced by the output, which stays a file of this run's user with the
    // umask's mode; the link's target is left alone.
    void Commit();

    const std::filesystem::path& Target() const { return target_; }
    // Changes the name the file gets on Commit; with Existing::Keep a name
    // already taken is refused at once. A stream keeps its name.
    void Retarget(const std::filesystem::path& target);

private:
    void HandOn();
    void Flush();
    void KeepAttributes(int fd, const struct stat& replaced);
    void Place();
    void CommitToStream();
    [[noreturn]] void Fail(const char* what, int error);
    [[noreturn]] void FailTaken();

    std::filesystem::path target_;
    Existing existing_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    // From the first full buffer on, full buffers are written on a thread
    // while the next one is filled.
    std::unique_ptr<uint8_t[]> spare_;
    std::unique_ptr<WriteBehind> writer_;
    bool writesHere_ = false; // no writer thread could be started
    std::unique_ptr<InterruptGuard> guard_; // removes the temporary file on Ctrl-C
    bool streamed_ = false;
    std::unique_ptr<PrivateTemporary> handedOver_; // for a stream
};

#endif
