// pcx: the command-line host of the PCX/DCX filter module.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "host/cli/commands.h"
#include "host/cli/help.h"
#include "host/cli/reporting.h"
#include "host/files/interrupt_cleanup.h"
#include "host/files/standard_descriptors.h"

namespace {

using Runner = ExitCode (*)(const CommandContext&);

struct CommandEntry {
    std::string_view Name;
    Runner Run;
};

constexpr CommandEntry Commands[] = {
    {"info", RunInfo},       {"pages", RunPages},     {"check", RunCheck},   {"convert", RunConvert},
    {"extract", RunExtract}, {"append", RunAppend}, {"repair", RunRepair},
};

ExitCode Main(int argc, char** argv) {
    CommandContext context;
    int at = 1;
    // Options before the command: --module, --help, --version.
    while (at < argc && argv[at][0] == '-') {
        const std::string_view word = argv[at];
        if (word == "--help" || word == "-h") return PrintHelp("");
        if (word == "--version") {
            std::puts("pcx " PCX_VERSION);
            return ExitCode::Success;
        }
        if ((word == "--module" || word.rfind("--module=", 0) == 0) && context.Module) {
            FailUsage("--module is given more than once (see pcx --help)");
        }
        if (word == "--module" && at + 1 < argc) {
            context.Module = argv[at + 1];
            at += 2;
        } else if (word.rfind("--module=", 0) == 0) {
            context.Module = std::string(word.substr(9));
            ++at;
        } else {
            FailUsage("unknown option " + std::string(word) + " (see pcx --help)");
        }
    }
    if (at >= argc) {
        std::fputs(HelpText(""), stderr);
        return ExitCode::Usage;
    }
    const std::string_view name = argv[at];
    if (name == "help") return PrintHelp(at + 1 < argc ? argv[at + 1] : "");
    for (const CommandEntry& command : Commands) {
        if (command.Name == name) {
            context.Words = {argv + at + 1, static_cast<size_t>(argc - at - 1)};
            return command.Run(context);
        }
    }
    FailUsage("unknown command '" + std::string(name) + "' (see pcx --help)");
}

} // namespace

int main(int argc, char** argv) {
    // Before anything opens a file, which would otherwise take the number
    // of a closed standard descriptor. Without /dev/null nothing can be
    // said either.
    if (!FillClosedStandardDescriptors()) return static_cast<int>(ExitCode::Internal);
    // A file-size limit then fails the write that meets it, which the tool
    // undoes, instead of killing the tool halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    ExitCode code;
    try {
        // First, before any other thread; a failure to start its thread is
        // reported like any other.
        StartInterruptCleanup();
        code = Main(argc, argv);
    } catch (const ToolError& error) {
        ReportError(error.what());
        code = error.Code();
    } catch (const std::bad_alloc&) {
        ReportError("out of memory");
        code = ExitCode::Internal;
    } catch (const std::exception& error) {
        ReportError(error.what());
        code = ExitCode::Internal;
    }
    // An earlier flush may have met the error already; the stream keeps it.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && code == ExitCode::Success) {
        ReportError(ClosedAtStart(STDOUT_FILENO) ? std::string("cannot write the output: standard output is closed")
                                                 : std::string("cannot write the output: ") +
                                                       std::strerror(errno ? errno : EIO));
        code = ExitCode::BadOutput;
    }
    return static_cast<int>(code);
}
