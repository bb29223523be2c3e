#include "host/files/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace {

int SyncOpened(const fs::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    const int error = SyncDescriptor(fd);
    ::close(fd);
    return error;
}

} // namespace

int SyncDescriptor(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int SyncFile(const fs::path& file) { return SyncOpened(file, O_RDONLY); }

int SyncFolderOf(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int error = SyncOpened(folder, O_RDONLY | O_DIRECTORY);
    // Some file systems cannot sync a folder; their renames are as durable
    // as they get.
    return error == EINVAL ? 0 : error;
}
