// A file held under an flock for as long as the object lives. An flock
// belongs to the open file, not to the process, so the module's own opens
// and closes of the file leave it alone (an fcntl lock would be dropped by
// the first close); and two runs that both lock a file take turns.
#ifndef PCX_HOST_FILES_FILE_LOCK_H
#define PCX_HOST_FILES_FILE_LOCK_H

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

enum class LockMode {
    Shared,    // readers: many at once, none while a file is being changed
    Exclusive, // a run that changes the file
    Replace,   // a run that puts another file in its place: exclusive, and the file is opened for writing only
               // where it may be, to roll back an append that did not finish
};

enum class LockWait {
    Wait,       // until the other run is done
    FailAtOnce, // refuse at once, naming the reason
};

class LockedFile {
public:
    // Opens `path` (read-only for a shared lock, for reading and writing for
    // an exclusive one) and locks it. Since another run may have replaced
    // the file while this one waited, the name is then checked to name the
    // file locked, and all is tried again if it does not. Returns nullptr
    // when there is no such file; for Replace, also when the name is a link
    // (the link is what is replaced) or a file this run may not read (which
    // no run of this user can be changing). `waiting` is called once before
    // the run waits for another one. Throws ToolError: BadInput for a shared
    // lock, BadOutput for the others.
    static std::unique_ptr<LockedFile> Open(const std::filesystem::path& path, LockMode mode, LockWait wait,
                                            const std::function<void()>& waiting = {});

    // Takes over the descriptor of a file that only this run knows yet and
    // locks it exclusively, which cannot wait. Throws ToolError(BadOutput).
    LockedFile(int fd, const std::filesystem::path& path);

    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    int Descriptor() const { return fd_; }
    const std::filesystem::path& Path() const { return path_; }
    // A name that reaches exactly this file, whatever `Path()` names by then:
    // for the module, which opens files by name.
    const std::string& Alias() const { return alias_; }
    // The file's status when it was locked, and as it is now.
    const struct stat& Status() const { return status_; }
    struct stat CurrentStatus() const;
    // Whether `Path()` still names this file.
    bool StillNamed() const { return Names(path_); }
    // Whether `name`, its links followed, names this file.
    bool Names(const std::filesystem::path& name) const;
    // Whether the descriptor was opened for writing (a replacement's is not
    // when the run may not write the file).
    bool Writable() const;

private:
    LockedFile(int fd, const std::filesystem::path& path, const struct stat& status);
    void CheckAlias(bool forOutput) const;

    int fd_;
    std::filesystem::path path_;
    struct stat status_;
    std::string alias_;
};

// Whether someone holds a lock on the file at `path` right now: a file that
// a running pcx works on. False when it cannot be told.
bool LockedByAnother(const std::filesystem::path& path);

#endif
