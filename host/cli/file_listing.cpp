/*
 * Lists files in order: as text, each file's lines go to standard output before the next file is
 * read; as JSON, the entries gather in one string that is wrapped and printed at the end. Each
 * name goes through an InputSpool first, and the describer is given the spool's path.
 * OpenListedFile opens a container and checks its type; its failures and those of the spool end in
 * Refuse, so both give entries of the same shape.
 */
#include "host/cli/file_listing.h"

#include <cstdio>

#include "host/cli/json.h"
#include "host/cli/reporting.h"
#include "host/files/input_spool.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace {

// Says why `file` cannot be described: as a JSON entry of its name, `fields`
// and the error, or on standard error.
void Refuse(const std::filesystem::path& file, bool json, std::string& out, const std::string& fields,
            const std::string& error, const std::string& message) {
    // `error` is put in unescaped, so it must already be a JSON object, as JsonError makes it;
    // `fields` must bring its own leading comma.
    if (json) out += "{" + JsonFileName(file) + fields + ",\"error\":" + error + "}";
    else ReportError(message);
}

} // namespace

bool ListFiles(std::string_view command, const std::vector<std::string>& files, bool json,
               const FileDescriber& describe, const std::string& fields) {
    std::string out;
    bool ok = true;
    for (size_t i = 0; i < files.size(); ++i) {
        // The comma goes in before the outcome is known, so a describer must write an entry for a
        // failed file too.
        if (json && i > 0) out += ",";
        std::string one;
        std::unique_ptr<InputSpool> spool;
        try {
            spool = std::make_unique<InputSpool>(files[i]);
        } catch (const ToolError& error) {
            Refuse(files[i], json, one, fields, JsonError(error, files[i]), error.what());
            ok = false;
        }
        // &= does not short-circuit: a file is described even when an earlier one failed.
        if (spool) ok &= describe(spool->Path(), json, one);
        out += one;
        if (!json) {
            std::fputs(out.c_str(), stdout);
            std::fflush(stdout);
            out.clear();
        }
    }
    if (json) std::puts(JsonDocument(command, out).c_str());
    return ok;
}

std::string JsonFileName(const std::filesystem::path& file) { return JsonNameFields("file", "name_bytes", file); }

std::string JsonFileFacts(const std::filesystem::path& file, std::string_view format, uint64_t size) {
    return JsonFileName(file) + ",\"format\":" + JsonString(format) + ",\"size\":" + std::to_string(size);
}

std::unique_ptr<Container> OpenListedFile(const std::filesystem::path& file, bool json, std::string& out,
                                          const std::string& fields, const ListedTypes& types) {
    try {
        auto opened = std::make_unique<Container>(file);
        ReportWarnings(opened->Notices());
        // The notices have been reported by now, so a file of a refused type still gives its
        // warnings.
        if (types.Takes(*opened)) return opened;
        Refuse(file, json, out, fields, JsonError("unsupported", types.Refusal), PrintableName(file) + ": " + types.Refusal);
    } catch (const ToolError& error) {
        Refuse(file, json, out, fields, JsonError(error, file), error.what());
    }
    return nullptr;
}
