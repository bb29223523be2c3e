// The JSON the tool writes: one escaper for every string, and the parts
// that every document shares (doc/pcx-json.schema.json describes them).
#ifndef PCX_HOST_CLI_JSON_H
#define PCX_HOST_CLI_JSON_H

#include <filesystem>
#include <string>
#include <string_view>

#include "host/tool_error.h"

// Raised whenever a document changes in a way that a reader of the old one
// would misread.
inline constexpr int JsonSchemaVersion = 1;

// `text` as a JSON string, valid UTF-8 whatever its bytes: every broken
// sequence becomes U+FFFD.
std::string JsonString(std::string_view text);

// "field":"NAME" for a file name, and, when the name is not valid UTF-8 (so
// that NAME had to replace some of it), "bytesField":[...] with its bytes.
std::string JsonNameFields(std::string_view field, std::string_view bytesField, const std::filesystem::path& name);

// {"kind":KIND,"message":MESSAGE}: what went wrong with a file or a page.
std::string JsonError(std::string_view kind, std::string_view message);

// The error of `file`, its kind told by the exit code and by what the file
// is; the message without the "FILE: " that the entry already gives.
std::string JsonError(const ToolError& error, const std::filesystem::path& file);

// {"schema":N,"command":COMMAND,"files":[FILES]MORE}, where `files` is the
// entries joined by commas and `more` is further members, each after a comma.
std::string JsonDocument(std::string_view command, std::string_view files, std::string_view more = "");

#endif
