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
#include "host/images/image_description.h"
#include "host/module/container.h"
#include "host/module/filter_module.h"
#include "host/module/page_damage.h"
#include "host/module/page_loader.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

namespace {

// The caller gives both forms, so no spelling rule is applied: 1 gives "1 page", while 0 and 2
// give "0 pages" and "2 pages".
std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Rests on the flag in the page table, so it has just two answers and suits only a file that
// passed IsPcxOrDcx. DescribeOther takes its format name from the description instead.
const char* KindName(const Container& file) { return file.Pages().Dcx ? "DCX" : "PCX"; }

// Width, height, depth and resolution come from Info, while planes, bits per plane, version and
// encoding come from the page's header. The lambda widens to int64_t, so a 32-bit offset above
// 2^31 still prints as a positive number. "paletteMissing" is written only when true; its absence
// means no such finding.
std::string PageJson(const PageFacts& f) {
    const auto n = [](int64_t v) { return std::to_string(v); };
    return "{\"page\":" + n(f.Page) + ",\"width\":" + n(f.Info.Width) + ",\"height\":" + n(f.Info.Height) +
           ",\"depth\":" + n(f.Info.BitsPerPixel) + ",\"planes\":" + n(f.Header.Planes) +
           ",\"bitsPerPlane\":" + n(f.Header.BitsPerPlane) + ",\"xResolution\":" + n(f.Info.XResolution) +
           ",\"yResolution\":" + n(f.Info.YResolution) + ",\"version\":" + n(f.Header.Version) +
           ",\"compression\":" + JsonString(f.Header.Encoding == PcxEncodingNone ? "none" : "run-length") +
           ",\"offset\":" + n(f.Span.StartOffset) + ",\"size\":" + n(PageBytes(f.Span)) +
           (f.Data.Palette.Fit == TrailingPaletteFit::Absent ? ",\"paletteMissing\":true" : "") + "}";
}

// Returns the line without its newline, which DescribeFile adds; the other text helpers here end
// their own. Planes and bits per plane are raised to at least 0 before the unsigned cast, since -1
// would otherwise print as 18446744073709551615. A depth of 24 with 3 planes of 8 reads "24 bits
// (3 planes x 8 bits)".
std::string PageText(const PageFacts& f) {
    return "  page " + std::to_string(f.Page) + ": " + std::to_string(f.Info.Width) + " x " +
           std::to_string(f.Info.Height) + ", " + Plural(uint64_t(f.Info.BitsPerPixel), "bit", "bits") + " (" +
           Plural(uint64_t(std::max<int>(f.Header.Planes, 0)), "plane", "planes") + " x " +
           Plural(uint64_t(std::max<int>(f.Header.BitsPerPlane, 0)), "bit", "bits") + "), " +
           std::to_string(f.Info.XResolution) + " x " + std::to_string(f.Info.YResolution) + " dpi, " +
           (f.Header.Encoding == PcxEncodingNone ? "uncompressed, " : "") + Plural(PageBytes(f.Span), "byte", "bytes") +
           " at offset " + std::to_string(f.Span.StartOffset) +
           (f.Data.Palette.Fit == TrailingPaletteFit::Absent ? "; its 256-colour palette is missing: shown in greys" : "");
}

// A refused page keeps its number and its place in the array but has no width, height or other
// facts, so a reader of the JSON must look for "error" before using them.
std::string JsonPageError(int32_t page, const std::string& reason) {
    return "{\"page\":" + std::to_string(page) + ",\"error\":" + JsonError("refused", reason) + "}";
}

std::string TextPageError(int32_t page, const std::string& reason) {
    return "  page " + std::to_string(page) + ": refused: " + reason + "\n";
}

// Depth is the product of the two sample facts, widened before multiplying: 8 bits x 3 channels
// gives 24. Members that the file may not supply are left out rather than written as 0 or an empty
// string.
std::string DescribedPageJson(int32_t number, const PageDescription& p) {
    const auto n = [](int64_t v) { return std::to_string(v); };
    std::string out = "{\"page\":" + n(number) + ",\"width\":" + n(p.Width) + ",\"height\":" + n(p.Height) +
                      ",\"depth\":" + n(int64_t{p.BitsPerSample} * p.Channels) + ",\"colour\":" + JsonString(p.Colour) +
                      ",\"bitsPerSample\":" + n(p.BitsPerSample) + ",\"channels\":" + n(p.Channels);
    if (p.MaxValue > 0) out += ",\"maxValue\":" + n(p.MaxValue);
    // The horizontal value decides for both: the two resolutions are written together or not at
    // all.
    if (p.XResolution > 0) out += ",\"xResolution\":" + n(p.XResolution) + ",\"yResolution\":" + n(p.YResolution);
    if (!p.Compression.empty()) out += ",\"compression\":" + JsonString(p.Compression);
    if (p.Interlaced) out += ",\"interlaced\":true";
    return out + "}";
}

// Says less than the JSON form: a maximum value of 1 is left out here but written there, and
// "text" is the one compression named.
std::string DescribedPageText(int32_t number, const PageDescription& p) {
    std::string out = "  page " + std::to_string(number) + ": " + std::to_string(p.Width) + " x " +
                      std::to_string(p.Height) + ", " +
                      Plural(uint64_t(p.BitsPerSample) * uint64_t(p.Channels), "bit", "bits") + " (" + p.Colour + ", " +
                      Plural(uint64_t(p.Channels), "sample", "samples") + " x " +
                      Plural(uint64_t(p.BitsPerSample), "bit", "bits") +
                      (p.MaxValue > 1 ? ", maximum value " + std::to_string(p.MaxValue) : "") + "), ";
    out += p.XResolution > 0 ? std::to_string(p.XResolution) + " x " + std::to_string(p.YResolution) + " dpi"
                             : "no resolution given";
    if (p.Compression == "text") out += ", plain text";
    if (p.Interlaced) out += ", interlaced";
    return out + "\n";
}

// A file of a type with a describer: PNG, PNM.
bool DescribeOther(const Container& file, bool json, std::string& out) {
    const fs::path& path = file.Path();
    ImageDescription description;
    try {
        // A throw here refuses the whole file, before any page text exists. A fault of a single
        // page arrives as that page's Refusal instead, and the loop below goes on to the next
        // page.
        description = DescribeImage(file.Path(), file.Type());
    } catch (const ToolError& error) {
        if (json) out += "{" + JsonFileName(path) + ",\"error\":" + JsonError(error, path) + "}";
        else ReportError(error.what());
        return false;
    }
    bool ok = true;
    std::string pages;
    for (size_t k = 0; k < description.Pages.size(); ++k) {
        const PageDescription& page = description.Pages[k];
        const auto number = static_cast<int32_t>(k + 1);
        // Described and refused pages both add an entry, so a comma is due before all but the
        // first.
        if (json && k > 0) pages += ",";
        if (!page.Refusal.empty()) {
            ok = false;
            pages += json ? JsonPageError(number, page.Refusal) : TextPageError(number, page.Refusal);
        } else {
            pages += json ? DescribedPageJson(number, page) : DescribedPageText(number, page);
        }
    }
    const uint64_t count = description.Pages.size();
    if (json) {
        out += "{" + JsonFileFacts(path, description.Format, file.FileSize()) +
               ",\"pages\":[" + pages + "]}";
    } else {
        out += PrintableName(path) + ": " + description.Format + ", " + Plural(count, "page", "pages") + "\n" + pages;
    }
    return ok;
}

// A wider set than the default PcxOrDcx. DescribeFile sends whatever is not PCX or DCX to
// DescribeImage, so a type let in here needs a describer. The lambda captures nothing, as its
// conversion to the plain function pointer Takes requires.
constexpr ListedTypes InfoTypes{[](const Container& file) { return IsPcxOrDcx(file.Type()) || HasDescriber(file.Type()); },
                                "not a PCX, DCX, PNG, PNM or TIFF file"};

// Describes one file; returns false when it or one of its pages is refused.
bool DescribeFile(const FilterModule& module, const fs::path& path, bool json, std::string& out) {
    const std::unique_ptr<Container> file = OpenListedFile(path, json, out, "", InfoTypes);
    // OpenListedFile has already given the reason, in `out` or on standard error, so adding one
    // here would report it twice.
    if (!file) return false;
    if (!IsPcxOrDcx(file->Type())) return DescribeOther(*file, json, out);
    const int32_t count = file->PageCount();
    bool ok = count > 0;
    std::string pages;
    // In JSON the string stays empty so that the array closes as "[]"; the reason then goes into
    // an "error" member of the file's entry.
    if (!ok) pages = json ? "" : "  refused: the directory lists no pages\n";
    for (int32_t page = 1; page <= count; ++page) {
        if (json && !pages.empty()) pages += ",";
        try {
            // The facts are complete before anything is appended, so a page that throws leaves no
            // half-written entry, and the later pages are still listed.
            const PageFacts facts = InspectPage(module, *file, page);
            pages += json ? PageJson(facts) : PageText(facts) + "\n";
        } catch (const ToolError& error) {
            ok = false;
            // The message starts by naming the file and page, which the listing already shows.
            const std::string reason = WithoutPrefix(error.what(), PagePrefix(path, page));
            pages += json ? JsonPageError(page, reason) : TextPageError(page, reason);
        }
    }
    if (json) {
        out += "{" + JsonFileFacts(path, KindName(*file), file->FileSize()) +
               ",\"pages\":[" + pages + "]" +
               (count > 0 ? "" : ",\"error\":" + JsonError("no-pages", "the directory lists no pages")) + "}";
    } else {
        out += PrintableName(path) + ": " + KindName(*file) + ", " + Plural(uint64_t(count), "page", "pages") + "\n" +
               pages;
    }
    return ok;
}

// The page table of one file, with each page's verdict.
bool TableFile(const fs::path& path, bool json, std::string& out) {
    const std::unique_ptr<Container> file = OpenListedFile(path, json, out);
    if (!file) return false;
    const PageTable& table = file->Pages();
    // One verdict per page, gathered before the output form is chosen; page 1 is at index 0, in
    // step with table.Pages.
    std::vector<std::string> verdicts;
    for (int32_t page = 1; page <= table.Count; ++page) {
        // Faults of the directory slot come first, then those found in the page's own bytes, and
        // ShortVerdict gets both in one list.
        std::vector<Damage> damages = SlotDamages(table, page);
        for (Damage& d : PageDamages(file->Page(page), file->FileSize())) damages.push_back(std::move(d));
        verdicts.push_back(ShortVerdict(damages));
    }
    if (json) {
        out += "{" + JsonFileFacts(path, KindName(*file), file->FileSize()) +
               ",\"pages\":[";
        for (int32_t k = 0; k < table.Count; ++k) {
            const PageLocation& span = table.Pages[k];
            if (k > 0) out += ",";
            out += "{\"page\":" + std::to_string(span.Page) + ",\"offset\":" + std::to_string(span.StartOffset) +
                   ",\"size\":" + std::to_string(PageBytes(span)) +
                   ",\"verdict\":" + JsonString(verdicts[size_t(k)]) + "}";
        }
        out += "]}";
        return true;
    }
    // Only the fixed-width columns pass through this buffer: 6 + 1 + 12 + 1 + 12 + 2 makes 34
    // characters. A row's verdict, whose length is not fixed, is joined to the string afterwards
    // and so cannot be cut.
    char line[128];
    std::snprintf(line, sizeof line, "%6s %12s %12s  %s\n", "page", "offset", "size", "verdict");
    out += PrintableName(path) + ": " + KindName(*file) + ", " + Plural(uint64_t(table.Count), "page", "pages") + ", " +
           Plural(file->FileSize(), "byte", "bytes") + "\n" + line;
    for (int32_t k = 0; k < table.Count; ++k) {
        const PageLocation& span = table.Pages[k];
        std::snprintf(line, sizeof line, "%6d %12u %12u  ", span.Page, span.StartOffset, PageBytes(span));
        out += line + verdicts[size_t(k)] + "\n";
    }
    // Damaged pages do not make the table fail: the verdict column reports them, and false is
    // returned only when the file could not be opened for listing.
    return true;
}

} // namespace

ExitCode RunInfo(const CommandContext& context) {
    const Arguments args = ParseArguments(context.Words, {{"--module"}, {"--json"}}, "info");
    // Tested before the operands are, so that "pcx info --help" works without a FILE.
    if (args.Has("--help")) return PrintHelp("info");
    if (args.Positional.empty()) FailUsage("info needs at least one FILE (see pcx info --help)");
    // Loaded once for all the files, after the usage checks. The lambda below holds it by
    // reference, which works because ListFiles returns before this function does.
    const FilterModule module = LoadModule(args.Value("--module"), context.Module);
    const bool json = args.Has("--json");
    const bool ok = ListFiles("info", args.Positional, json, [&](const fs::path& file, bool asJson, std::string& out) {
        return DescribeFile(module, file, asJson, out);
    });
    return ok ? ExitCode::Success : ExitCode::BadInput;
}

// TableFile matches FileDescriber as it stands and needs no module, so none is loaded, though
// --module is accepted here as the general help promises for every command.
ExitCode RunPages(const CommandContext& context) {
    const Arguments args = ParseArguments(context.Words, {{"--module"}, {"--json"}}, "pages");
    if (args.Has("--help")) return PrintHelp("pages");
    if (args.Positional.size() != 1) FailUsage("pages needs exactly one DCX file (see pcx pages --help)");
    const bool ok = ListFiles("pages", args.Positional, args.Has("--json"), TableFile);
    return ok ? ExitCode::Success : ExitCode::BadInput;
}
