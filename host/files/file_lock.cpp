#include "host/files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/printable_name.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// A name that keeps being replaced is given up on after so many tries.
constexpr int MostTries = 100;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A signal can break off a blocking flock, which is then asked for again. With LOCK_NB, a
// conflicting lock shows as a nonzero result with errno EWOULDBLOCK.
int LockDescriptor(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

[[noreturn]] void Fail(LockMode mode, const std::string& message) {
    if (mode != LockMode::Shared) FailOutput(message);
    FailInput(message);
}

// A replacement opens no link, and no FIFO that would wait for a writer;
// it writes only to roll back an unfinished append, so a file it may not
// write it opens for reading.
int OpenFile(const fs::path& path, LockMode mode) {
    constexpr int Replacing = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const auto open = [&](int flags) {
        int fd;
        do {
            fd = ::open(path.c_str(), flags);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    switch (mode) {
    case LockMode::Exclusive: return open(O_RDWR | O_CLOEXEC);
    case LockMode::Replace: {
        const int fd = open(O_RDWR | Replacing);
        return fd >= 0 || errno == ENOENT || errno == ELOOP ? fd : open(O_RDONLY | Replacing);
    }
    case LockMode::Shared: break;
    }
    return open(O_RDONLY | O_CLOEXEC);
}

std::string AliasOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

} // namespace

std::unique_ptr<LockedFile> LockedFile::Open(const fs::path& path, LockMode mode, LockWait wait,
                                             const std::function<void()>& waiting) {
    const bool exclusive = mode != LockMode::Shared;
    const bool replace = mode == LockMode::Replace;
    bool warned = false;
    for (int attempt = 0; attempt < MostTries; ++attempt) {
        const int fd = OpenFile(path, mode);
        if (fd < 0 && (errno == ENOENT || (replace && (errno == ELOOP || errno == EACCES || errno == EPERM)))) {
            return nullptr;
        }
        if (fd < 0 && replace) FailOutput(PrintableName(path) + ": cannot open: " + std::strerror(errno));
        if (fd < 0 && exclusive) {
            FailOutput(PrintableName(path) + ": cannot be opened for writing (" + std::strerror(errno) +
                       "), so it is left as it was");
        }
        if (fd < 0) FailInput(PrintableName(path) + ": cannot open: " + std::strerror(errno));
        const int operation = exclusive ? LOCK_EX : LOCK_SH;
        if (LockDescriptor(fd, operation | LOCK_NB) != 0) {
            const int cause = errno;
            if (cause != EWOULDBLOCK || wait == LockWait::FailAtOnce) {
                ::close(fd);
                if (cause == EWOULDBLOCK) {
                    Fail(mode, PrintableName(path) + ": another pcx run is changing it; it is unchanged (without "
                                                     "--no-wait, pcx waits for the other run to finish)");
                }
                Fail(mode, PrintableName(path) + ": cannot lock: " + std::strerror(cause));
            }
            if (waiting && !warned) waiting();
            warned = true;
            if (LockDescriptor(fd, operation) != 0) {
                const int failed = errno;
                ::close(fd);
                Fail(mode, PrintableName(path) + ": cannot lock: " + std::strerror(failed));
            }
        }
        struct stat held{};
        struct stat named{};
        if (::fstat(fd, &held) != 0) {
            const int cause = errno;
            ::close(fd);
            Fail(mode, PrintableName(path) + ": cannot read: " + std::strerror(cause));
        }
        // The run that held the lock may have put another file in its place.
        if (::stat(path.c_str(), &named) == 0 && SameFile(held, named)) {
            std::unique_ptr<LockedFile> locked(new LockedFile(fd, path, held));
            locked->CheckAlias(exclusive);
            return locked;
        }
        ::close(fd);
    }
    Fail(mode, PrintableName(path) + ": keeps being replaced by other runs; try again");
}

LockedFile::LockedFile(int fd, const fs::path& path, const struct stat& status)
    : fd_(fd), path_(path), status_(status), alias_(AliasOf(fd)) {}

LockedFile::LockedFile(int fd, const fs::path& path) : fd_(fd), path_(path), status_{}, alias_(AliasOf(fd)) {
    if (LockDescriptor(fd_, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd_, &status_) != 0) {
        const int cause = errno;
        ::close(fd_);
        FailOutput(PrintableName(path_) + ": cannot lock: " + std::strerror(cause));
    }
    // No destructor runs for an object whose constructor body throws, so the descriptor is closed
    // here by hand, as in the branch above; the caller must not close it again.
    try {
        CheckAlias(true);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

LockedFile::~LockedFile() { ::close(fd_); }

// Without /proc the alias would reach nothing, or worse, another file.
void LockedFile::CheckAlias(bool forOutput) const {
    struct stat reached{};
    if (::stat(alias_.c_str(), &reached) == 0 && SameFile(reached, status_)) return;
    const std::string message =
        PrintableName(path_) + ": cannot reach the file through " + alias_ + " (is /proc mounted?)";
    if (forOutput) FailOutput(message);
    FailInput(message);
}

struct stat LockedFile::CurrentStatus() const {
    struct stat now{};
    if (::fstat(fd_, &now) != 0) FailOutput(PrintableName(path_) + ": cannot read: " + std::strerror(errno));
    return now;
}

bool LockedFile::Names(const fs::path& name) const {
    struct stat named{};
    return ::stat(name.c_str(), &named) == 0 && SameFile(named, status_);
}

bool LockedFile::Writable() const {
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool LockedByAnother(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool locked = LockDescriptor(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}
