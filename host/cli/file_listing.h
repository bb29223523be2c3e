// The listing of commands that describe files one by one (info, pages,
// check): text on standard output as each file is done, or one JSON
// document at the end.
#ifndef PCX_HOST_CLI_FILE_LISTING_H
#define PCX_HOST_CLI_FILE_LISTING_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/module/container.h"

// Describes a file into its string: one JSON object, or lines of text.
// Returns whether the file passes.
using FileDescriber = std::function<bool(const std::filesystem::path& file, bool json, std::string& out)>;

// Lists every file; returns whether every one passed. The JSON document
// names `command`. A stream (see InputSpool) is described from its copy;
// one that cannot be read is listed as OpenListedFile lists a file it
// cannot open, with `fields`.
bool ListFiles(std::string_view command, const std::vector<std::string>& files, bool json,
               const FileDescriber& describe, const std::string& fields = "");

// The types a listing takes, and the refusal of any other.
struct ListedTypes {
    bool (*Takes)(const Container& file);
    const char* Refusal; // e.g. "not a PCX or DCX file"
};

inline constexpr ListedTypes PcxOrDcx{[](const Container& file) { return IsPcxOrDcx(file.Type()); },
                                      "not a PCX or DCX file"};

// Opens a file to describe, warning of what its notices say, or, when it
// cannot be read or is of a type the listing does not take, says why (as a
// JSON entry of its name, `fields` and the error, or on standard error) and
// returns null.
std::unique_ptr<Container> OpenListedFile(const std::filesystem::path& file, bool json, std::string& out,
                                          const std::string& fields = "", const ListedTypes& types = PcxOrDcx);

// The members that start a file's JSON entry: its name, and its bytes when
// the name is not UTF-8.
std::string JsonFileName(const std::filesystem::path& file);
// Those and the file's format and size in bytes.
std::string JsonFileFacts(const std::filesystem::path& file, std::string_view format, uint64_t size);

#endif
