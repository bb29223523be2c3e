// The command line of one command: positional words and options.
#ifndef PCX_HOST_CLI_ARGUMENTS_H
#define PCX_HOST_CLI_ARGUMENTS_H

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

struct KnownOptions {
    std::set<std::string> WithValue; // long names, e.g. "--page"; "-o" and "-j" stand for "--output", "--jobs"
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

// Throws ToolError(Usage) for an unknown option or a missing value. "--"
// ends the options.
Arguments ParseArguments(std::span<char* const> words, const KnownOptions& known);

// "1,3,5-7" -> {1, 3, 5, 6, 7}; a page above `high` is a missing page of
// `file`.
std::vector<int32_t> ParsePageList(const std::string& list, int32_t high, const std::string& file);

#endif
