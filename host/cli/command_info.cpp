// pcx info and pcx pages: what a file holds, read from its directory and
// page headers and from the module's answers.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/arguments.h"
#include "host/cli/commands.h"
#include "host/cli/file_listing.h"
#include "host/cli/help.h"
#include "host/cli/json.h"
#include "host/cli/reporting.h"
#include "host/files/input_spool.h"
#include "host/module/container.h"
#include "host/module/filter_module.h"
#include "host/module/page_damage.h"
#include "host/module/page_loader.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

namespace {

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* KindName(const Container& file) { return file.Pages().Dcx ? "DCX" : "PCX"; }

// The reason of a refusal without the "FILE: page N: " that starts it.
std::string Reason(const ToolError& error, const std::string& prefix) {
    std::string message = error.what();
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

std::string PageJson(const PageFacts& f) {
    const auto n = [](int64_t v) { return std::to_string(v); };
    return "{\"page\":" + n(f.Page) + ",\"width\":" + n(f.Info.Width) + ",\"height\":" + n(f.Info.Height) +
           ",\"depth\":" + n(f.Info.BitsPerPixel) + ",\"planes\":" + n(f.Header.Planes) +
           ",\"bitsPerPlane\":" + n(f.Header.BitsPerPlane) + ",\"xResolution\":" + n(f.Info.XResolution) +
           ",\"yResolution\":" + n(f.Info.YResolution) + ",\"version\":" + n(f.Header.Version) +
           ",\"compression\":" + JsonString(f.Header.Encoding == PcxEncodingNone ? "none" : "run-length") +
           ",\"offset\":" + n(f.Span.StartOffset) + ",\"size\":" + n(PageBytes(f.Span)) +
           (f.Data.PaletteMissing ? ",\"paletteMissing\":true" : "") + "}";
}

std::string PageText(const PageFacts& f) {
    return "  page " + std::to_string(f.Page) + ": " + std::to_string(f.Info.Width) + " x " +
           std::to_string(f.Info.Height) + ", " + Plural(uint64_t(f.Info.BitsPerPixel), "bit", "bits") + " (" +
           Plural(uint64_t(std::max<int>(f.Header.Planes, 0)), "plane", "planes") + " x " +
           Plural(uint64_t(std::max<int>(f.Header.BitsPerPlane, 0)), "bit", "bits") + "), " +
           std::to_string(f.Info.XResolution) + " x " + std::to_string(f.Info.YResolution) + " dpi, " +
           (f.Header.Encoding == PcxEncodingNone ? "uncompressed, " : "") + Plural(PageBytes(f.Span), "byte", "bytes") +
           " at offset " + std::to_string(f.Span.StartOffset) +
           (f.Data.PaletteMissing ? "; its 256-colour palette is missing: shown in greys" : "");
}

// Describes one file; returns false when it or one of its pages is refused.
bool DescribeFile(const FilterModule& module, const fs::path& path, bool json, std::string& out) {
    const std::unique_ptr<Container> file = OpenListedFile(path, json, out);
    if (!file) return false;
    const int32_t count = file->PageCount();
    bool ok = count > 0;
    std::string pages;
    if (!ok) pages = json ? "" : "  refused: the directory lists no pages\n";
    for (int32_t page = 1; page <= count; ++page) {
        const std::string prefix = PagePrefix(path, page);
        if (json && !pages.empty()) pages += ",";
        try {
            const PageFacts facts = InspectPage(module, *file, page);
            pages += json ? PageJson(facts) : PageText(facts) + "\n";
        } catch (const ToolError& error) {
            ok = false;
            const std::string reason = Reason(error, prefix);
            pages += json ? "{\"page\":" + std::to_string(page) + ",\"error\":" + JsonString(reason) + "}"
                          : "  page " + std::to_string(page) + ": refused: " + reason + "\n";
        }
    }
    if (json) {
        out += "{\"file\":" + JsonString(ShownName(path).string()) + ",\"format\":" + JsonString(KindName(*file)) +
               ",\"size\":" + std::to_string(file->FileSize()) + ",\"pages\":[" + pages + "]" +
               (ok || count > 0 ? "" : ",\"error\":\"the directory lists no pages\"") + "}";
    } else {
        out += PrintableName(path) + ": " + KindName(*file) + ", " + Plural(uint64_t(count), "page", "pages") + "\n" +
               pages;
    }
    return ok;
}

} // namespace

ExitCode RunInfo(const CommandContext& context) {
    const Arguments args = ParseArguments(context.Words, {{"--module"}, {"--json"}}, "info");
    if (args.Has("--help")) return PrintHelp("info");
    if (args.Positional.empty()) FailUsage("info needs at least one FILE (see pcx info --help)");
    const FilterModule module = LoadModule(args.Value("--module"), context.Module);
    const bool json = args.Has("--json");
    const bool ok = ListFiles(args.Positional, json, [&](const fs::path& file, bool asJson, std::string& out) {
        return DescribeFile(module, file, asJson, out);
    });
    return ok ? ExitCode::Success : ExitCode::BadInput;
}

ExitCode RunPages(const CommandContext& context) {
    const Arguments args = ParseArguments(context.Words, {{"--module"}, {"--json"}}, "pages");
    if (args.Has("--help")) return PrintHelp("pages");
    if (args.Positional.size() != 1) FailUsage("pages needs exactly one DCX file (see pcx pages --help)");
    const InputSpool spool(args.Positional[0]);
    const fs::path path = spool.Path();
    const Container file(path);
    ReportWarnings(file.Notices());
    if (!IsPcxOrDcx(file.Type())) FailInput(PrintableName(path) + ": not a PCX or DCX file");
    const PageTable& table = file.Pages();
    std::vector<std::string> verdicts;
    for (int32_t page = 1; page <= table.Count; ++page) {
        std::vector<Damage> damages = SlotDamages(table, page);
        for (Damage& d : PageDamages(file.Page(page), file.FileSize())) damages.push_back(std::move(d));
        verdicts.push_back(ShortVerdict(damages));
    }
    if (args.Has("--json")) {
        std::string out = "{\"file\":" + JsonString(ShownName(path).string()) + ",\"format\":" + JsonString(KindName(file)) +
                          ",\"size\":" + std::to_string(file.FileSize()) + ",\"pages\":[";
        for (int32_t k = 0; k < table.Count; ++k) {
            const PageLocation& span = table.Pages[k];
            if (k > 0) out += ",";
            out += "{\"page\":" + std::to_string(span.Page) + ",\"offset\":" + std::to_string(span.StartOffset) +
                   ",\"size\":" + std::to_string(PageBytes(span)) +
                   ",\"verdict\":" + JsonString(verdicts[size_t(k)]) + "}";
        }
        std::puts((out + "]}").c_str());
        return ExitCode::Success;
    }
    std::printf("%s: %s, %s, %s\n", PrintableName(path).c_str(), KindName(file),
                Plural(uint64_t(table.Count), "page", "pages").c_str(), Plural(file.FileSize(), "byte", "bytes").c_str());
    std::printf("%6s %12s %12s  %s\n", "page", "offset", "size", "verdict");
    for (int32_t k = 0; k < table.Count; ++k) {
        const PageLocation& span = table.Pages[k];
        std::printf("%6d %12u %12u  %s\n", span.Page, span.StartOffset, PageBytes(span), verdicts[size_t(k)].c_str());
    }
    return ExitCode::Success;
}
