#include "host/files/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "host/files/file_sync.h"
#include "host/files/positioned_io.h"
#include "host/files/file_lock.h"
#include "host/tool_error.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

namespace {

// The journal file, little-endian:
//   0  8  JournalMagic
//   8  8  device        16  8  inode         24  8  old length
//  32  4  old pages     36  4  new pages     40  4  area bytes A   44  4  directory bytes D
//  48  A  old directory area
//  48+A D new directory
//  48+A+D 8  FNV-1a checksum of every byte before it
constexpr uint8_t JournalMagic[8] = {'P', 'C', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr size_t HeaderBytes = 48;
constexpr size_t ChecksumBytes = 8;
constexpr size_t LargestJournal = HeaderBytes + 2 * DcxDirectorySize + ChecksumBytes;

// Longest name the file systems in use take, and the longest suffix added.
constexpr size_t NameMax = 255;
constexpr std::string_view JournalSuffix = ".pcx-journal";
constexpr std::string_view DraftSuffix = ".pcx-journal-new";
constexpr std::string_view CopySuffix = ".pcx-copy-";
constexpr size_t CopyRandomChars = 6; // mkostemp's XXXXXX
constexpr size_t LongestSuffix = 16;
static_assert(DraftSuffix.size() <= LongestSuffix && CopySuffix.size() + CopyRandomChars <= LongestSuffix);

uint64_t Fnv1a(std::span<const uint8_t> bytes) {
    uint64_t hash = 0xcbf29ce484222325;
    for (const uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3;
    return hash;
}

void StoreLe64(uint8_t* p, uint64_t v) {
    StoreLe32(p, static_cast<uint32_t>(v));
    StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t LoadLe64(const uint8_t* p) { return LoadLe32(p) | (uint64_t{LoadLe32(p + 4)} << 32); }

// The start of every name beside `dcx`: a dot and its name, or, when the
// name is too long for a suffix, a dot, its start and a hash of all of it.
std::string Stem(const fs::path& dcx) {
    const std::string name = dcx.filename().string();
    const size_t room = NameMax - LongestSuffix;
    if (name.size() + 1 <= room) return "." + name;
    static constexpr char Hex[] = "0123456789abcdef";
    uint64_t hash = Fnv1a({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    std::string tail(16, '0');
    for (size_t i = 16; i-- > 0; hash >>= 4) tail[i] = Hex[hash & 15];
    return "." + name.substr(0, room - 2 - tail.size()) + "~" + tail;
}

// A link's journal lies beside the file that it names, where runs that
// extend the file through the link work.
fs::path Resolved(const fs::path& dcx) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(dcx, error))) return dcx;
    const fs::path real = fs::canonical(dcx, error);
    return error ? dcx : real;
}

fs::path Beside(const fs::path& dcx, std::string_view suffix) {
    const fs::path real = Resolved(dcx);
    return FolderOf(real) / (Stem(real) + std::string(suffix));
}

fs::path DraftPath(const fs::path& dcx) { return Beside(dcx, DraftSuffix); }

std::vector<uint8_t> Encode(const Journal& j) {
    std::vector<uint8_t> out(HeaderBytes + j.OldArea.size() + j.NewDirectory.size() + ChecksumBytes);
    uint8_t* p = out.data();
    std::memcpy(p, JournalMagic, sizeof JournalMagic);
    StoreLe64(p + 8, j.Device);
    StoreLe64(p + 16, j.Inode);
    StoreLe64(p + 24, j.OldLength);
    StoreLe32(p + 32, static_cast<uint32_t>(j.OldPages));
    StoreLe32(p + 36, static_cast<uint32_t>(j.NewPages));
    StoreLe32(p + 40, static_cast<uint32_t>(j.OldArea.size()));
    StoreLe32(p + 44, static_cast<uint32_t>(j.NewDirectory.size()));
    std::copy(j.OldArea.begin(), j.OldArea.end(), p + HeaderBytes);
    std::copy(j.NewDirectory.begin(), j.NewDirectory.end(), p + HeaderBytes + j.OldArea.size());
    const size_t body = out.size() - ChecksumBytes;
    StoreLe64(p + body, Fnv1a({p, body}));
    return out;
}

// A journal as written, or false when the bytes are not one.
bool Decode(std::span<const uint8_t> bytes, Journal* j) {
    if (bytes.size() < HeaderBytes + ChecksumBytes) return false;
    const uint8_t* p = bytes.data();
    if (std::memcmp(p, JournalMagic, sizeof JournalMagic) != 0) return false;
    const uint32_t area = LoadLe32(p + 40);
    const uint32_t directory = LoadLe32(p + 44);
    if (area > DcxDirectorySize || directory > area) return false;
    const size_t body = HeaderBytes + area + directory;
    if (bytes.size() != body + ChecksumBytes || LoadLe64(p + body) != Fnv1a({p, body})) return false;
    j->Device = LoadLe64(p + 8);
    j->Inode = LoadLe64(p + 16);
    j->OldLength = LoadLe64(p + 24);
    j->OldPages = static_cast<int32_t>(LoadLe32(p + 32));
    j->NewPages = static_cast<int32_t>(LoadLe32(p + 36));
    // Checked after the checksum, these only fail for a journal of some
    // other writer; the sums below stay in range.
    if (j->OldPages < 0 || j->NewPages < 1 || j->OldPages + int64_t{j->NewPages} > DcxMaxPages ||
        DcxDirectoryBytes(j->OldPages + j->NewPages) != directory) {
        return false;
    }
    j->OldArea.assign(p + HeaderBytes, p + HeaderBytes + area);
    j->NewDirectory.assign(p + HeaderBytes + area, p + body);
    return true;
}

// Byte `at` of the directory area as the run left it after its first
// `added` pages: the new directory up to their slots, the zero slot after
// them, the old bytes above.
uint8_t AreaByteAfter(const Journal& j, int32_t added, size_t at) {
    const auto slots = static_cast<size_t>(DcxDirectoryBytes(j.OldPages + added)) - 4;
    if (at < slots) return j.NewDirectory[at];
    if (at < slots + 4) return 0;
    return j.OldArea[at];
}

// Whether every byte of `head` (the file's first bytes, as many as the old
// area) is as the old area or one of the run's directories had it: a pure
// one, or the mix that a directory write cut short leaves.
bool IsAreaOfRun(const Journal& j, std::span<const uint8_t> head) {
    for (size_t at = 0; at < head.size(); ++at) {
        bool known = head[at] == j.OldArea[at];
        for (int32_t added = 1; added <= j.NewPages && !known; ++added) known = head[at] == AreaByteAfter(j, added, at);
        if (!known) return false;
    }
    return true;
}

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

} // namespace

fs::path JournalPath(const fs::path& dcx) { return Beside(dcx, JournalSuffix); }

std::string HiddenCopyTemplate(const fs::path& dcx) {
    return Beside(dcx, std::string(CopySuffix) + std::string(CopyRandomChars, 'X')).string();
}

void WriteJournal(const fs::path& dcx, const Journal& journal) {
    const fs::path draft = DraftPath(dcx);
    const std::vector<uint8_t> bytes = Encode(journal);
    const auto fail = [&](const char* what, int cause) {
        ::unlink(draft.c_str());
        FailOutput(PrintableName(dcx) + ": " + what + " its journal " + PrintableName(JournalPath(dcx).filename()) +
                   ": " + std::strerror(cause));
    };
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("cannot create", errno);
    const int cause = WriteAt(fd, bytes.data(), bytes.size(), 0) ? SyncDescriptor(fd) : errno;
    ::close(fd);
    if (cause != 0) fail("cannot write", cause);
    if (::rename(draft.c_str(), JournalPath(dcx).c_str()) != 0) fail("cannot put in place", errno);
    if (const int error = SyncFolderOf(dcx); error != 0) fail("cannot make lasting", error);
}

bool RemoveJournal(const fs::path& dcx) {
    if (::unlink(JournalPath(dcx).c_str()) != 0 && errno != ENOENT) return false;
    const int error = SyncFolderOf(dcx);
    errno = error;
    return error == 0;
}

JournalCheck CheckJournal(const fs::path& dcx, int fd) {
    JournalCheck check;
    const fs::path path = JournalPath(dcx);
    // Told without a descriptor, which a run may be short of.
    struct stat found{};
    if (::lstat(path.c_str(), &found) != 0 && errno == ENOENT) return check;
    const int journalFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (journalFd < 0) {
        if (errno == ENOENT) return check;
        check.Fit = JournalFit::Torn;
        check.Reason = std::string("it cannot be read: ") + std::strerror(errno);
        return check;
    }
    struct stat status{};
    std::vector<uint8_t> bytes;
    bool read = ::fstat(journalFd, &status) == 0;
    if (read && status.st_size <= off_t(LargestJournal)) {
        bytes.resize(size_t(status.st_size));
        read = ReadAt(journalFd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
    }
    ::close(journalFd);
    if (!read || !Decode(bytes, &check.Content)) {
        check.Fit = JournalFit::Torn;
        check.Reason = "it is not a whole journal";
        return check;
    }
    const Journal& j = check.Content;
    check.Fit = JournalFit::Stale;
    struct stat file{};
    if (::fstat(fd, &file) != 0 || uint64_t(file.st_dev) != j.Device || uint64_t(file.st_ino) != j.Inode) {
        check.Reason = "it was written for another file of that name";
        return check;
    }
    if (uint64_t(file.st_size) < j.OldLength) {
        check.Reason = "the file is shorter than the journal says it was";
        return check;
    }
    std::vector<uint8_t> head(j.OldArea.size());
    if (ReadAt(fd, head.data(), head.size(), 0) != ssize_t(head.size())) {
        check.Reason = "the file's directory cannot be read";
        return check;
    }
    if (!IsAreaOfRun(j, head)) {
        check.Reason = "the file's directory is neither the old one nor one the append wrote";
        return check;
    }
    check.Fit = JournalFit::Applies;
    return check;
}

Rollback::Rollback(const fs::path& dcx, int fd, const Journal& journal)
    : fd_(fd), length_(journal.OldLength), area_(journal.OldArea), journal_(JournalPath(dcx).string()),
      draft_(DraftPath(dcx).string()), folder_(FolderOf(dcx).string()) {}

bool Rollback::Run() const noexcept {
    // Cut first: a file as long as it was reads the same under the old and
    // the new directory, whichever of them a crash leaves in place.
    struct stat status{};
    if (::fstat(fd_, &status) != 0) return false;
    if (uint64_t(status.st_size) > length_ && (::ftruncate(fd_, off_t(length_)) != 0 || SyncDescriptor(fd_) != 0)) {
        return false;
    }
    if (!WriteAt(fd_, area_.data(), area_.size(), 0) || SyncDescriptor(fd_) != 0) return false;
    if (::unlink(journal_.c_str()) != 0 && errno != ENOENT) return false;
    ::unlink(draft_.c_str());
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const int error = SyncDescriptor(folder);
    ::close(folder);
    // Some file systems cannot sync a folder; their removals are as durable
    // as they get.
    errno = error;
    return error == 0 || error == EINVAL;
}

bool RollBackUnfinishedAppend(const LockedFile& file) {
    const fs::path& dcx = file.Path();
    ::unlink(DraftPath(dcx).c_str()); // it never took effect
    const JournalCheck check = CheckJournal(dcx, file.Descriptor());
    if (check.Fit == JournalFit::Absent) return false;
    if (check.Fit != JournalFit::Applies) {
        FailOutput(PrintableName(dcx) + ": " + UnfitJournalWords(dcx, check) +
                   "; the file is left alone (if pcx info " + PrintableName(dcx) +
                   " shows the pages it should have, remove the journal)");
    }
    if (!Rollback(dcx, file.Descriptor(), check.Content).Run()) {
        FailOutput(PrintableName(dcx) + ": cannot roll back an append that did not finish: " + std::strerror(errno) +
                   "; its journal stays for the next try");
    }
    return true;
}

std::vector<Leftover> FindLeftovers(const fs::path& dcx) {
    std::vector<Leftover> found;
    std::error_code error;
    const auto add = [&](LeftoverKind kind, const fs::path& path) {
        const auto size = fs::file_size(path, error);
        if (!error) found.push_back({kind, path, size});
    };
    add(LeftoverKind::Journal, JournalPath(dcx));
    add(LeftoverKind::JournalDraft, DraftPath(dcx));
    const fs::path real = Resolved(dcx);
    const std::string prefix = Stem(real) + std::string(CopySuffix);
    for (const auto& entry : fs::directory_iterator(FolderOf(real), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + CopyRandomChars || name.rfind(prefix, 0) != 0) continue;
        if (!entry.is_regular_file(error) || LockedByAnother(entry.path())) continue;
        add(LeftoverKind::HiddenCopy, entry.path());
    }
    return found;
}

std::string LeftoverWords(const Leftover& leftover) {
    const std::string name = PrintableName(leftover.Path.filename());
    switch (leftover.Kind) {
    case LeftoverKind::Journal: return name + " is the journal of an append that did not finish";
    case LeftoverKind::JournalDraft: return name + " is a journal that an interrupted append never put in place";
    case LeftoverKind::HiddenCopy:
        return name + " (" + Bytes(leftover.Size) + ") is a copy that an interrupted append did not put in place; " +
               "the file itself was not changed, and the copy can be removed";
    }
    return name;
}

std::string UnfitJournalWords(const fs::path& dcx, const JournalCheck& check) {
    return PrintableName(JournalPath(dcx).filename()) + ", the journal of an interrupted append, was not applied: " +
           check.Reason;
}
