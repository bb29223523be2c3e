#include "host/files/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "format/dcx_directory.h"
#include "host/files/file_sync.h"
#include "host/files/journal.h"
#include "host/files/positioned_io.h"
#include "host/files/standard_descriptors.h"
#include "host/files/standard_stream.h"
#include "host/files/write_all.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t BufferBytes = 128 * 1024;

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Read before main, while the process has one thread: umask can only be
// read by setting it.
const mode_t ProcessUmask = CurrentUmask();

bool Taken(const fs::path& name) {
    struct stat status{};
    return ::lstat(name.c_str(), &status) == 0;
}

LockWait replacementWait = LockWait::Wait;
std::function<void(const std::string&)> replacementNotice;

void Notice(const std::string& message) {
    if (replacementNotice) replacementNotice(message);
}

// An append to the DCX file about to be replaced that did not finish is
// dealt with as the next append would: a journal that fits is rolled back,
// so that the old file, which may live on under another name, is whole and
// the journal gone; one that does not fit keeps the file as it is.
void SettleUnfinishedAppend(const LockedFile& replaced) {
    uint8_t magic[4] = {};
    if (ReadAt(replaced.Descriptor(), magic, sizeof magic, 0) != ssize_t(sizeof magic) || !IsDcxDirectory(magic)) {
        return;
    }
    const fs::path& dcx = replaced.Path();
    bool journal = false;
    std::string linked;
    for (const Leftover& leftover : FindLeftovers(dcx)) {
        if (leftover.Kind == LeftoverKind::Foreign) Notice(PrintableName(dcx) + ": " + LeftoverWords(leftover));
        if (leftover.Kind == LeftoverKind::LinkedJournal && linked.empty()) linked = LeftoverWords(leftover);
        journal = journal || leftover.Kind == LeftoverKind::Journal;
    }
    // What may be the journal of an unfinished append, which cannot be
    // applied while it has another name, would outlive the file it
    // describes: the file stays until the journal can be rolled back.
    if (!linked.empty()) FailOutput(PrintableName(dcx) + ": " + linked + "; until then the file is not replaced");
    // A folder that cannot be listed shows no journal, and is no reason to
    // keep a file from being replaced, as it keeps an append from changing
    // one.
    if (!journal) return;
    if (!replaced.Writable()) {
        FailOutput(PrintableName(dcx) + ": an append to it did not finish, and this run may not write the file to " +
                   "roll that back; it is left alone");
    }
    if (const RolledBack undone = RollBackUnfinishedAppend(replaced); undone.Done) {
        Notice(PrintableName(dcx) + ": rolled back an append that did not finish, before replacing the file");
        if (!undone.Journal.empty()) Notice(PrintableName(dcx) + ": " + undone.Journal);
    }
}

} // namespace

void SetReplacementWait(LockWait wait, std::function<void(const std::string&)> notice) {
    replacementWait = wait;
    replacementNotice = std::move(notice);
}

OutputFile::OutputFile(const fs::path& target, Existing existing) : target_(target), existing_(existing) {
    // Left uninitialised: a small output touches only the bytes it writes.
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(BufferBytes);
    // What stands in for a closed descriptor takes the bytes and keeps none.
    if (const int fd = StandardDescriptorNamed(target, STDOUT_FILENO); ClosedAtStart(fd)) {
        FailOutput(PrintableName(target) +
                   (fd == STDOUT_FILENO ? ": standard output is closed" : ": names a closed standard descriptor") +
                   "; give the output a file name");
    }
    if (IsStreamTarget(target)) {
        streamed_ = true;
        // Standard output is duplicated, to be closed on Commit like any
        // descriptor while stdout stays open.
        do {
            fd_ = IsStandardStream(target) ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                           : ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) Fail("cannot open", errno);
        if (::isatty(fd_)) {
            ::close(fd_);
            fd_ = -1;
            FailOutput(PrintableName(target) + ": is a terminal; send the image to a file or a pipe");
        }
        guard_ = std::make_unique<InterruptGuard>([] {});
        return;
    }
    std::error_code error;
    if (fs::is_directory(target, error)) {
        FailOutput(PrintableName(target) + ": is a folder; give a file name");
    }
    const fs::path folder = FolderOf(target);
    // The hidden name keeps a failed run from leaving something that looks
    // like a finished image. It is registered for removal in the same step
    // as it is created, so that no interrupt can come between.
    const auto name = std::make_shared<std::string>((folder / TemporaryNamePrefix).string() + "XXXXXX");
    guard_ = std::make_unique<InterruptGuard>(
        [&] {
            fd_ = ::mkostemp(name->data(), O_CLOEXEC);
            if (fd_ < 0) Fail("cannot create the file", errno);
        },
        [name] { ::unlink(name->c_str()); });
    temporary_ = *name;
    // mkostemp makes the file private; a finished image gets the usual mode.
    ::fchmod(fd_, 0666 & ~ProcessUmask);
}

OutputFile::~OutputFile() {
    writer_.reset(); // before the descriptor and the buffers go
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::Fail(const char* what, int error) {
    FailOutput(PrintableName(target_) + ": " + what + ": " + std::strerror(error));
}

void OutputFile::FailTaken() { FailOutput(PrintableName(target_) + ": already exists, and is left as it is"); }

void OutputFile::Retarget(const fs::path& target) {
    if (streamed_) return;
    target_ = target;
    if (existing_ == Existing::Keep && Taken(target_)) FailTaken();
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
    while (bytes.size() > BufferBytes - used_) {
        const size_t part = BufferBytes - used_;
        std::memcpy(buffer_.get() + used_, bytes.data(), part);
        used_ = BufferBytes;
        bytes = bytes.subspan(part);
        HandOn();
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

// A full buffer, and more to come: the thread is worth starting.
void OutputFile::HandOn() {
    if (!writer_ && !writesHere_) {
        try {
            spare_ = std::make_unique_for_overwrite<uint8_t[]>(BufferBytes);
            writer_ = std::make_unique<WriteBehind>(fd_);
        } catch (const std::system_error&) {
            // No thread to be had: each full buffer is written here.
            spare_.reset();
            writesHere_ = true;
        }
    }
    if (!writer_) {
        if (const int error = WriteAll(fd_, {buffer_.get(), used_}); error != 0) Fail("cannot write", error);
    } else if (const int error = writer_->Hand({buffer_.get(), used_}); error != 0) {
        Fail("cannot write", error);
    } else {
        std::swap(buffer_, spare_);
    }
    used_ = 0;
}

// The last bytes; the thread is ended first, since everything after this
// reads or moves the descriptor.
void OutputFile::Flush() {
    if (writer_) {
        const int error = writer_->Wait();
        writer_.reset();
        spare_.reset();
        if (error != 0) Fail("cannot write", error);
    }
    if (const int error = WriteAll(fd_, {buffer_.get(), used_}); error != 0) Fail("cannot write", error);
    used_ = 0;
}

const fs::path& OutputFile::HandOver() {
    Flush();
    if (streamed_) {
        handedOver_ = std::make_unique<PrivateTemporary>(PrintableName(target_), ExitCode::BadOutput);
        return handedOver_->Name();
    }
    ::close(fd_);
    fd_ = -1;
    return temporary_;
}

// The replacement keeps what the user set on the file it replaces. Only
// the owner may give a file away, so another user's owner is kept where the
// system allows it, and silently not otherwise.
void OutputFile::KeepAttributes(int fd, const struct stat& replaced) {
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    }
    if (::fchmod(fd, replaced.st_mode & 07777) != 0) Fail("cannot set the permissions", errno);
}

// Gives the temporary file the target's name without replacing anything.
void OutputFile::Place() {
    const int error = RenameWithoutReplacing(temporary_, target_);
    if (error == EEXIST) FailTaken();
    if (error != 0) Fail("cannot rename the finished file", error);
}

void OutputFile::CommitToStream() {
    Flush();
    if (handedOver_) {
        bool readFailed = false;
        const int from = handedOver_->Descriptor();
        const int error = ::lseek(from, 0, SEEK_SET) < 0 ? errno : CopyToEnd(from, fd_, readFailed);
        if (error != 0) Fail(readFailed ? "cannot read the finished file" : "cannot write", error);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail("cannot write", errno);
    guard_->Complete();
    committed_ = true;
    guard_.reset();
}

void OutputFile::Commit() {
    if (streamed_) return CommitToStream();
    if (fd_ >= 0) Flush();
    const bool replacing = existing_ == Existing::Replace && Taken(target_);
    // Held from before the attributes are taken until the name is the
    // output's: nothing else of pcx changes the file meanwhile.
    std::unique_ptr<LockedFile> replaced;
    if (replacing) {
        if (fd_ < 0) {
            do {
                fd_ = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
            } while (fd_ < 0 && errno == EINTR);
            if (fd_ < 0) Fail("cannot reopen the finished file", errno);
        }
        replaced = LockedFile::Open(target_, LockMode::Replace, replacementWait, [this] {
            Notice(PrintableName(target_) + ": waiting for another pcx run that is changing it");
        });
        // A file this run may not read is replaced unlocked, as it is; a
        // link's target is no concern of the output's.
        struct stat was{};
        if (replaced) was = replaced->Status();
        else if (::lstat(target_.c_str(), &was) != 0) was.st_mode = 0;
        if (replaced && S_ISREG(was.st_mode)) SettleUnfinishedAppend(*replaced);
        if (S_ISREG(was.st_mode)) KeepAttributes(fd_, was);
        if (const int error = SyncDescriptor(fd_); error != 0) Fail("cannot write", error);
    }
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail("cannot write", errno);
    }
    guard_->Complete([&] {
        if (existing_ == Existing::Keep) return Place();
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot rename the finished file", errno);
    });
    committed_ = true;
    guard_.reset();
    if (replacing) {
        if (const int error = SyncFolderOf(target_); error != 0) {
            FailNotDurable(PrintableName(target_) + ": replaced, but its folder could not be synced (" +
                           std::strerror(error) + "): the change may not survive a crash");
        }
    }
}
