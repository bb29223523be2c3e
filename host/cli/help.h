// What pcx --help and pcx COMMAND --help print.
#ifndef PCX_HOST_CLI_HELP_H
#define PCX_HOST_CLI_HELP_H

#include <string_view>

#include "host/tool_error.h"

// The command's help text; an empty or unknown command gives the overview.
const char* HelpText(std::string_view command);

// Prints the command's help on standard output; returns Success.
ExitCode PrintHelp(std::string_view command);

#endif
