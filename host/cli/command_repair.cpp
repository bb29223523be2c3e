// pcx repair: undoes what an append that did not finish left in a DCX file,
// and removes what it left beside it.
#include <sys/stat.h>
#include <unistd.h>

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
// which it removed, and warns of foreign files, which it leaves. Under the
// file's lock no run of pcx is making a copy of the file, and a running one
// that creates it holds its copy locked. Returns the journals it left.
std::vector<Leftover> RemoveLeftovers(const fs::path& dcx) {
    bool removed = false;
    std::vector<Leftover> journals;
    for (const Leftover& leftover : FindLeftovers(dcx)) {
        if (leftover.Kind == LeftoverKind::Foreign) ReportWarning(PrintableName(dcx) + ": " + LeftoverWords(leftover));
        if (leftover.Kind == LeftoverKind::Journal) journals.push_back(leftover);
        if (leftover.Kind == LeftoverKind::Foreign || leftover.Kind == LeftoverKind::Journal ||
            ::unlink(leftover.Path.c_str()) != 0) {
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
    const bool rolledBack = RollBackUnfinishedAppend(*file);
    RemoveLeftovers(dcx);
    // A page cut short with no journal to undo it: an append through
    // another name of the file, or damage of another kind.
    const Container found(dcx, *file);
    if (const std::string cut = CutLastPage(found); !cut.empty()) {
        FailInput(PrintableName(dcx) + ": " + cut + (rolledBack ? " even after the rollback" : "") +
                  ", and no journal says what the file was before; it is left as it is, and pcx append adds " +
                  "nothing after it (if the file has another name, pcx repair that name in its own folder; else " +
                  KeepingWholePages(found) + ")");
    }
    ReportSummary(PrintableName(dcx) + (rolledBack ? ": rolled back an append that did not finish; the file is as "
                                                     "it was before it"
                                                   : ": no append to roll back"));
    return ExitCode::Success;
}
