// The journal judged against the file it sits beside: which heads it takes as
// its run's, what makes it torn, stale or foreign, the rollback, and the
// names beside a file.
#include "host/files/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <fstream>
#include <iterator>

#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "host/files/file_lock.h"

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened reads as an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An existing file is truncated and rewritten in place, so it keeps its inode and its permissions;
// the journal tests depend on both. The temporary stream closes at the end of the statement, so
// the bytes are in the file before the next call looks.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites the directory entry in place and does not grow the vector, so slot k must already lie
// inside it.
void Slot(std::vector<uint8_t>& bytes, int64_t k, uint32_t value) { StoreLe32(DcxSlot(bytes.data(), k), value); }

// Each test starts with a two-page file on disk and, beside it, the journal of a run that adds two
// more pages. The tests then change one or the other and ask for the verdict.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/pcx-journal-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        dcx_ = folder_ / "book.dcx";
        // Two pages after a full directory; bytes after the zero slot that
        // an old writer left there.
        old_.assign(DcxDirectorySize + 300, 0x5A);
        // Slots not set below stay zero, so the page list ends at slot 2.
        std::fill(old_.begin(), old_.begin() + DcxDirectorySize, uint8_t{0});
        StoreLe32(old_.data(), DcxMagic);
        Slot(old_, 0, DcxDirectorySize);
        Slot(old_, 1, DcxDirectorySize + 100);
        // A mark far behind the zero slot: no page list shows it, so only a comparison or a
        // restore of the whole old area notices when it is lost.
        old_[100] = 0x77;
        WriteFile(dcx_, old_);

        // A run of two pages: one at the old end, the next 50 bytes on.
        struct stat status{};
        ::stat(dcx_.c_str(), &status);
        // The inode ties the journal to this very file, so the file has to be on disk before the
        // journal is filled in.
        journal_.Inode = status.st_ino;
        journal_.OldLength = old_.size();
        journal_.OldPages = 2;
        journal_.NewPages = 2;
        journal_.OldArea.assign(old_.begin(), old_.begin() + DcxDirectorySize);
        // Only the part of the directory that holds four slots is kept here, while OldArea has the
        // whole of it. Slots 0 and 1 are the old pages, 2 and 3 the ones the run adds.
        journal_.NewDirectory.assign(old_.begin(), old_.begin() + DcxDirectoryBytes(4));
        Slot(journal_.NewDirectory, 2, uint32_t(old_.size()));
        Slot(journal_.NewDirectory, 3, uint32_t(old_.size() + 50));
        writer_ = std::make_unique<JournalWriter>(dcx_, status);
        writer_->Write(journal_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The file as the run left it after `added` of its pages, with `tail`
    // bytes of page data beyond the old end.
    std::vector<uint8_t> After(int32_t added, size_t tail) const {
        // After(1, 50), for example, sets slot 2 to the old length, leaves slot 3 zero as the end
        // of the list, and puts 50 bytes of 0xC3 after the old end.
        std::vector<uint8_t> bytes = old_;
        for (int32_t k = 0; k < added; ++k) Slot(bytes, 2 + k, DcxSlotValue(journal_.NewDirectory.data(), 2 + k));
        Slot(bytes, 2 + added, 0);
        bytes.insert(bytes.end(), tail, 0xC3);
        return bytes;
    }

    // Opens the file by name each time, so the descriptor belongs to whatever file has that name
    // now, also after a rename has replaced it.
    JournalCheck Check(const fs::path& dcx) const {
        const int fd = ::open(dcx.c_str(), O_RDONLY);
        JournalCheck check = CheckJournal(dcx, fd, JournalUse::Read);
        ::close(fd);
        return check;
    }
    JournalCheck Check() const { return Check(dcx_); }
    // The name ends in random characters, so a test has to ask the writer for it.
    fs::path JournalName() const { return writer_->Path(); }

    fs::path folder_;
    fs::path dcx_;
    std::vector<uint8_t> old_;
    Journal journal_;
    std::unique_ptr<JournalWriter> writer_;
};

TEST_F(JournalTest, AppliesToEveryStateOfItsRunAndToNothingElse) {
    // Slot 2 takes bytes 12 to 15, after the four bytes of the magic and two slots. A cut at byte
    // 14 therefore falls inside a slot, and slot 3 still has its old zero.
    std::vector<uint8_t> cut = After(2, 80);
    // A directory write cut short: the new bytes up to some point, the old
    // ones after it.
    std::copy(old_.begin() + 14, old_.begin() + DcxDirectorySize, cut.begin() + 14);
    std::vector<uint8_t> foreign = After(1, 10);
    // The run would have put the old length itself in slot 2; three bytes more is an offset it did
    // not plan.
    Slot(foreign, 2, uint32_t(old_.size() + 3));
    std::vector<uint8_t> scribbled = old_;
    scribbled[100] = 0;
    const std::vector<uint8_t> shorter(old_.begin(), old_.end() - 1);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        JournalFit fit;
    } cases[] = {
        {"as it was", old_, JournalFit::Applies},
        {"longer, old directory", After(0, 40), JournalFit::Applies},
        {"first page listed", After(1, 50), JournalFit::Applies},
        {"second page listed, cut short", After(2, 20), JournalFit::Applies},
        {"directory write cut short", cut, JournalFit::Applies},
        {"a slot no page of the run had", foreign, JournalFit::Stale},
        {"a byte above the slots changed", scribbled, JournalFit::Stale},
        {"shorter than it was", shorter, JournalFit::Stale},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rewrite keeps the inode, so a Stale verdict here comes from the content or the
        // length and not from a replaced file.
        WriteFile(dcx_, c.file);
        EXPECT_EQ(Check().Fit, c.fit);
    }
}

TEST_F(JournalTest, ItsFileMustBeTheSameFile) {
    const fs::path other = folder_ / "other";
    // The second file is made while the first still exists, so their inodes differ. The bytes are
    // equal, which leaves the inode as the only ground for refusal.
    WriteFile(other, old_);
    fs::rename(other, dcx_);
    const JournalCheck check = Check();
    EXPECT_EQ(check.Fit, JournalFit::Stale);
    EXPECT_EQ(check.Reason, "it was written for another file of that name");
}

TEST_F(JournalTest, ADamagedOrCutJournalIsTorn) {
    const fs::path path = JournalName();
    const std::vector<uint8_t> whole = ReadFile(path);
    for (size_t at : {size_t(0), size_t(30), size_t(48 + 5), whole.size() - 1}) {
        std::vector<uint8_t> damaged = whole;
        // Flips a single bit in a fresh copy of the journal, so each round has just one damaged
        // byte.
        damaged[at] ^= 0x10;
        WriteFile(path, damaged);
        EXPECT_EQ(Check().Fit, JournalFit::Torn) << "byte " << at;
    }
    // Every byte that is left is right; only the length tells that the journal was cut.
    WriteFile(path, {whole.begin(), whole.end() - 1});
    EXPECT_EQ(Check().Fit, JournalFit::Torn);
    // Emptied, as a removal empties it first: no journal at all.
    WriteFile(path, {});
    EXPECT_EQ(Check().Fit, JournalFit::Absent);
    fs::remove(path);
    EXPECT_EQ(Check().Fit, JournalFit::Absent);
}

TEST_F(JournalTest, RollbackPutsTheFileBackAndRemovesTheJournal) {
    WriteFile(dcx_, After(2, 90));
    const int fd = ::open(dcx_.c_str(), O_RDWR);
    // A second name that someone gave the journal keeps nothing to apply.
    const fs::path kept = folder_ / "kept";
    // Removing the journal's name alone would leave its content readable under this link, so the
    // rollback has to empty the file as well.
    fs::create_hard_link(JournalName(), kept);
    EXPECT_EQ(Rollback(dcx_, fd, journal_, *writer_).Run().Outcome, RollbackOutcome::Done);
    ::close(fd);
    // Equality covers the length too: the 90 added bytes are gone, both new slots are zero again
    // and the mark at byte 100 is still there.
    EXPECT_EQ(ReadFile(dcx_), old_);
    EXPECT_FALSE(fs::exists(JournalName()));
    EXPECT_EQ(fs::file_size(kept), 0u);
}

TEST_F(JournalTest, AJournalReplacedKeepsNothingUnderAnotherName) {
    // A name given to the journal of the run's first page, which would have
    // only that name once the journal of its next page replaces it.
    const fs::path kept = folder_ / ".book.dcx.pcx-journal-Kept00";
    fs::create_hard_link(JournalName(), kept);
    // The second write puts a new file under the journal's name. The link made above still leads
    // to the earlier one, which must have been emptied.
    writer_->Write(journal_);
    EXPECT_EQ(fs::file_size(kept), 0u);
    EXPECT_GT(fs::file_size(JournalName()), 0u);
    // Leaves one journal-like name in the folder, so the verdict below is about the new journal
    // alone.
    fs::remove(kept);
    EXPECT_EQ(Check().Fit, JournalFit::Applies);
}

// Once the file is back and its journal emptied, a failure to remove the
// journal leaves the file as it was; before that, the journal stays whole.
TEST_F(JournalTest, ARollbackSaysHowFarItGot) {
    const fs::path moved = folder_ / "moved";
    const struct {
        const char* name;
        int fileFlags;    // the file's descriptor
        bool readOnlyJournal; // opened for reading only, not the writer's own
        bool nameTaken;   // a folder under the journal's name, which unlink cannot remove
        RollbackOutcome outcome;
        // On Linux, ftruncate gives EINVAL for a descriptor open only for reading, where a write
        // would give EBADF, and unlink gives EISDIR for a folder.
        int error;
    } cases[] = {
        {"every step", O_RDWR, false, false, RollbackOutcome::Done, 0},
        {"the file cannot be written", O_RDONLY, false, false, RollbackOutcome::FileNotBack, EINVAL},
        {"the journal cannot be emptied", O_RDWR, true, false, RollbackOutcome::JournalKept, EINVAL},
        {"the emptied journal cannot be removed", O_RDWR, false, true, RollbackOutcome::JournalLeftEmpty, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A rollback that succeeds uses the journal up, so every case writes its own before the
        // file is put into its half-done state.
        writer_->Write(journal_);
        const std::vector<uint8_t> whole = ReadFile(JournalName());
        const std::vector<uint8_t> cut = After(2, 90);
        WriteFile(dcx_, cut);
        const int fd = ::open(dcx_.c_str(), c.fileFlags);
        // The descriptor's mode makes the emptying fail, not the file's permissions, so this case
        // works for root too.
        const JournalFile other(JournalName(), c.readOnlyJournal ? ::open(JournalName().c_str(), O_RDONLY) : -1);
        const JournalFile& journal = c.readOnlyJournal ? other : *writer_;
        if (c.nameTaken) {
            // The writer's open descriptor follows the renamed file, so the emptying still reaches
            // it under the name "moved". The folder that takes the old name is not empty, so rmdir
            // could not remove it either.
            fs::rename(JournalName(), moved);
            fs::create_directories(JournalName() / "in");
        }
        const RollbackResult result = Rollback(dcx_, fd, journal_, journal).Run();
        ::close(fd);
        EXPECT_EQ(result.Outcome, c.outcome);
        EXPECT_EQ(result.Error, c.error) << std::strerror(result.Error);
        // When the file cannot be written it must be exactly as it was before the attempt, not
        // partly restored. In the other cases it is back in full, whatever became of the journal.
        EXPECT_EQ(ReadFile(dcx_), c.outcome == RollbackOutcome::FileNotBack ? cut : old_);
        const std::string words = JournalAfterRollback(result, dcx_, journal);
        // There is something to say about the journal only when the file is back and the journal
        // is still there, whole or empty.
        EXPECT_EQ(words.empty(), c.outcome == RollbackOutcome::Done || c.outcome == RollbackOutcome::FileNotBack);
        if (c.nameTaken) {
            EXPECT_EQ(fs::file_size(moved), 0u);
            EXPECT_NE(words.find("was emptied, and has no effect, but cannot be removed (Is a directory)"),
                      std::string::npos)
                << words;
            fs::remove_all(JournalName());
            fs::remove(moved);
        } else if (c.outcome == RollbackOutcome::Done) {
            EXPECT_FALSE(fs::exists(JournalName()));
        } else if (c.readOnlyJournal) {
            // What the user can do about it, not only that it failed.
            EXPECT_NE(words.find("make the journal writable (chmod u+w) and run pcx repair"), std::string::npos)
                << words;
            EXPECT_EQ(ReadFile(JournalName()), whole);
        } else {
            // The file is not back, so the journal keeps every byte and a later rollback can still
            // use it.
            EXPECT_EQ(ReadFile(JournalName()), whole);
        }
    }
}

TEST_F(JournalTest, OnlyWhatPcxWouldHaveWrittenIsTrusted) {
    const fs::path path = JournalName();
    const std::vector<uint8_t> whole = ReadFile(path);
    const auto replace = [&](const std::function<void()>& make) {
        // Each case needs a new file: rewriting the old one would keep its mode, and after the
        // symbolic link case it would write through the link. Removing a link leaves its target
        // alone.
        fs::remove(path);
        make();
    };
    const auto copy = [&](mode_t mode) {
        // The mode is captured by value because the returned function runs after copy has
        // returned; path and whole live as long as the test. The mode is set explicitly since the
        // umask would mask the bits asked for at creation.
        return [&, mode] {
            WriteFile(path, whole);
            fs::permissions(path, fs::perms(mode));
        };
    };
    // Apart from the FIFO, each case holds the bytes of a valid journal, so the refusal can only
    // come from the kind of file, its mode or its links. A plain open of a FIFO for reading would
    // wait for a writer, and the check must not hang on it.
    const struct {
        const char* name;
        std::function<void()> make;
        std::string words;
    } cases[] = {
        {"writable by the group", copy(0620), "(others may write it); it is ignored"},
        {"writable by others", copy(0602), "(others may write it); it is ignored"},
        {"a link to a journal", [&] {
             WriteFile(folder_ / "elsewhere", whole);
             fs::create_symlink("elsewhere", path);
         }, "(it is a symbolic link); it is ignored"},
        {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, "(it is a FIFO); it is ignored"},
        {"a second name of a journal", [&] {
             WriteFile(folder_ / "first", whole);
             // With this mode the second name is the only thing left to object to.
             fs::permissions(folder_ / "first", fs::perms(0600));
             fs::create_hard_link(folder_ / "first", path);
         }, "it has another name, so it is not applied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replace(c.make);
        const JournalCheck check = Check();
        // A refused file counts as no journal, neither torn nor stale, but it is reported once
        // with the reason.
        EXPECT_EQ(check.Fit, JournalFit::Absent);
        ASSERT_EQ(check.Foreign.size(), 1u);
        EXPECT_NE(check.Foreign[0].find(c.words), std::string::npos) << check.Foreign[0];
        fs::remove(folder_ / "elsewhere");
        fs::remove(folder_ / "first");
    }
    // Giving a file to another user takes root, so this part runs only there. The mode is 0600,
    // which leaves the owner as the only ground for refusal.
    if (::geteuid() == 0) {
        replace(copy(0600));
        ASSERT_EQ(::chown(path.c_str(), 54321, 54321), 0);
        const JournalCheck check = Check();
        EXPECT_EQ(check.Fit, JournalFit::Absent);
        ASSERT_EQ(check.Foreign.size(), 1u);
        EXPECT_NE(check.Foreign[0].find("it belongs to another user (uid 54321)"), std::string::npos);
    }
}

TEST_F(JournalTest, FoundThroughEveryNameOfTheFileAndUnderTheFixedName) {
    // Another hard link of the file, in the same folder: the journal names
    // its inode.
    const fs::path again = folder_ / "again.dcx";
    fs::create_hard_link(dcx_, again);
    JournalCheck check = Check(again);
    EXPECT_EQ(check.Fit, JournalFit::Applies);
    EXPECT_EQ(check.File->Path(), JournalName().string());
    // Not for another file.
    WriteFile(folder_ / "other.dcx", old_);
    // The same bytes but another inode, so the journal is not taken for this file.
    EXPECT_EQ(Check(folder_ / "other.dcx").Fit, JournalFit::Absent);
    // The name earlier writers gave it.
    const fs::path fixed = folder_ / ".book.dcx.pcx-journal";
    fs::rename(JournalName(), fixed);
    EXPECT_EQ(Check().Fit, JournalFit::Applies);
    // Two journals of one file: neither is applied.
    WriteFile(JournalName(), ReadFile(fixed));
    // Under a loose umask the new copy could be writable by the group and be ignored as foreign;
    // then only one journal would count.
    fs::permissions(JournalName(), fs::perms(0600));
    check = Check();
    EXPECT_EQ(check.Fit, JournalFit::Stale);
    EXPECT_NE(check.Reason.find("there are 2 journals of the file"), std::string::npos);
}

TEST_F(JournalTest, LeftoversAreWhatNoRunningPcxHolds) {
    std::string copy = HiddenCopyTemplate(dcx_);
    // The last six characters of the template are the ones mkstemp would fill in, so this is a
    // name a real run could have left.
    copy.replace(copy.size() - 6, 6, "a1B2c3");
    WriteFile(copy, old_);
    WriteFile(folder_ / ".other.dcx.pcx-copy-a1B2c3", old_); // beside another file
    // Pairs each leftover's kind with its bare name. The vectors are compared in order, so the
    // order FindLeftovers gives is tested as well.
    const auto kinds = [&] {
        std::vector<std::pair<LeftoverKind, std::string>> found;
        for (const Leftover& l : FindLeftovers(dcx_)) found.emplace_back(l.Kind, l.Path.filename().string());
        return found;
    };
    using Found = std::vector<std::pair<LeftoverKind, std::string>>;
    ::mkfifo((folder_ / ".book.dcx.pcx-draft-zzzzzz").c_str(), 0600);
    const std::string journal = JournalName().filename().string();
    EXPECT_EQ(kinds(), (Found{{LeftoverKind::HiddenCopy, ".book.dcx.pcx-copy-a1B2c3"},
                              {LeftoverKind::Foreign, ".book.dcx.pcx-draft-zzzzzz"},
                              {LeftoverKind::Journal, journal}}));
    {
        // A run under way holds its copy locked.
        const auto held = LockedFile::Open(copy, LockMode::Exclusive, LockWait::FailAtOnce);
        EXPECT_EQ(kinds(), (Found{{LeftoverKind::Foreign, ".book.dcx.pcx-draft-zzzzzz"},
                                  {LeftoverKind::Journal, journal}}));
    }
    // The lock went with the block above, so the copy is a leftover again: copy, draft and
    // journal.
    EXPECT_EQ(FindLeftovers(dcx_).size(), 3u);
}

TEST(JournalNames, FitBesideTheLongestNames) {
    // 255 bytes is the usual limit for a file name on Linux, so nothing can be added to these
    // names without shortening them.
    const std::string longest(255, 'n');
    // Differs from the other name in its last character only, which simply cutting the name short
    // would lose.
    const std::string other = std::string(254, 'n') + "m";
    const struct stat status{};
    // Only the constructor and Path() are used and nothing is written, so the folder need not
    // exist and a zeroed stat is enough.
    const auto journal = [&](const fs::path& dcx) { return fs::path(JournalWriter(dcx, status).Path()); };
    for (const std::string& name : {longest, other}) {
        EXPECT_LE(journal(fs::path("/d") / name).filename().string().size(), 255u);
        EXPECT_LE(fs::path(HiddenCopyTemplate(fs::path("/d") / name)).filename().string().size(), 255u);
    }
    // Drops the six random characters, so that a difference between two stems comes from the names
    // themselves.
    const auto stem = [&](const std::string& name) {
        const std::string path = journal(fs::path("/d") / name).string();
        return path.substr(0, path.size() - 6);
    };
    EXPECT_NE(stem(longest), stem(other));
    const std::string name = journal("/d/book.dcx").string();
    EXPECT_EQ(name.substr(0, name.size() - 6), "/d/.book.dcx.pcx-journal-");
    EXPECT_NE(name, journal("/d/book.dcx").string()); // random
    // A bare file name has an empty parent path; the journal must then go in the current folder.
    EXPECT_EQ(journal("book.dcx").parent_path(), fs::path("."));
}

} // namespace
