// The rollback journal of a DCX file extended in place, and every name that
// an interrupted append can leave beside the file.
//
// In place, the module rewrites only the directory area (the bytes below the
// lowest page) and adds bytes from the old end on. So before it starts, the
// journal keeps what it takes to undo that: the old length and the old
// directory area, with the file's device and inode and the directory that the
// run's current page writes, so that a journal is never applied to a file it
// does not describe. It is made durable before the file is touched, and its
// removal, once the file is durable, is the run's commit. Whoever finds it
// later under the file's exclusive lock rolls the file back; readers read the
// file as it was.
#ifndef PCX_HOST_FILES_JOURNAL_H
#define PCX_HOST_FILES_JOURNAL_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

struct Journal {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t OldLength = 0;
    int32_t OldPages = 0;              // pages the old directory lists
    int32_t NewPages = 0;              // pages the run has added once its current page is in
    std::vector<uint8_t> OldArea;      // every byte below the lowest page, as it was
    std::vector<uint8_t> NewDirectory; // magic, slots and zero slot, as the current page writes them
};

// The journal's place beside `dcx` (beside the file, where `dcx` is a link).
std::filesystem::path JournalPath(const std::filesystem::path& dcx);

// A template for mkostemp: the hidden copy that a run extends in place of
// `dcx` when pages must move, or when it creates `dcx`.
std::string HiddenCopyTemplate(const std::filesystem::path& dcx);

// Writes the journal under a draft name, flushes it, renames it into place
// and flushes the folder, replacing the journal of the run's last page.
// Throws ToolError(BadOutput); a draft is not left behind.
void WriteJournal(const std::filesystem::path& dcx, const Journal& journal);

// Removes the journal and flushes the folder: call once the run's pages are
// durable in the file. False with errno set when it could not.
bool RemoveJournal(const std::filesystem::path& dcx);

enum class JournalFit {
    Absent,
    Applies, // whole, of this file, and the file is as the run left it
    Torn,    // not a whole journal: cut short, damaged, or of another kind
    Stale,   // whole, but of another file, or the file changed since
};

struct JournalCheck {
    JournalFit Fit = JournalFit::Absent;
    Journal Content;    // when it applies
    std::string Reason; // why it is torn or stale
};

// Judges the journal beside `dcx` against the open file `fd` (which the
// caller holds locked): it applies only when its checksum holds, its device
// and inode are the file's, the file is at least as long as the old length,
// and every byte of its directory area is as the old area or one of the
// run's directories had it (a directory write cut short leaves a mix).
JournalCheck CheckJournal(const std::filesystem::path& dcx, int fd);

// The directory area and length of a file as a journal says it was.
struct FileBefore {
    std::span<const uint8_t> Area;
    uint64_t Length;
};
inline FileBefore Before(const Journal& journal) { return {journal.OldArea, journal.OldLength}; }

// Everything a rollback needs, prepared beforehand: it runs without
// allocating, so that it can run on the interrupt thread while the other
// threads are stopped wherever they stood.
class Rollback {
public:
    Rollback(const std::filesystem::path& dcx, int fd, const Journal& journal);
    // Cuts the file to its old length, writes the old directory area back,
    // flushes the file, then removes the journal and flushes the folder.
    // False with errno set when a step failed; the journal then stays.
    bool Run() const noexcept;

private:
    int fd_;
    uint64_t length_;
    std::vector<uint8_t> area_;
    std::string journal_;
    std::string draft_;
    std::string folder_;
};

class LockedFile;

// Under the exclusive lock of `file`: rolls back the append that the journal
// beside it says did not finish, and removes a journal's draft. Returns
// whether it rolled back. Throws ToolError(BadOutput) when the journal does
// not fit the file, which is then left alone, or the rollback fails, when
// the journal stays for the next try.
bool RollBackUnfinishedAppend(const LockedFile& file);

enum class LeftoverKind {
    Journal,      // the journal of an append that did not finish
    JournalDraft, // a journal that was never put in place: it never took effect
    HiddenCopy,   // a copy that a run extended and did not put in place
};

struct Leftover {
    LeftoverKind Kind;
    std::filesystem::path Path;
    uint64_t Size;
};

// What interrupted appends left beside `dcx`: its journal, a draft of one,
// and hidden copies that no running pcx holds. Take the file's lock first, or
// a run under way may show its journal.
std::vector<Leftover> FindLeftovers(const std::filesystem::path& dcx);

// One line on a leftover or on a journal that does not apply, without the
// "FILE: " that starts a message.
std::string LeftoverWords(const Leftover& leftover);
std::string UnfitJournalWords(const std::filesystem::path& dcx, const JournalCheck& check);

#endif
