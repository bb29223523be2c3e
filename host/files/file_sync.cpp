/*
 * Flushes files and folders and renames without overwriting, with failures returned as errno
 * values rather than left in errno. SyncFile and SyncFolderOf both go through SyncOpened, which
 * opens the path, runs the retried fsync and closes the descriptor again.
 */
#include "host/files/file_sync.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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
    // This is already a copied errno value, so the close that follows cannot overwrite it.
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

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

int SyncFolderOf(const fs::path& file) {
    const fs::path folder = FolderOf(file);
    const int error = SyncOpened(folder, O_RDONLY | O_DIRECTORY);
    // Some file systems cannot sync a folder; their renames are as durable
    // as they get.
    return error == EINVAL ? 0 : error;
}

int RenameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // lstat does not follow links, so even a dangling symbolic link counts as a taken name, where
    // stat would report nothing there.
    struct stat taken{};
    if (::lstat(to.c_str(), &taken) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
