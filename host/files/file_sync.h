// Making a change to a user's file last through a crash or a power cut:
// the file's bytes, and the folder entry that names it. A new file under a
// fresh name needs neither: if it is lost, nothing the user had is.
#ifndef PCX_HOST_FILES_FILE_SYNC_H
#define PCX_HOST_FILES_FILE_SYNC_H

#include <filesystem>

// Each returns 0, or the errno of the failure.
int SyncFile(const std::filesystem::path& file);
int SyncDescriptor(int fd);
// The folder that holds `file`: "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& file);
// The folder that holds `file`, after a rename into it or out of it.
int SyncFolderOf(const std::filesystem::path& file);

// Gives `from` the name `to` only if nothing has that name yet; 0, EEXIST
// when something has, or the errno of another failure. Where the file
// system cannot rename that way, a second name and the removal of the first
// do the same; where it has no second names either, a look just before a
// plain rename is the best there is.
int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

#endif
