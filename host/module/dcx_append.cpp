#include "host/module/dcx_append.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "format/dcx_directory.h"
#include "host/files/dcx_copy.h"
#include "host/files/file_sync.h"
#include "host/files/interrupt_cleanup.h"
#include "host/files/journal.h"
#include "host/files/positioned_io.h"
#include "host/module/container.h"
#include "host/module/page_loader.h"
#include "host/module/page_saver.h"
#include "host/tool_error.h"
#include "host/printable_name.h"
#include "write/dcx_plan.h"

namespace fs = std::filesystem;

namespace {

// A name that keeps appearing and disappearing is given up on after so many
// tries.
constexpr int MostTries = 100;

using Notify = std::function<void(const std::string&)>;
using Block = std::array<uint8_t, DcxDirectorySize>;

struct RunPlan {
    bool InPlace = false;
    int32_t FirstNewPage = 1; // the number the run's first page gets
};

std::string PagesWords(int64_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

[[noreturn]] void FailAndSay(const ToolError& error, const std::string& more) {
    throw ToolError(error.Code(), error.what() + more);
}

// Reads the file as found: refuses what is neither PCX nor DCX, a PCX page
// that does not load, and a run that would overfill the directory; asks the
// module's insertion plan, page by page, whether any page moves data.
RunPlan PlanRun(const FilterModule& module, const Container& file, size_t count) {
    const fs::path& dcx = file.Path();
    const uint64_t size = file.FileSize();
    if (size > 0 && file.Type() == FileType::Pcx) {
        try {
            InspectPage(module, file, 1);
        } catch (const ToolError& refused) {
            FailAndSay(refused, " (so it is left alone)");
        }
    } else if (size > 0 && file.Type() != FileType::Dcx) {
        FailOutput(PrintableName(dcx) + ": exists and is not a PCX or DCX file; it is left alone");
    }
    Block block;
    std::copy(file.Head().begin(), file.Head().end(), block.begin());
    InsertPlan step{};
    const int32_t planned = PlanInsertion(block.data(), file.HeadRead(), static_cast<int64_t>(size), &step);
    const int64_t existing = planned == StatusSuccess ? step.Pages : file.PageCount();
    if (planned == StatusWriteFailed || existing + static_cast<int64_t>(count) > DcxMaxPages) {
        FailOutput(PrintableName(dcx) + (count == 1 || existing >= DcxMaxPages
                                       ? ": already holds " + PagesWords(existing)
                                       : ": holds " + PagesWords(existing) + "; " + std::to_string(count) +
                                             " more would make more than " + std::to_string(DcxMaxPages)) +
                   ", the most a DCX file can");
    }
    RunPlan run;
    run.FirstNewPage = static_cast<int32_t>(existing) + 1;
    // Any other refusal the module meets itself, on a copy.
    run.InPlace = planned == StatusSuccess && !step.MakesRoom;
    // Each later page finds the file longer by at least a byte.
    for (size_t j = 1; j < count && run.InPlace; ++j) {
        InsertPlan next{};
        run.InPlace = PlanNextInsertion(step, step.NewPage + 1, block.data(), &next) == StatusSuccess &&
                      !next.MakesRoom;
        step = next;
    }
    return run;
}

// The directory that the module writes for the next page, by its plan.
std::vector<uint8_t> NextDirectory(Block block, const InsertPlan& step) {
    PutNewDirectory(step, block.data());
    return {block.begin(), block.begin() + step.DirectoryBytes};
}

// The first bytes of the file into a directory block; how many were read
// (-1 when the read failed, which the plan refuses).
int32_t ReadHead(int fd, Block& block) {
    block.fill(0);
    return static_cast<int32_t>(ReadAt(fd, block.data(), block.size(), 0));
}

// Every page into the file under the journal, which is rewritten before each
// page with the directory that page writes. Any failure, or Ctrl-C, rolls
// back every page of the run.
void AppendInPlace(const FilterModule& module, std::span<const PageToAppend> pages, const LockedFile& file,
                   const Container& found, int32_t firstNewPage, const fs::path& named) {
    const fs::path& dcx = file.Path();
    const int fd = file.Descriptor();
    Journal journal;
    journal.Inode = static_cast<uint64_t>(file.Status().st_ino);
    journal.OldLength = found.FileSize();
    journal.OldPages = firstNewPage - 1;
    const auto area = static_cast<ptrdiff_t>(DirectoryAreaBytes(found.Pages()));
    journal.OldArea.assign(found.Head().begin(), found.Head().begin() + area);

    JournalWriter writer(dcx, file.Status());
    const Rollback rollback(dcx, fd, journal, writer);
    InterruptGuard guard([&rollback] { rollback.Run(); });
    const auto failWrite = [&dcx](const char* what, int error) {
        FailOutput(PrintableName(dcx) + ": " + what + ": " + std::strerror(error));
    };
    // The new directory lasts before any byte of the page reaches the file:
    // a power cut then never leaves the old directory over a longer file, in
    // which the old last page would end elsewhere.
    const std::function<void()> flushDirectory = [&] {
        if (const int error = SyncDescriptor(fd); error != 0) failWrite("cannot write", error);
    };
    try {
        for (size_t j = 0; j < pages.size(); ++j) {
            const int32_t number = firstNewPage + static_cast<int32_t>(j);
            Block block;
            const int32_t got = ReadHead(fd, block);
            InsertPlan step{};
            const auto length = static_cast<int64_t>(file.CurrentStatus().st_size);
            if (PlanInsertion(block.data(), got, length, &step) != StatusSuccess || step.MakesRoom) {
                FailOutput(PrintableName(dcx) + ": page " + std::to_string(number) +
                           ": the file changed under its lock");
            }
            journal.NewPages = static_cast<int32_t>(j) + 1;
            journal.NewDirectory = NextDirectory(block, step);
            writer.Write(journal);
            const int32_t status = SaveDcxPage(module, *pages[j].Source, pages[j].Plan, file.Alias(), flushDirectory);
            if (status != StatusSuccess) FailSave(dcx, number, status);
            // Another build of the module may write another directory than
            // its plan says, which the journal could then not tell apart
            // from a stranger's.
            Block now;
            ReadHead(fd, now);
            if (!std::equal(journal.NewDirectory.begin(), journal.NewDirectory.end(), now.begin())) {
                FailOutput(PrintableName(dcx) + ": page " + std::to_string(number) +
                           ": the filter module wrote another directory than planned");
            }
        }
        if (const int error = SyncDescriptor(fd); error != 0) failWrite("cannot write", error);
        // The lock keeps pcx out, not a program that moves or replaces the
        // file or points its link elsewhere: pages in a file that the user's
        // name no longer reaches are no success.
        if (const std::string lost = LostNameWords(file, dcx, named); !lost.empty()) {
            FailOutput(lost + ", so they were taken out again");
        }
        // The commit: once the journal is gone for good, nothing undoes the
        // pages, and an interrupt finds them done.
        guard.Complete([&] {
            if (!writer.Remove()) failWrite("cannot remove its journal", errno);
            if (const int error = SyncFolderOf(dcx); error != 0) {
                failWrite("cannot make the removal of its journal lasting", error);
            }
        }, pages.size());
    } catch (const ToolError& error) {
        const RollbackResult undone = rollback.Run();
        if (undone.Outcome != RollbackOutcome::FileNotBack) {
            const std::string journal = JournalAfterRollback(undone, dcx, writer);
            FailAndSay(error, " (the file is unchanged" + (journal.empty() ? "" : "; " + journal) + ")");
        }
        std::error_code ignored;
        const std::string journal = fs::exists(writer.Path(), ignored)
                                        ? "; its journal stays beside it, and pcx repair " + PrintableName(dcx) +
                                              " finishes the job"
                                        : "";
        FailAndSay(error, " (and the file could not be put back: " + std::string(std::strerror(undone.Error)) +
                              journal + ")");
    } catch (...) {
        rollback.Run();
        throw;
    }
}

void WritePages(const FilterModule& module, std::span<const PageToAppend> pages, const DcxCopy& copy,
                const fs::path& dcx, int32_t firstNewPage) {
    for (size_t j = 0; j < pages.size(); ++j) {
        const int32_t status = SaveDcxPage(module, *pages[j].Source, pages[j].Plan, copy.Alias(), {});
        if (status != StatusSuccess) FailSave(dcx, firstNewPage + static_cast<int32_t>(j), status);
    }
}

// A new file, from a copy that takes the name only while it is free: false
// when another run created the file first.
bool CreateWithPages(const FilterModule& module, std::span<const PageToAppend> pages, const fs::path& dcx,
                     const fs::path& named) {
    for (const Leftover& leftover : FindLeftovers(dcx)) {
        if (leftover.Kind != LeftoverKind::Journal) continue;
        FailOutput(PrintableName(dcx) + ": does not exist, but " + PrintableName(leftover.Path.filename()) +
                   ", the journal of an append to a file of that name, does; remove it if that file is gone");
    }
    DcxCopy copy(dcx, nullptr, named);
    WritePages(module, pages, copy, dcx, 1);
    return copy.Commit(pages.size());
}

// Copies that killed runs left, and files under the file's hidden names
// that pcx did not leave there, which it ignores.
void NoteLeftovers(const fs::path& dcx, const Notify& notify) {
    for (const Leftover& leftover : FindLeftovers(dcx)) {
        if (leftover.Kind == LeftoverKind::HiddenCopy || leftover.Kind == LeftoverKind::Foreign ||
            leftover.Kind == LeftoverKind::LinkedJournal) {
            notify(PrintableName(dcx) + ": " + LeftoverWords(leftover));
        }
    }
}

} // namespace

std::string CutLastPage(const Container& file) {
    if (file.Type() != FileType::Dcx || file.PageCount() == 0) return {};
    const int32_t last = file.PageCount();
    if (!EndsEarly(file.Page(last).Verdict.Image)) return {};
    return "its last page (page " + std::to_string(last) + ") is cut short, as an append that did not finish leaves it";
}

std::string WayPastCutPage(const Container& file) {
    const std::string name = PrintableName(file.Path());
    for (const Leftover& leftover : FindLeftovers(file.Path())) {
        if (leftover.Kind != LeftoverKind::LinkedJournal) continue;
        return PrintableName(leftover.Path.filename()) + ", which may be its journal, has " + leftover.Why +
               ": once it has one name, pcx repair " + name + " rolls the append back";
    }
    const int32_t whole = file.PageCount() - 1;
    return "if the file has another name, pcx repair that name in its own folder; else " +
           (whole == 0 ? std::string("it has no whole page to keep")
                       : "to keep the whole pages, pcx extract " + name + " --pages 1-" + std::to_string(whole) +
                             " -o DIR and append those to a new file");
}

fs::path FileToExtend(const fs::path& named) {
    std::error_code error;
    fs::path dcx = named;
    if (fs::is_symlink(fs::symlink_status(named, error))) {
        dcx = fs::canonical(named, error);
        if (error) FailOutput(PrintableName(named) + ": is a link to a file that does not exist");
    }
    if (fs::is_directory(dcx, error)) FailOutput(PrintableName(dcx) + ": is a folder; give a file name");
    return dcx;
}

void AppendPages(const FilterModule& module, std::span<const PageToAppend> pages, const fs::path& named,
                 const AppendOptions& options) {
    const fs::path dcx = FileToExtend(named);
    const Notify notify = [&options](const std::string& message) {
        if (options.Notify) options.Notify(message);
    };
    NoteLeftovers(dcx, notify);
    for (int attempt = 0; attempt < MostTries; ++attempt) {
        const auto file = LockedFile::Open(dcx, LockMode::Exclusive, options.Wait, [&] {
            notify(PrintableName(dcx) + ": waiting for another pcx run that is changing it");
        });
        if (!file) {
            if (CreateWithPages(module, pages, dcx, named)) return;
            continue; // another run created it first: add to that
        }
        if (!S_ISREG(file->Status().st_mode)) FailOutput(PrintableName(dcx) + ": not a regular file");
        if (const RolledBack undone = RollBackUnfinishedAppend(*file); undone.Done) {
            notify(PrintableName(dcx) + ": rolled back an append that did not finish; the file is as it was before it");
            if (!undone.Journal.empty()) notify(PrintableName(dcx) + ": " + undone.Journal);
        }
        const Container found(dcx, *file);
        // A run killed through another name of the file (a hard link in
        // another folder, whose journal is not found from here) leaves its
        // last page cut: nothing is built on it.
        if (const std::string cut = CutLastPage(found); !cut.empty()) {
            FailOutput(PrintableName(dcx) + ": " + cut + "; nothing is added after it (" + WayPastCutPage(found) + ")");
        }
        const RunPlan run = PlanRun(module, found, pages.size());
        if (run.InPlace) return AppendInPlace(module, pages, *file, found, run.FirstNewPage, named);
        // Pages must move, or a PCX file becomes a DCX file: on a copy,
        // locked until the run ends like the file it replaces.
        DcxCopy copy(dcx, file.get(), named);
        try {
            WritePages(module, pages, copy, dcx, run.FirstNewPage);
        } catch (const ToolError& failed) {
            FailAndSay(failed, " (the file is unchanged)");
        }
        copy.Commit(pages.size());
        return;
    }
    FailOutput(PrintableName(dcx) + ": keeps being created and removed by other runs; try again");
}

void AppendDcxPage(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& dcx,
                   const Notify& notify) {
    CheckPageSize(source.Info(), plan.Depth, dcx);
    const PageToAppend page{&source, plan};
    AppendPages(module, {&page, 1}, dcx, {LockWait::Wait, notify});
}
