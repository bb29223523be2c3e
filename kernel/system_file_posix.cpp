// The stand-in kernel's file calls on POSIX systems.
#include "kernel/system_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filter/kernel.h"

namespace system_file {
namespace {

int PosixOpenFlags(int32_t flags) {
    int posix = O_CLOEXEC;
    posix |= (flags & HostOpenReadWrite) ? O_RDWR : O_RDONLY;
    if (flags & HostOpenCreate) posix |= O_CREAT;
    // Truncation is done apart, and only when there is something to cut:
    // some file systems take a file truncated on opening for one being
    // replaced and start writing it out on closing, a wait for nothing when
    // the file was new.
    // HostOpenAppend is deliberately not O_APPEND: callers place every write
    // with a seek, the directory at offset 0 included. Binary mode is the
    // only mode POSIX has.
    return posix;
}

mode_t PosixMode(int32_t mode) {
    // Files are always readable on the host platform; write permission is
    // the only one its mode can withhold. The umask applies as usual.
    mode_t posix = S_IRUSR | S_IRGRP | S_IROTH;
    if (mode & HostModeWrite) posix |= S_IWUSR | S_IWGRP | S_IWOTH;
    return posix;
}

} // namespace

int Open(const char* name, int32_t hostFlags, int32_t hostMode) {
    int fd;
    do {
        fd = ::open(name, PosixOpenFlags(hostFlags), PosixMode(hostMode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || !(hostFlags & HostOpenTruncate)) return fd;
    struct stat st{};
    const bool empty = ::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0);
    if (!empty && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int32_t Read(int file, void* buffer, uint32_t count) {
    return static_cast<int32_t>(::read(file, buffer, count));
}

int32_t Write(int file, const void* buffer, uint32_t count) {
    return static_cast<int32_t>(::write(file, buffer, count));
}

int64_t Seek(int file, int64_t offset, int whence) { return ::lseek(file, offset, whence); }

int64_t Size(int file) {
    struct stat st{};
    return ::fstat(file, &st) == 0 ? int64_t{st.st_size} : -1;
}

int Close(int file) { return ::close(file); }

} // namespace system_file
