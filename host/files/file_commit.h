// Making changes to files last through a crash or a power cut: a file's
// bytes are flushed before it takes a name, and a folder is flushed after a
// name in it changed.
#ifndef PCX_HOST_FILES_FILE_COMMIT_H
#define PCX_HOST_FILES_FILE_COMMIT_H

#include <filesystem>

// fsync of a descriptor, retried when interrupted; false with errno set.
bool SyncDescriptor(int fd);

// The folder that holds `file`: "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& file);

// fsync of a folder, so that a rename or removal in it lasts; false with
// errno set. Allocates nothing, so that it can run while other threads are
// stopped anywhere.
bool SyncFolder(const char* folder);
inline bool SyncFolderOf(const std::filesystem::path& file) { return SyncFolder(FolderOf(file).c_str()); }

// Renames `from` to `to` only if nothing has that name yet: false with errno
// EEXIST when something has. Where the file system cannot rename that way,
// a hard link and the removal of the old name do the same.
bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

#endif
