#include "host/files/journal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "host/files/file_lock.h"
#include "host/files/file_sync.h"
#include "host/files/positioned_io.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// The journal file, little-endian:
//   0  8  JournalMagic
//   8  8  unused: 0 (earlier writers kept the device number here, which
//         changes when the file system is mounted again, as after a crash)
//  16  8  inode         24  8  old length
//  32  4  old pages     36  4  new pages     40  4  area bytes A   44  4  directory bytes D
//  48  A  old directory area
//  48+A D new directory
//  48+A+D 8  FNV-1a checksum of every byte before it
constexpr uint8_t JournalMagic[8] = {'P', 'C', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr size_t HeaderBytes = 48;
constexpr size_t ChecksumBytes = 8;
constexpr size_t LargestJournal = HeaderBytes + 2 * DcxDirectorySize + ChecksumBytes;

// The names beside a file: its stem, then one of these. The journal and its
// draft end in random characters; earlier writers used the fixed names,
// which are still read.
constexpr size_t NameMax = 255;
constexpr size_t RandomChars = 6; // as mkostemp's XXXXXX
constexpr std::string_view JournalSuffix = ".pcx-journal-";
constexpr std::string_view DraftSuffix = ".pcx-draft-";
constexpr std::string_view CopySuffix = ".pcx-copy-";
constexpr std::string_view FixedJournalSuffix = ".pcx-journal";
constexpr std::string_view FixedDraftSuffix = ".pcx-journal-new";
// The stem leaves room for this much suffix at least, as it always has, so
// that the names of earlier writers are found.
constexpr size_t LeastSuffixRoom = 16;
constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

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

// The start of a name beside `dcx` that ends in `suffixBytes` more: a dot
// and its name, or, when the name is too long for the suffix, a dot, its
// start and a hash of all of it.
std::string Stem(const fs::path& dcx, size_t suffixBytes) {
    const std::string name = dcx.filename().string();
    const size_t room = NameMax - std::max(suffixBytes, LeastSuffixRoom);
    if (name.size() + 1 <= room) return "." + name;
    static constexpr char Hex[] = "0123456789abcdef";
    uint64_t hash = Fnv1a({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    std::string tail(16, '0');
    for (size_t i = 16; i-- > 0; hash >>= 4) tail[i] = Hex[hash & 15];
    return "." + name.substr(0, room - 2 - tail.size()) + "~" + tail;
}

// A link's names lie beside the file that it names, where runs that extend
// the file through the link work.
fs::path Resolved(const fs::path& dcx) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(dcx, error))) return dcx;
    const fs::path real = fs::canonical(dcx, error);
    return error ? dcx : real;
}

// A name beside `dcx`, with `randomChars` X's to make random at its end.
std::string NameBeside(const fs::path& dcx, std::string_view suffix, size_t randomChars) {
    const fs::path real = Resolved(dcx);
    const size_t bytes = suffix.size() + randomChars;
    return (FolderOf(real) / (Stem(real, bytes) + std::string(suffix) + std::string(randomChars, 'X'))).string();
}

bool EndsRandom(std::string_view name, std::string_view before) {
    if (name.size() < before.size() + RandomChars) return false;
    const std::string_view end = name.substr(name.size() - RandomChars);
    return name.substr(name.size() - RandomChars - before.size(), before.size()) == before &&
           end.find_first_not_of(Letters) == std::string_view::npos;
}

// What a name in the folder of a file is to it.
enum class NameKind { None, Journal, Draft, Copy, JournalOfAnother };

// The names of the files beside one file, told apart.
class NamesBeside {
public:
    explicit NamesBeside(const fs::path& real) {
        for (const auto& [suffix, kind, random] : Kinds) {
            stems_.push_back(Stem(real, suffix.size() + (random ? RandomChars : 0)) + std::string(suffix));
        }
    }

    NameKind KindOf(std::string_view name) const {
        for (size_t k = 0; k < std::size(Kinds); ++k) {
            const auto& [suffix, kind, random] = Kinds[k];
            const std::string& start = stems_[k];
            if (name.size() == start.size() + (random ? RandomChars : 0) && name.starts_with(start) &&
                (!random || EndsRandom(name, suffix))) {
                return kind;
            }
        }
        if (name.starts_with(".") && (EndsRandom(name, JournalSuffix) || name.ends_with(FixedJournalSuffix))) {
            return NameKind::JournalOfAnother;
        }
        return NameKind::None;
    }

private:
    struct Kind {
        std::string_view Suffix;
        NameKind Kind;
        bool Random;
    };
    static constexpr Kind Kinds[] = {
        {JournalSuffix, NameKind::Journal, true}, {FixedJournalSuffix, NameKind::Journal, false},
        {DraftSuffix, NameKind::Draft, true},     {FixedDraftSuffix, NameKind::Draft, false},
        {CopySuffix, NameKind::Copy, true},
    };
    std::vector<std::string> stems_;
};

// The file whose names are looked for: its owner and file system, which a
// name with no file yet takes from the running user and the folder.
struct Owner {
    bool Exists = false;
    struct stat Status{};
};

Owner OwnerOf(const fs::path& real, int fd) {
    Owner owner;
    owner.Exists = fd >= 0 ? ::fstat(fd, &owner.Status) == 0 : ::stat(real.c_str(), &owner.Status) == 0;
    if (!owner.Exists && ::stat(FolderOf(real).c_str(), &owner.Status) == 0) owner.Status.st_uid = ::geteuid();
    return owner;
}

// Why the file found under a hidden name, as `found` describes it, cannot be
// one that pcx left there for the file of `owner`; empty when it can.
// `read` says it is to be read, which others must not have been able to
// write.
std::string Foreignness(const struct stat& found, const Owner& owner, bool read) {
    if (S_ISLNK(found.st_mode)) return "it is a symbolic link";
    if (S_ISFIFO(found.st_mode)) return "it is a FIFO";
    if (S_ISSOCK(found.st_mode)) return "it is a socket";
    if (S_ISCHR(found.st_mode) || S_ISBLK(found.st_mode)) return "it is a device";
    if (!S_ISREG(found.st_mode)) return "it is not a regular file";
    if (found.st_uid != 0 && found.st_uid != owner.Status.st_uid && found.st_uid != ::geteuid()) {
        return "it belongs to another user (uid " + std::to_string(found.st_uid) + ")";
    }
    if (read && (found.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write it";
    if (found.st_nlink != 1) return "it has other hard links";
    if (found.st_dev != owner.Status.st_dev) return "it is on another file system";
    return {};
}

std::vector<uint8_t> Encode(const Journal& j) {
    std::vector<uint8_t> out(HeaderBytes + j.OldArea.size() + j.NewDirectory.size() + ChecksumBytes);
    uint8_t* p = out.data();
    std::memcpy(p, JournalMagic, sizeof JournalMagic);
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

// A file under a hidden name, as found in the folder.
struct Found {
    NameKind Kind;
    fs::path Path;
    struct stat Status;
    std::string Foreign; // what makes it foreign; empty when it may be pcx's
    // A journal of the file that is foreign only for its other names: those
    // found in the folder, and whether an earlier one in the scan is one.
    bool Linked = false;
    std::vector<fs::path> OtherNames;
    bool NamedBefore = false;
};

// The other names of `found` that the scan saw.
void NoteOtherNames(std::vector<Found>& found) {
    for (Found& linked : found) {
        if (!linked.Linked) continue;
        for (const Found& other : found) {
            if (&other == &linked || other.Status.st_ino != linked.Status.st_ino ||
                other.Status.st_dev != linked.Status.st_dev) {
                continue;
            }
            linked.OtherNames.push_back(other.Path);
            linked.NamedBefore = linked.NamedBefore || (other.Linked && other.Path < linked.Path);
        }
    }
}

// "another name (.x)", "2 other names (.x among them)", "another name".
std::string OtherNamesWords(const Found& found) {
    const auto others = static_cast<size_t>(found.Status.st_nlink - 1);
    std::string names;
    for (const fs::path& other : found.OtherNames) names += (names.empty() ? "" : ", ") + PrintableName(other.filename());
    if (!names.empty()) names = " (" + names + (found.OtherNames.size() < others ? " among them)" : ")");
    return (others == 1 ? std::string("another name") : std::to_string(others) + " other names") + names;
}

// Every file under a name that pcx gives the files beside `real`, and every
// journal of another file in its folder, in the order of their names.
// `failure` gets why the folder could not be listed, if it could not.
std::vector<Found> Scan(const fs::path& real, const Owner& owner, std::string* failure = nullptr) {
    std::vector<Found> found;
    const NamesBeside names(real);
    std::error_code error;
    fs::directory_iterator entries(FolderOf(real), error);
    if (error && failure != nullptr) *failure = "its folder cannot be listed: " + error.message();
    for (const auto& entry : entries) {
        const NameKind kind = names.KindOf(entry.path().filename().string());
        struct stat status{};
        if (kind == NameKind::None || ::lstat(entry.path().c_str(), &status) != 0) continue;
        const bool read = kind == NameKind::Journal || kind == NameKind::JournalOfAnother;
        // A journal of the file's that is all pcx's but for its links.
        struct stat single = status;
        single.st_nlink = 1;
        const bool linked = kind == NameKind::Journal && status.st_nlink > 1 && Foreignness(single, owner, read).empty();
        found.push_back({kind, entry.path(), status, Foreignness(status, owner, read), linked, {}, false});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.Path < b.Path; });
    NoteOtherNames(found);
    return found;
}

// A journal file opened and read, once it is trusted: -1 and no bytes when
// it could not be read, or was replaced since it was judged.
struct Opened {
    int Fd = -1;
    std::vector<uint8_t> Bytes;
    std::string Failure;
};

Opened OpenJournal(const Found& found, const Owner& owner, JournalUse use) {
    Opened opened;
    // Never a FIFO's open that waits for a writer, nor a link's target.
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (use == JournalUse::Apply) opened.Fd = ::open(found.Path.c_str(), O_RDWR | Flags);
    if (opened.Fd < 0) opened.Fd = ::open(found.Path.c_str(), O_RDONLY | Flags);
    struct stat status{};
    if (opened.Fd < 0 || ::fstat(opened.Fd, &status) != 0) {
        opened.Failure = std::string("it cannot be read: ") + std::strerror(errno);
        return opened;
    }
    if (status.st_ino != found.Status.st_ino || status.st_dev != found.Status.st_dev ||
        !Foreignness(status, owner, true).empty()) {
        opened.Failure = "it was replaced while it was read";
    } else if (status.st_size > off_t(LargestJournal)) {
        opened.Failure = "it is not a whole journal";
    } else {
        opened.Bytes.resize(size_t(status.st_size));
        if (ReadAt(opened.Fd, opened.Bytes.data(), opened.Bytes.size(), 0) != ssize_t(opened.Bytes.size())) {
            opened.Failure = "it is not a whole journal";
        }
    }
    return opened;
}

std::string ForeignWords(const fs::path& path, const std::string& why) {
    return PrintableName(path.filename()) + " is not a file that pcx left there (" + why + "); it is ignored";
}

// `others`: "another name (...)", as OtherNamesWords says it.
std::string LinkedJournalWords(const fs::path& path, const std::string& others) {
    const bool one = others.starts_with("another");
    return PrintableName(path.filename()) + " may be the journal of an append that did not finish, but it has " +
           others + ", so it is not applied (through a name kept, a journal could come back once removed); if it " +
           "is yours, remove " + (one ? "the other name" : "the other names") + " (its owner may, also in a " +
           "sticky folder), and pcx repair rolls the append back";
}

int SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = SyncDescriptor(fd);
    ::close(fd);
    // Some file systems cannot sync a folder; their removals are as durable
    // as they get.
    return error == EINVAL ? 0 : error;
}

} // namespace

std::string HiddenCopyTemplate(const fs::path& dcx) { return NameBeside(dcx, CopySuffix, RandomChars); }

std::string RandomName(std::string name) {
    size_t count = 0;
    while (count < name.size() && name[name.size() - 1 - count] == 'X') ++count;
    std::vector<uint8_t> random(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::getrandom(random.data() + got, count - got, 0);
        if (n <= 0 && errno != EINTR) break;
        got += size_t(std::max<ssize_t>(n, 0));
    }
    if (got < count) {
        std::random_device device;
        for (uint8_t& byte : random) byte = static_cast<uint8_t>(device());
    }
    // 248 of the 256 values: each letter equally likely.
    for (size_t k = 0; k < count; ++k) {
        uint8_t byte = random[k];
        while (byte >= 248) byte = static_cast<uint8_t>(std::random_device{}());
        name[name.size() - count + k] = Letters[byte % Letters.size()];
    }
    return name;
}

JournalFile::JournalFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

JournalFile::~JournalFile() {
    if (const int fd = fd_.load(); fd >= 0) ::close(fd);
}

int JournalFile::Empty() const noexcept {
    if (drafting_.load()) ::unlink(draft_.c_str());
    const int fd = fd_.load();
    if (fd < 0) return 0;
    return ::ftruncate(fd, 0) == 0 ? SyncDescriptor(fd) : errno;
}

int JournalFile::Unlink() const noexcept {
    return fd_.load() < 0 || ::unlink(path_.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

bool JournalFile::Remove() const noexcept {
    if (drafting_.load()) ::unlink(draft_.c_str());
    const int fd = fd_.load();
    if (fd < 0) return true;
    // Emptied first: whatever other name it has then holds nothing to apply.
    if (::ftruncate(fd, 0) != 0 && errno != EINVAL && errno != EBADF) return false;
    return ::unlink(path_.c_str()) == 0 || errno == ENOENT;
}

JournalWriter::JournalWriter(const fs::path& dcx, const struct stat& file)
    : JournalFile(RandomName(NameBeside(dcx, JournalSuffix, RandomChars)), -1), dcx_(dcx), owner_(file.st_uid),
      group_(file.st_gid) {
    draft_ = NameBeside(dcx, DraftSuffix, RandomChars);
}

void JournalWriter::Write(const Journal& journal) {
    const std::vector<uint8_t> bytes = Encode(journal);
    const auto fail = [&](const char* what, int cause) {
        if (drafting_.exchange(false)) ::unlink(draft_.c_str());
        FailOutput(PrintableName(dcx_) + ": " + what + " its journal " + PrintableName(fs::path(path_).filename()) +
                   ": " + std::strerror(cause));
    };
    // A fresh name each time, made in place so that the interrupt thread
    // never sees it reallocated; it is created only where nothing is.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string name = RandomName(std::string(draft_.substr(0, draft_.size() - RandomChars)) +
                                            std::string(RandomChars, 'X'));
        std::copy(name.begin(), name.end(), draft_.begin());
        drafting_.store(true);
        fd = ::open(draft_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) drafting_.store(false);
        if (fd < 0 && errno != EEXIST) fail("cannot create", errno);
    }
    if (fd < 0) fail("cannot create", EEXIST);
    // Root extending another user's file leaves a journal that the owner can
    // read, empty and remove.
    if (owner_ != ::geteuid() && ::fchown(fd, owner_, group_) != 0) {
        // Not allowed: it stays the running user's, which only that user
        // and root trust.
    }
    const int cause = WriteAt(fd, bytes.data(), bytes.size(), 0) ? SyncDescriptor(fd) : errno;
    if (cause != 0) {
        ::close(fd);
        fail("cannot write", cause);
    }
    if (::rename(draft_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        fail("cannot put in place", error);
    }
    drafting_.store(false);
    const int old = fd_.exchange(fd);
    const int error = SyncFolderOf(dcx_);
    if (old >= 0) {
        // The journal replaced, once no crash can bring its name back, is
        // emptied: a name that someone gave it would else keep a journal of
        // the run's earlier page, which could roll back a later append that
        // wrote the same directory.
        if (error == 0 && ::ftruncate(old, 0) != 0) {
            // It keeps its bytes; the name kept is then foreign only while
            // the file has another link (see the threat model).
        }
        ::close(old);
    }
    if (error != 0) fail("cannot make lasting", error);
}

JournalCheck CheckJournal(const fs::path& dcx, int fd, JournalUse use) {
    JournalCheck check;
    const fs::path real = Resolved(dcx);
    const Owner owner = OwnerOf(real, fd);
    struct Candidate {
        fs::path Path;
        Opened File;
        bool OwnName;
    };
    std::vector<Candidate> candidates;
    std::string unlisted;
    const std::vector<Found> scanned = Scan(real, owner, &unlisted);
    // A journal that cannot be looked for may be there.
    if (!unlisted.empty()) {
        check.Fit = JournalFit::Torn;
        check.Reason = unlisted;
        return check;
    }
    for (const Found& found : scanned) {
        const bool own = found.Kind == NameKind::Journal;
        if (!own && found.Kind != NameKind::JournalOfAnother) continue;
        if (!found.Foreign.empty()) {
            if (found.Linked && !found.NamedBefore) {
                check.Foreign.push_back(LinkedJournalWords(found.Path, OtherNamesWords(found)));
            } else if (own && !found.Linked) {
                check.Foreign.push_back(ForeignWords(found.Path, found.Foreign));
            }
            continue;
        }
        Opened opened = OpenJournal(found, owner, use);
        Journal content;
        // An emptied journal is one that was removed: it has no effect. A
        // journal of another file of the folder counts when it names this
        // file's inode.
        const bool counts = own ? !opened.Failure.empty() || !opened.Bytes.empty()
                                : opened.Failure.empty() && Decode(opened.Bytes, &content) &&
                                      content.Inode == uint64_t(owner.Status.st_ino);
        if (counts) {
            candidates.push_back({found.Path, std::move(opened), own});
        } else if (opened.Fd >= 0) {
            ::close(opened.Fd);
        }
    }
    if (candidates.empty()) return check;
    Candidate& chosen = candidates.front();
    check.File = std::make_unique<JournalFile>(chosen.Path.string(), chosen.File.Fd);
    for (size_t k = 1; k < candidates.size(); ++k) {
        if (candidates[k].File.Fd >= 0) ::close(candidates[k].File.Fd);
    }
    if (candidates.size() > 1) {
        check.Fit = JournalFit::Stale;
        check.Reason = "there are " + std::to_string(candidates.size()) + " journals of the file, and " +
                       PrintableName(candidates[1].Path.filename()) + " is another";
        return check;
    }
    if (!chosen.File.Failure.empty() || !Decode(chosen.File.Bytes, &check.Content)) {
        check.Fit = JournalFit::Torn;
        check.Reason = chosen.File.Failure.empty() ? "it is not a whole journal" : chosen.File.Failure;
        return check;
    }
    const Journal& j = check.Content;
    check.Fit = JournalFit::Stale;
    if (!owner.Exists || uint64_t(owner.Status.st_ino) != j.Inode) {
        check.Reason = "it was written for another file of that name";
        return check;
    }
    if (uint64_t(owner.Status.st_size) < j.OldLength) {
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

Rollback::Rollback(const fs::path& dcx, int fd, const Journal& journal, const JournalFile& file)
    : fd_(fd), length_(journal.OldLength), area_(journal.OldArea), journal_(file),
      folder_(FolderOf(Resolved(dcx)).string()) {}

RollbackResult Rollback::Run() const noexcept {
    // Cut first: a file as long as it was reads the same under the old and
    // the new directory, whichever of them a crash leaves in place.
    struct stat status{};
    int error = ::fstat(fd_, &status) == 0 ? 0 : errno;
    if (error == 0 && uint64_t(status.st_size) > length_) {
        error = ::ftruncate(fd_, off_t(length_)) == 0 ? SyncDescriptor(fd_) : errno;
    }
    if (error == 0) error = WriteAt(fd_, area_.data(), area_.size(), 0) ? SyncDescriptor(fd_) : errno;
    if (error != 0) return {RollbackOutcome::FileNotBack, error};
    // Only once the file is back for good does the journal go: emptied
    // first, for good, after which it has no effect whatever becomes of its
    // name.
    if (const int emptied = journal_.Empty(); emptied != 0) return {RollbackOutcome::JournalKept, emptied};
    if (const int removed = journal_.Unlink(); removed != 0) return {RollbackOutcome::JournalLeftEmpty, removed};
    if (const int flushed = SyncFolder(folder_); flushed != 0) return {RollbackOutcome::RemovalNotLasting, flushed};
    return {RollbackOutcome::Done, 0};
}

std::string JournalAfterRollback(const RollbackResult& result, const fs::path& dcx, const JournalFile& journal) {
    const std::string name = PrintableName(fs::path(journal.Path()).filename());
    const std::string cause = std::strerror(result.Error);
    switch (result.Outcome) {
    case RollbackOutcome::Done:
    case RollbackOutcome::FileNotBack: return {};
    case RollbackOutcome::JournalLeftEmpty:
        return "its journal " + name + " was emptied, and has no effect, but cannot be removed (" + cause +
               "); pcx repair " + PrintableName(dcx) + " removes it once it may, or remove it yourself";
    case RollbackOutcome::RemovalNotLasting:
        return "its journal " + name + " was emptied and removed, though maybe not for good (" + cause +
               "); if a crash brings it back, it is empty and has no effect";
    case RollbackOutcome::JournalKept:
        // Found open for reading only: its mode keeps this user from writing it.
        if (result.Error == EBADF || result.Error == EINVAL) {
            return "its journal " + name + " cannot be emptied, since its mode lets this user read it but not write " +
                   "it; the file is as it was before the append, so make the journal writable (chmod u+w) and run " +
                   "pcx repair " + PrintableName(dcx) + " again, or remove it";
        }
        return "its journal " + name + " cannot be emptied (" + cause + "); it stays, and pcx repair " +
               PrintableName(dcx) + " tries again (which leaves the file as it is)";
    }
    return {};
}

RolledBack RollBackUnfinishedAppend(const LockedFile& file) {
    const fs::path& dcx = file.Path();
    // Drafts and emptied journals never took effect.
    for (const Leftover& leftover : FindLeftovers(dcx)) {
        if (leftover.Kind == LeftoverKind::JournalDraft) ::unlink(leftover.Path.c_str());
    }
    const JournalCheck check = CheckJournal(dcx, file.Descriptor(), JournalUse::Apply);
    if (check.Fit == JournalFit::Absent) return {};
    if (check.Fit != JournalFit::Applies) {
        FailOutput(PrintableName(dcx) + ": " + UnfitJournalWords(check) + "; the file is left alone" +
                   (check.File ? " (if pcx info " + PrintableName(dcx) +
                                     " shows the pages it should have, remove the journal)"
                               : " (pcx changes a file only in a folder that it may list)"));
    }
    const RollbackResult result = Rollback(dcx, file.Descriptor(), check.Content, *check.File).Run();
    const std::string journal = JournalAfterRollback(result, dcx, *check.File);
    switch (result.Outcome) {
    case RollbackOutcome::FileNotBack:
        FailOutput(PrintableName(dcx) + ": cannot roll back an append that did not finish: " +
                   std::strerror(result.Error) + "; its journal stays for the next try");
    case RollbackOutcome::JournalKept:
        FailOutput(PrintableName(dcx) + ": rolled back an append that did not finish, and the file is as it was " +
                   "before it, but " + journal);
    case RollbackOutcome::Done:
    case RollbackOutcome::JournalLeftEmpty:
    case RollbackOutcome::RemovalNotLasting: break;
    }
    return {true, journal, result.Outcome == RollbackOutcome::JournalLeftEmpty ? fs::path(check.File->Path()) : fs::path()};
}

std::vector<Leftover> FindLeftovers(const fs::path& dcx) {
    std::vector<Leftover> leftovers;
    const fs::path real = Resolved(dcx);
    const Owner owner = OwnerOf(real, -1);
    for (const Found& found : Scan(real, owner)) {
        const auto size = uint64_t(found.Status.st_size);
        if (found.Linked) {
            // Once for all its names.
            if (!found.NamedBefore) {
                leftovers.push_back({LeftoverKind::LinkedJournal, found.Path, size, OtherNamesWords(found)});
            }
            continue;
        }
        if (!found.Foreign.empty()) {
            if (found.Kind != NameKind::JournalOfAnother) {
                leftovers.push_back({LeftoverKind::Foreign, found.Path, size, found.Foreign});
            }
            continue;
        }
        switch (found.Kind) {
        case NameKind::Journal:
            leftovers.push_back({size == 0 ? LeftoverKind::JournalDraft : LeftoverKind::Journal, found.Path, size, {}});
            break;
        case NameKind::Draft: leftovers.push_back({LeftoverKind::JournalDraft, found.Path, size, {}}); break;
        case NameKind::Copy:
            if (!LockedByAnother(found.Path)) leftovers.push_back({LeftoverKind::HiddenCopy, found.Path, size, {}});
            break;
        case NameKind::JournalOfAnother: {
            // Another name of this file: a journal that names its inode.
            Journal content;
            const Opened opened = OpenJournal(found, owner, JournalUse::Read);
            if (opened.Fd >= 0) ::close(opened.Fd);
            if (owner.Exists && opened.Failure.empty() && Decode(opened.Bytes, &content) &&
                content.Inode == uint64_t(owner.Status.st_ino)) {
                leftovers.push_back({LeftoverKind::Journal, found.Path, size, {}});
            }
            break;
        }
        case NameKind::None: break;
        }
    }
    return leftovers;
}

std::string LeftoverWords(const Leftover& leftover) {
    const std::string name = PrintableName(leftover.Path.filename());
    switch (leftover.Kind) {
    case LeftoverKind::Journal: return name + " is the journal of an append that did not finish";
    case LeftoverKind::LinkedJournal: return LinkedJournalWords(leftover.Path, leftover.Why);
    case LeftoverKind::JournalDraft: return name + " is a journal of an interrupted append that has no effect";
    case LeftoverKind::HiddenCopy:
        return name + " (" + Bytes(leftover.Size) + ") is a copy that an interrupted append did not put in place; " +
               "the file itself was not changed, and the copy can be removed";
    case LeftoverKind::Foreign: return ForeignWords(leftover.Path, leftover.Why);
    }
    return name;
}

std::string UnfitJournalWords(const JournalCheck& check) {
    if (!check.File) return "the journal of an interrupted append cannot be looked for: " + check.Reason;
    return PrintableName(fs::path(check.File->Path()).filename()) +
           ", the journal of an interrupted append, was not applied: " + check.Reason;
}
