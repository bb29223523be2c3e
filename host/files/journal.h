// The rollback journal of a DCX file extended in place, and every name that
// an interrupted append can leave beside the file.
//
// In place, the module rewrites only the directory area (the bytes below the
// lowest page) and adds bytes from the old end on. So before it starts, the
// journal keeps what it takes to undo that: the old length and the old
// directory area, with the file's inode and the directory that the run's
// current page writes, so that a journal is never applied to a file it does
// not describe. It is made durable before the file is touched, and its
// removal, once the file is durable, is the run's commit. Whoever finds it
// later under the file's exclusive lock rolls the file back; readers read the
// file as it was.
//
// The folder may be shared with other users (/tmp), who can create files
// under any name that is free. So the names beside a file end in random
// characters and are created only where nothing is, they are found by
// scanning the folder, and what is found is trusted only when it is what pcx
// itself would have left there: a regular file with one link, on the file's
// file system, of root, of the file's owner or of the running user, which no
// group or other user may write. Anything else under those names is foreign:
// reported, and never read, applied, waited on, followed or removed.
#ifndef PCX_HOST_FILES_JOURNAL_H
#define PCX_HOST_FILES_JOURNAL_H

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct Journal {
    uint64_t Inode = 0;                // of the file; the file system is the one the journal is on
    uint64_t OldLength = 0;
    int32_t OldPages = 0;              // pages the old directory lists
    int32_t NewPages = 0;              // pages the run has added once its current page is in
    std::vector<uint8_t> OldArea;      // every byte below the lowest page, as it was
    std::vector<uint8_t> NewDirectory; // magic, slots and zero slot, as the current page writes them
};

// A template for mkostemp-style names (X's to make random): the hidden copy
// that a run extends in place of `dcx` when pages must move, or when it
// creates `dcx`.
std::string HiddenCopyTemplate(const std::filesystem::path& dcx);

// `name` with its trailing X's replaced by random letters and digits, from
// the kernel's random source, so that nobody can tell the name beforehand.
std::string RandomName(std::string name);

// A journal on disk: its name, and the descriptor through which it is
// emptied before it is removed, so that a second name somebody gave it
// cannot bring it back. Removing allocates nothing, for the interrupt
// thread.
class JournalFile {
public:
    JournalFile(std::string path, int fd);
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    const std::string& Path() const { return path_; }
    // Empties and removes it, and removes the draft of the one being
    // written, if any; false with errno set when it could not be removed.
    // The folder is not flushed.
    bool Remove() const noexcept;
    // The steps of a removal that must last, one by one: emptying it (and
    // the draft's removal) made durable, then its name's removal; each
    // returns 0 or the errno of the failure.
    int Empty() const noexcept;
    int Unlink() const noexcept;

protected:
    std::string path_;
    std::string draft_;          // while a draft exists: its name
    std::atomic<int> fd_{-1};    // open on what lies under path_, or -1
    std::atomic<bool> drafting_{false};
};

// The journal of a run under way, under a name of its own chosen at random.
class JournalWriter : public JournalFile {
public:
    // `file` is the status of the file extended; nothing is created yet.
    JournalWriter(const std::filesystem::path& dcx, const struct stat& file);

    // Writes the journal under a fresh draft name, flushes it, renames it
    // over the run's journal and flushes the folder. Throws
    // ToolError(BadOutput); a draft is not left behind.
    void Write(const Journal& journal);
    // Whether a journal of the run is in place.
    bool Written() const { return fd_.load() >= 0; }

private:
    std::filesystem::path dcx_;
    uid_t owner_;
    gid_t group_;
};

enum class JournalFit {
    Absent,
    Applies, // whole, of this file, and the file is as the run left it
    Torn,    // not a whole journal: cut short, damaged, or of another kind
    Stale,   // whole, but of another file, or the file changed since
};

struct JournalCheck {
    JournalFit Fit = JournalFit::Absent;
    Journal Content;                   // when it applies
    std::string Reason;                // why it is torn or stale
    // The journal judged, unless absent or the folder could not be listed
    // (torn: a journal may be there, unseen).
    std::unique_ptr<JournalFile> File;
    // Files under the file's hidden names that pcx did not leave there, a
    // line each: ignored.
    std::vector<std::string> Foreign;
};

enum class JournalUse {
    Read,  // a reader: the journal is only read
    Apply, // under the exclusive lock, to roll the file back
};

// Judges the journals beside `dcx` against the open file `fd` (which the
// caller holds locked): those under its own names, and those under the
// names of other files of the folder that name its inode (another hard link
// of it). One applies only when it is trusted, its checksum holds, its inode
// is the file's, the file is at least as long as the old length, and every
// byte of its directory area is as the old area or one of the run's
// directories had it (a directory write cut short leaves a mix). Two
// journals of one file are stale.
JournalCheck CheckJournal(const std::filesystem::path& dcx, int fd, JournalUse use);

// The directory area and length of a file as a journal says it was.
struct FileBefore {
    std::span<const uint8_t> Area;
    uint64_t Length;
};
inline FileBefore Before(const Journal& journal) { return {journal.OldArea, journal.OldLength}; }

// How far a rollback got. Once the file is back and synced and its journal
// is emptied for good, the journal has no effect, whatever becomes of its
// name: a failure after that leaves the file as it was.
enum class RollbackOutcome {
    Done,              // the file is back, its journal removed for good
    JournalLeftEmpty,  // the file is back; the emptied journal could not be removed
    RemovalNotLasting, // the file is back; the emptied journal's removal may not survive a crash
    JournalKept,       // the file is back, but its journal could not be emptied: it stays
    FileNotBack,       // the file could not be put back; its journal stays for the next try
};

struct RollbackResult {
    RollbackOutcome Outcome;
    int Error; // errno of the step that failed, or 0
};

// Everything a rollback needs, prepared beforehand: it runs without
// allocating, so that it can run on the interrupt thread while the other
// threads are stopped wherever they stood.
class Rollback {
public:
    Rollback(const std::filesystem::path& dcx, int fd, const Journal& journal, const JournalFile& file);
    // Cuts the file to its old length, writes the old directory area back,
    // flushes the file, then empties the journal and flushes that, removes
    // it and flushes the folder, and says how far it got.
    RollbackResult Run() const noexcept;

private:
    int fd_;
    uint64_t length_;
    std::vector<uint8_t> area_;
    const JournalFile& journal_;
    std::string folder_;
};

class LockedFile;

// What a rollback left beside the file, other than the file as it was: ""
// when it removed its journal for good, else one line on the journal,
// without the "FILE: " that starts a message. Not for FileNotBack.
std::string JournalAfterRollback(const RollbackResult& result, const std::filesystem::path& dcx,
                                 const JournalFile& journal);

struct RolledBack {
    bool Done = false;          // an append was rolled back: the file is as it was before it
    std::string Journal;        // when its emptied journal could not be removed for good: a line on it
    std::filesystem::path Left; // and that journal, when it is still there
};

// Under the exclusive lock of `file`: rolls back the append that the journal
// beside it says did not finish, and removes drafts of journals. Foreign
// files under its names are left alone (see FindLeftovers to name them).
// Throws ToolError(BadOutput) when the journal does not fit the file, which
// is then left alone, or the rollback did not finish with the journal
// emptied, when the journal stays for the next try.
RolledBack RollBackUnfinishedAppend(const LockedFile& file);

enum class LeftoverKind {
    Journal,       // the journal of an append that did not finish
    LinkedJournal, // one that pcx may have left there, but with another name: not applied
    JournalDraft,  // a journal that was never put in place, or one emptied: it has no effect
    HiddenCopy,    // a copy that a run extended and did not put in place
    Foreign,       // a file under one of those names that pcx did not leave there
};

struct Leftover {
    LeftoverKind Kind;
    std::filesystem::path Path;
    uint64_t Size;
    std::string Why; // for a foreign file: what makes it so; for a linked journal: its other names
};

// What interrupted appends left beside `dcx`, under its own names: journals,
// drafts of them, hidden copies that no running pcx holds, and foreign files.
// Take the file's lock first, or a run under way may show its journal.
// Works as well for a name with no file (yet).
std::vector<Leftover> FindLeftovers(const std::filesystem::path& dcx);

// One line on a leftover or on a journal that does not apply, without the
// "FILE: " that starts a message.
std::string LeftoverWords(const Leftover& leftover);
std::string UnfitJournalWords(const JournalCheck& check);

#endif
