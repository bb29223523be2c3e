// The tool's commands. Each takes the words after its name and returns the
// exit code; failures it cannot report itself are thrown as ToolError.
#ifndef PCX_HOST_CLI_COMMANDS_H
#define PCX_HOST_CLI_COMMANDS_H

#include <filesystem>
#include <optional>
#include <span>

#include "host/tool_error.h"

struct CommandContext {
    std::span<char* const> Words;              // after the command name
    std::optional<std::filesystem::path> Module; // from a --module before the command
};

ExitCode RunInfo(const CommandContext& context);
ExitCode RunPages(const CommandContext& context);
ExitCode RunCheck(const CommandContext& context);
ExitCode RunConvert(const CommandContext& context);
ExitCode RunExtract(const CommandContext& context);
ExitCode RunAppend(const CommandContext& context);
ExitCode RunRepair(const CommandContext& context);

#endif
