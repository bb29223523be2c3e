#include "host/files/dcx_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "format/dcx_directory.h"
#include "host/files/file_sync.h"
#include "host/files/journal.h"
#include "host/files/positioned_io.h"
#include "host/tool_error.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

namespace {

constexpr int MostNameTries = 100;
constexpr size_t CopyPiece = 1 << 20;

std::string Words(int cause) { return std::strerror(cause); }

// Passes its own offsets, so neither descriptor's file position moves. A call may copy less than
// asked, and the loop goes on from there. A return of 0 before `size` means that the original got
// shorter; it becomes EIO, which CopyContent does not answer with a second try.
bool CopyByRange(int from, int to, uint64_t size) {
    loff_t in = 0;
    loff_t out = 0;
    while (uint64_t(in) < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(std::min<uint64_t>(size - in, CopyPiece)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? (errno = EIO, false) : false;
    }
    return true;
}

bool CopyByReading(int from, int to, uint64_t size) {
    std::vector<uint8_t> piece(CopyPiece);
    for (uint64_t at = 0; at < size;) {
        const ssize_t got = ReadAt(from, piece.data(), size_t(std::min<uint64_t>(size - at, CopyPiece)), off_t(at));
        if (got <= 0) return got == 0 ? (errno = EIO, false) : false;
        if (!WriteAt(to, piece.data(), size_t(got), off_t(at))) return false;
        at += uint64_t(got);
    }
    return true;
}

} // namespace

std::string LostNameWords(const LockedFile& file, const fs::path& path, const fs::path& named) {
    if (!file.Names(path)) {
        return PrintableName(path) + ": was moved or replaced by another program while the pages were written";
    }
    if (!file.Names(named)) {
        return PrintableName(named) + ": no longer leads to " + PrintableName(path) +
               ": another program changed the link while the pages were written";
    }
    return {};
}

DcxCopy::DcxCopy(const fs::path& target, const LockedFile* original, const fs::path& named)
    : target_(target), named_(named), original_(original) {
    if (original_ != nullptr) {
        const struct stat& status = original_->Status();
        if (status.st_nlink > 1) {
            FailOutput(PrintableName(target_) + ": has " + std::to_string(status.st_nlink) +
                       " hard links, and its pages must move to make room, which is done on a copy that would " +
                       "take this name away from the others; it is left alone (give it a file of its own first)");
        }
        struct statvfs space{};
        const uint64_t needed = uint64_t(status.st_size) + DcxDirectorySize;
        if (::statvfs(FolderOf(target_).c_str(), &space) == 0 && uint64_t(space.f_bavail) * space.f_frsize < needed) {
            FailOutput(PrintableName(target_) + ": its pages must move, which needs room for a copy of " +
                       std::to_string(needed) + " bytes, and the file system has " +
                       std::to_string(uint64_t(space.f_bavail) * space.f_frsize) + " free; it is unchanged");
        }
    }
    // A copy of a file keeps its privacy until it takes the file's mode; a
    // new file gets the usual mode, the umask applied.
    const mode_t mode = original_ != nullptr ? 0600 : 0666;
    struct NameInUse {};
    int fd = -1;
    for (int attempt = 0; attempt < MostNameTries && fd < 0; ++attempt) {
        temporary_ = RandomName(HiddenCopyTemplate(target_));
        // Created and registered as one step, so that Ctrl-C never leaves
        // it, nor removes a file of that name that is not ours.
        try {
            guard_ = std::make_unique<InterruptGuard>(
                [&] {
                    fd = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                    if (fd < 0 && errno == EEXIST) throw NameInUse{};
                    if (fd < 0) FailOutput(PrintableName(target_) + ": cannot create the file: " + Words(errno));
                },
                [name = temporary_.string()] { ::unlink(name.c_str()); });
        } catch (const NameInUse&) {
        }
    }
    if (fd < 0) FailOutput(PrintableName(target_) + ": cannot create the file: no free temporary name");
    try {
        copy_ = std::make_unique<LockedFile>(fd, temporary_);
        if (original_ != nullptr) CopyContent();
    } catch (...) {
        ::unlink(temporary_.c_str());
        throw;
    }
}

DcxCopy::~DcxCopy() {
    if (!committed_) ::unlink(temporary_.c_str());
}

void DcxCopy::CopyContent() {
    const auto size = uint64_t(original_->CurrentStatus().st_size);
    const int from = original_->Descriptor();
    const int to = copy_->Descriptor();
    if (!CopyByRange(from, to, size)) {
        // Some file systems cannot copy a range: copy it through memory.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            FailOutput(PrintableName(target_) + ": cannot copy: " + Words(errno) + "; it is unchanged");
        }
        // The range copy may have stopped partway, so the copy is emptied and filled again from
        // offset 0.
        if (::ftruncate(to, 0) != 0 || !CopyByReading(from, to, size)) {
            FailOutput(PrintableName(target_) + ": cannot copy: " + Words(errno) + "; it is unchanged");
        }
    }
}

void DcxCopy::KeepAttributes() {
    const struct stat& was = original_->Status();
    const int to = copy_->Descriptor();
    const auto fail = [&](const std::string& what) {
        FailOutput(PrintableName(target_) + ": cannot give the copy " + what + ": " + Words(errno) +
                   "; it is unchanged");
    };
    const struct stat now = copy_->CurrentStatus();
    // Skipped when the owner already matches. The change comes before the extended attributes
    // because Linux drops file capabilities, which are stored as one, when the owner changes.
    if ((now.st_uid != was.st_uid || now.st_gid != was.st_gid) && ::fchown(to, was.st_uid, was.st_gid) != 0) {
        fail("the file's owner");
    }
    const int from = original_->Descriptor();
    // Called with no buffer, it returns the size needed. ENOTSUP means that the file system has no
    // such attributes: `listed` stays negative and the loop below does not run.
    ssize_t listed = ::flistxattr(from, nullptr, 0);
    if (listed < 0 && errno != ENOTSUP) fail("the file's extended attributes");
    std::vector<char> names(size_t(std::max<ssize_t>(listed, 0)));
    if (listed > 0 && (listed = ::flistxattr(from, names.data(), names.size())) < 0) {
        fail("the file's extended attributes");
    }
    std::vector<char> value;
    // The names lie end to end, each with its terminator: for user.a and user.b, `at` goes 0, 7,
    // 14 and stops.
    for (ssize_t at = 0; at < listed; at += ssize_t(std::strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        const ssize_t bytes = ::fgetxattr(from, name, nullptr, 0);
        if (bytes < 0) fail(std::string("the extended attribute ") + name);
        value.resize(size_t(bytes));
        // `got` is what was read now, so a value that shrank since its size was asked is written
        // at its new length; one that grew fails.
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name, value.data(), size_t(got), 0) != 0) {
            fail(std::string("the extended attribute ") + name);
        }
    }
    // Last: a change of owner clears the set-user-ID bits.
    if (::fchmod(to, was.st_mode & 07777) != 0) fail("the file's permissions");
}

// The new file, in place under a name that the user's name no longer leads
// to, goes again: nobody asked for a file there.
void DcxCopy::TakeOut(const std::string& lost) {
    struct stat there{};
    const bool ours = ::lstat(target_.c_str(), &there) == 0 && copy_->Names(target_) && S_ISREG(there.st_mode);
    if (!ours || ::unlink(target_.c_str()) != 0) {
        FailOutput(lost + ", and the new file " + PrintableName(target_) + " could not be taken out again");
    }
    (void)SyncFolderOf(target_);
    FailOutput(lost + ", so the new file was taken out again");
}

bool DcxCopy::Commit(size_t pieces) {
    if (original_ != nullptr) KeepAttributes();
    if (const int error = SyncDescriptor(copy_->Descriptor()); error != 0) {
        FailOutput(PrintableName(target_) + ": cannot write: " + Words(error) + (original_ ? "; it is unchanged" : ""));
    }
    struct NameTaken {};
    try {
        guard_->Complete([&] {
            if (original_ != nullptr) {
                // Held under its lock, the original can only have been
                // moved, or its link pointed elsewhere, by something other
                // than pcx.
                if (const std::string lost = LostNameWords(*original_, target_, named_); !lost.empty()) {
                    FailOutput(lost + "; nothing changed");
                }
                if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
                    FailOutput(PrintableName(target_) + ": cannot rename the finished file: " + Words(errno) +
                               "; it is unchanged");
                }
                return;
            }
            if (const int error = RenameWithoutReplacing(temporary_, target_); error != 0) {
                if (error == EEXIST) throw NameTaken{};
                FailOutput(PrintableName(target_) + ": cannot rename the finished file: " + Words(error));
            }
            if (const std::string lost = LostNameWords(*copy_, target_, named_); !lost.empty()) TakeOut(lost);
        }, pieces);
    } catch (const NameTaken&) {
        return false;
    }
    committed_ = true;
    if (const int error = SyncFolderOf(target_); error != 0) {
        FailNotDurable(PrintableName(target_) + ": the pages were added and the file is in place, but its folder " +
                       "cannot be flushed (" + Words(error) + "): they may not survive a crash; do not add them " +
                       "again");
    }
    return true;
}
