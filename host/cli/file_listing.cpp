#include "host/cli/file_listing.h"

#include <cstdio>

#include "host/cli/json.h"
#include "host/cli/reporting.h"
#include "host/files/input_spool.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

bool ListFiles(const std::vector<std::string>& files, bool json, const FileDescriber& describe,
               const std::string& fields) {
    std::string out = json ? "[" : "";
    bool ok = true;
    for (size_t i = 0; i < files.size(); ++i) {
        if (json && i > 0) out += ",";
        std::string one;
        std::unique_ptr<InputSpool> spool;
        try {
            spool = std::make_unique<InputSpool>(files[i]);
        } catch (const ToolError& error) {
            ReportListedError(files[i], json, one, fields, error);
            ok = false;
        }
        if (spool) ok &= describe(spool->Path(), json, one);
        out += one;
        if (!json) {
            std::fputs(out.c_str(), stdout);
            std::fflush(stdout);
            out.clear();
        }
    }
    if (json) std::puts((out + "]").c_str());
    return ok;
}

void ReportListedError(const std::filesystem::path& file, bool json, std::string& out, const std::string& fields,
                       const ToolError& error) {
    if (json) out += "{\"file\":" + JsonString(ShownName(file).string()) + fields + ",\"error\":" + JsonString(error.what()) + "}";
    else ReportError(error.what());
}

std::unique_ptr<Container> OpenListedFile(const std::filesystem::path& file, bool json, std::string& out,
                                          const std::string& fields) {
    try {
        auto opened = std::make_unique<Container>(file);
        ReportWarnings(opened->Notices());
        if (!IsPcxOrDcx(opened->Type())) FailInput(PrintableName(file) + ": not a PCX or DCX file");
        return opened;
    } catch (const ToolError& error) {
        ReportListedError(file, json, out, fields, error);
        return nullptr;
    }
}
