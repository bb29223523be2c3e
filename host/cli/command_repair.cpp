// pcx repair: undoes what an append that did not finish left in a DCX file,
// and removes what it left beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/cli/arguments.h"
#include "host/cli/commands.h"
#include "host/cli/help.h"
#include "host/cli/reporting.h"
#include "host/files/file_sync.h"
#include "host/files/file_lock.h"
#include "host/files/journal.h"
#include "host/module/container.h"
#include "host/module/dcx_append.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

namespace {

// Removes what interrupted appends left beside `dcx` that has no effect:
// hidden copies that no running pcx holds, drafts and emptied journals; says
// which it removed, and warns of foreign files and journals with other
// names, which it leaves, and of what it cannot remove (but `told`, which a
// warning already named). Under the file's lock no run of pcx is making a
// copy of the file, and a running one that creates it holds its copy
// locked. Returns the journals it left.
std::vector<Leftover> RemoveLeftovers(const fs::path& dcx, const fs::path& told = {}) {
    bool removed = false;
    std::vector<Leftover> journals;
    for (const Leftover& leftover : FindLeftovers(dcx)) {
        const bool kept = leftover.Kind == LeftoverKind::Foreign || leftover.Kind == LeftoverKind::LinkedJournal;
        if (kept) ReportWarning(PrintableName(dcx) + ": " + LeftoverWords(leftover));
        if (leftover.Kind == LeftoverKind::Journal) journals.push_back(leftover);
        if (kept || leftover.Kind == LeftoverKind::Journal) continue;
        if (::unlink(leftover.Path.c_str()) != 0) {
            if (errno != ENOENT && leftover.Path != told) {
                ReportWarning(PrintableName(dcx) + ": cannot remove " + PrintableName(leftover.Path.filename()) +
                              (leftover.Kind == LeftoverKind::HiddenCopy ? ", a copy that an interrupted append did "
                                                                           "not put in place"
                                                                         : ", a journal that has no effect") +
                              ": " + std::strerror(errno));
            }
            continue;
        }
        if (leftover.Kind == LeftoverKind::HiddenCopy) {
            ReportSummary(PrintableName(dcx) + ": removed " + PrintableName(leftover.Path.filename()) +
                          ", a copy that an interrupted append did not put in place");
        }
        removed = true;
    }
    if (const int error = removed ? SyncFolderOf(dcx) : 0; error != 0) {
        FailOutput(PrintableName(dcx) + ": removed what interrupted appends left, but cannot make that lasting: " +
                   std::strerror(error));
    }
    return journals;
}

// A name with no file: an append that was to create it and was killed left
// its copy, which goes.
ExitCode RepairMissing(const fs::path& dcx) {
    const size_t removed = [&] {
        size_t copies = 0;
        for (const Leftover& leftover : FindLeftovers(dcx)) copies += leftover.Kind == LeftoverKind::HiddenCopy;
        return copies;
    }();
    const std::vector<Leftover> journals = RemoveLeftovers(dcx);
    if (!journals.empty()) {
        FailOutput(PrintableName(dcx) + ": does not exist, but " + PrintableName(journals.front().Path.filename()) +
                   ", the journal of an append to a file of that name, does; remove it if that file is gone");
    }
    if (removed == 0) FailInput(PrintableName(dcx) + ": no such file");
    return ExitCode::Success;
}

} // namespace

ExitCode RunRepair(const CommandContext& context) {
    const Arguments args = ParseArguments(context.Words, {{"--module"}, {"--no-wait"}}, "repair");
    if (args.Has("--help")) return PrintHelp("repair");
    if (args.Positional.size() != 1) FailUsage("repair needs exactly one DCX file (see pcx repair --help)");
    const fs::path dcx = FileToExtend(args.Positional[0]);
    const LockWait wait = args.Has("--no-wait") ? LockWait::FailAtOnce : LockWait::Wait;
    const auto file = LockedFile::Open(dcx, LockMode::Exclusive, wait, [&] {
        ReportWarning(PrintableName(dcx) + ": waiting for another pcx run that is changing it");
    });
    if (!file) return RepairMissing(dcx);
    if (!S_ISREG(file->Status().st_mode)) FailInput(PrintableName(dcx) + ": not a regular file");
    const RolledBack undone = RollBackUnfinishedAppend(*file);
    if (!undone.Journal.empty()) ReportWarning(PrintableName(dcx) + ": " + undone.Journal);
    // An emptied journal that could not be removed was just named.
    RemoveLeftovers(dcx, undone.Left);
    // A page cut short with no journal to undo it: an append through
    // another name of the file, or damage of another kind.
    const Container found(dcx, *file);
    if (const std::string cut = CutLastPage(found); !cut.empty()) {
        FailInput(PrintableName(dcx) + ": " + cut + (undone.Done ? " even after the rollback" : "") +
                  ", and no journal that pcx applies says what the file was before; it is left as it is, and pcx " +
                  "append adds nothing after it (" + WayPastCutPage(found) + ")");
    }
    ReportSummary(PrintableName(dcx) + (undone.Done ? ": rolled back an append that did not finish; the file is as "
                                                     "it was before it"
                                                   : ": no append to roll back"));
    return ExitCode::Success;
}
