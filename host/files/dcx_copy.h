// The copy in which a run extends a DCX file whose pages must move, or
// creates a new one: hidden beside the file, locked from the moment it
// exists, and put in place only when complete, so that nobody ever sees the
// file half changed and an interrupted run changes nothing.
#ifndef PCX_HOST_FILES_DCX_COPY_H
#define PCX_HOST_FILES_DCX_COPY_H

#include <filesystem>
#include <memory>
#include <string>

#include "host/files/file_lock.h"
#include "host/files/interrupt_cleanup.h"

class DcxCopy {
public:
    // An empty file that is to become `target`, which does not exist yet; or,
    // given the `original` that the caller holds under its exclusive lock, a
    // copy of it. `named` is the name the user gave, `target` or a link to
    // it. An original with other hard links is refused (the copy would part
    // this name from them), and so is one for which the file system lacks
    // the room. Throws ToolError(BadOutput).
    DcxCopy(const std::filesystem::path& target, const LockedFile* original, const std::filesystem::path& named);
    // Removes the copy unless it was put in place; until then, and after,
    // its lock is held.
    ~DcxCopy();
    DcxCopy(const DcxCopy&) = delete;
    DcxCopy& operator=(const DcxCopy&) = delete;

    // The name by which the module reaches the copy.
    const std::string& Alias() const { return copy_->Alias(); }

    // Gives the copy the original's owner, permission bits and extended
    // attributes (ACLs among them), flushes it, renames it into place and
    // flushes the folder. A new file takes the name only while it is free:
    // false, and the copy removed, when another run created the file first.
    // The name the user gave must still name the original before the
    // rename, and the new file after it (which is otherwise taken out).
    // Counts `pieces` of the run's work as done once the copy is in place.
    // Throws ToolError(BadOutput), or ToolError(NotDurable) when the copy is
    // in place and only the folder could not be flushed.
    bool Commit(size_t pieces);

private:
    void CopyContent();
    void KeepAttributes();
    [[noreturn]] void TakeOut(const std::string& lost);

    std::filesystem::path target_;
    std::filesystem::path named_;
    std::filesystem::path temporary_;
    const LockedFile* original_;
    std::unique_ptr<LockedFile> copy_;
    std::unique_ptr<InterruptGuard> guard_; // removes the copy on Ctrl-C
    bool committed_ = false;
};

// Why the user's name for the file that a run wrote pages to no longer
// names it: `path`, the name the run worked on, was moved or replaced, or
// `named`, the name the user gave (a link to `path`, say), was pointed
// elsewhere. Empty while both name `file`.
std::string LostNameWords(const LockedFile& file, const std::filesystem::path& path,
                          const std::filesystem::path& named);

#endif
