// The listing of commands that describe files one by one (info, check):
// text on standard output as each file is done, or one JSON array at the end.
#ifndef PCX_HOST_CLI_FILE_LISTING_H
#define PCX_HOST_CLI_FILE_LISTING_H

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/module/container.h"
#include "host/tool_error.h"

// Describes a file into its string: one JSON object, or lines of text.
// Returns whether the file passes.
using FileDescriber = std::function<bool(const std::filesystem::path& file, bool json, std::string& out)>;

// Lists every file; returns whether every one passed. A stream (see
// InputSpool) is described from its copy; one that cannot be read is
// listed as OpenListedFile lists a file it cannot open, with `fields`.
bool ListFiles(const std::vector<std::string>& files, bool json, const FileDescriber& describe,
               const std::string& fields = "");

// Says why `file` cannot be described: as a JSON object of its name,
// `fields` and the error, or on standard error.
void ReportListedError(const std::filesystem::path& file, bool json, std::string& out, const std::string& fields,
                       const ToolError& error);

// Opens a file to describe, warning of what its notices say, or, when it
// cannot be read or is no PCX or DCX file, says why (as a JSON object of its name, `fields` and the error, or
// on standard error) and returns null.
std::unique_ptr<Container> OpenListedFile(const std::filesystem::path& file, bool json, std::string& out,
                                          const std::string& fields = "");

#endif
