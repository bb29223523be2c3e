// Pieces that every command shares.
#ifndef PCX_HOST_CLI_HELP_H
#define PCX_HOST_CLI_HELP_H

#include <string_view>

#include "host/cli/arguments.h"
#include "host/cli/commands.h"
#include "host/module/filter_module.h"

// --module from the command's own options, else from before the command.
FilterModule LoadModule(const CommandContext& context, const Arguments& args);

// Prints the command's help on standard output; returns Success.
ExitCode PrintHelp(std::string_view command);

#endif
