// The command line of one command: positional words and options.
#ifndef PCX_HOST_CLI_ARGUMENTS_H
#define PCX_HOST_CLI_ARGUMENTS_H

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Long names, e.g. "--page". Short forms (-o, -j, -t, -q, -v, -h) stand for
// their long names. --help, --quiet and --verbose are known to every command.
struct KnownOptions {
    std::set<std::string> WithValue;
    std::set<std::string> Flags;
};

struct Arguments {
    std::vector<std::string> Positional;
    std::map<std::string, std::string> Values;
    std::set<std::string> Flags;

    bool Has(const std::string& flag) const { return Flags.count(flag) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
    // A whole number within [low, high]; usage error otherwise.
    std::optional<int32_t> Number(const std::string& name, int32_t low, int32_t high) const;
};

// getopt's spellings: "--jobs 4", "--jobs=4", "-j 4", "-j4", and short
// flags together ("-qf"); "--" ends the options and "-" is a positional word.
// Throws ToolError(Usage) for an unknown option, a missing value or an
// option given twice, the message ending in "(see pcx COMMAND --help)" when
// `command` is given. Sets the reporting level that --quiet or --verbose asks for.
Arguments ParseArguments(std::span<char* const> words, const KnownOptions& known, std::string_view command = {});

// "1,3,5-7" -> {1, 3, 5, 6, 7}; "5-" runs to `high`, "-3" from 1. A page
// asked for twice is listed once, where first asked. A page above `high` is
// a missing page of `file`.
std::vector<int32_t> ParsePageList(const std::string& list, int32_t high, const std::string& file);

#endif
