// pcx repair: undoes what an append that did not finish left in a DCX file,
// and removes what it left beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/cli/arguments.h"
#include "host/cli/commands.h"
#include "host/cli/help.h"
#include "host/cli/reporting.h"
#include "host/files/file_sync.h"
#include "host/files/file_lock.h"
#include "host/files/journal.h"
#include "host/module/dcx_append.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

ExitCode RunRepair(const CommandContext& context) {
    const Arguments args = ParseArguments(context.Words, {{"--module"}, {"--no-wait"}}, "repair");
    if (args.Has("--help")) return PrintHelp("repair");
    if (args.Positional.size() != 1) FailUsage("repair needs exactly one DCX file (see pcx repair --help)");
    const fs::path dcx = FileToExtend(args.Positional[0]);
    const LockWait wait = args.Has("--no-wait") ? LockWait::FailAtOnce : LockWait::Wait;
    const auto file = LockedFile::Open(dcx, LockMode::Exclusive, wait, [&] {
        ReportWarning(PrintableName(dcx) + ": waiting for another pcx run that is changing it");
    });
    if (!file) FailInput(PrintableName(dcx) + ": no such file");
    if (!S_ISREG(file->Status().st_mode)) FailInput(PrintableName(dcx) + ": not a regular file");
    const bool rolledBack = RollBackUnfinishedAppend(*file);
    // Under the lock no run of pcx is making a copy of the file, and a
    // running one that creates it holds its copy locked.
    bool removed = false;
    for (const Leftover& leftover : FindLeftovers(dcx)) {
        if (leftover.Kind != LeftoverKind::HiddenCopy || ::unlink(leftover.Path.c_str()) != 0) continue;
        ReportSummary(PrintableName(dcx) + ": removed " + PrintableName(leftover.Path.filename()) +
                      ", a copy that an interrupted append did not put in place");
        removed = true;
    }
    if (const int error = removed ? SyncFolderOf(dcx) : 0; error != 0) {
        FailOutput(PrintableName(dcx) + ": removed the leftover copies, but cannot make that lasting: " +
                   std::strerror(error));
    }
    ReportSummary(PrintableName(dcx) + (rolledBack ? ": rolled back an append that did not finish; the file is as "
                                                     "it was before it"
                                                   : ": no append to roll back"));
    return ExitCode::Success;
}
