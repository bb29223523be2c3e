#include "host/cli/json.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "host/files/standard_stream.h"
#include "host/module/container.h"
#include "host/printable_name.h"
#include "host/utf8.h"

namespace fs = std::filesystem;

namespace {

// Why an input could not be taken, from what lies at its name.
std::string_view InputErrorKind(const fs::path& file) {
    // Standard input has no name on disk to look at.
    if (IsStandardStream(file)) return "unreadable";
    // The overload with an error code does not throw, so a failed lookup still ends in a kind.
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) return "not-found";
    if (!fs::is_regular_file(status) || ::access(file.c_str(), R_OK) != 0) return "unreadable";
    // By now the file can be read, so its content decides: an unknown type is unsupported, a known
    // one was refused for what it holds.
    return PeekFileType(file) == FileType::Unknown ? "unsupported" : "refused";
}

std::string_view ErrorKind(const ToolError& error, const fs::path& file) {
    switch (error.Code()) {
    case ExitCode::Usage: return "usage";
    case ExitCode::BadOutput: return "output";
    case ExitCode::NoModule: return "module";
    case ExitCode::NotDurable: return "not-durable";
    case ExitCode::BadInput: return InputErrorKind(file);
    default: return "internal";
    }
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t at = 0; at < text.size();) {
        const Utf8Step step = NextUtf8(text, at);
        if (!step.Valid) {
            out += "\xEF\xBF\xBD"; // U+FFFD
        } else if (step.Length > 1) {
            // A valid sequence of several bytes is copied whole; JSON needs no escape for it.
            out.append(text, at, step.Length);
        } else {
            const char c = text[at];
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
            }
        }
        at += step.Length;
    }
    return out + "\"";
}

std::string JsonNameFields(std::string_view field, std::string_view bytesField, const fs::path& name) {
    const std::string bytes = ShownName(name).native();
    std::string out = JsonString(field) + ":" + JsonString(bytes);
    // The byte list is added only when the string lost something: bytes 61 FF give "a" and U+FFFD,
    // then [97,255].
    if (IsValidUtf8(bytes)) return out;
    out += "," + JsonString(bytesField) + ":[";
    for (size_t k = 0; k < bytes.size(); ++k) {
        out += (k > 0 ? "," : "") + std::to_string(static_cast<uint8_t>(bytes[k]));
    }
    return out + "]";
}

std::string JsonError(std::string_view kind, std::string_view message) {
    return "{\"kind\":" + JsonString(kind) + ",\"message\":" + JsonString(message) + "}";
}

std::string JsonError(const ToolError& error, const fs::path& file) {
    return JsonError(ErrorKind(error, file), WithoutPrefix(error.what(), PrintableName(file) + ": "));
}

std::string JsonDocument(std::string_view command, std::string_view files, std::string_view more) {
    std::string out = "{\"schema\":" + std::to_string(JsonSchemaVersion) + ",\"command\":" + JsonString(command) +
                      ",\"files\":[";
    // `files` and `more` go in as they are, so they must already be valid JSON.
    out += files;
    out += "]";
    out += more;
    return out + "}";
}
