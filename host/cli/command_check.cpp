// pcx check: every damage of every page of PCX and DCX files, and where it
// is, without converting anything. Each page's bytes are read once.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
#include "host/files/journal.h"
#include "host/module/container.h"
#include "host/module/page_damage.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

namespace {

// The JSON of a file that cannot be read says it is not sound.
constexpr const char* UnsoundField = ",\"sound\":false";

// Offset and row are left out when they do not apply. The limits differ because 0 is a real
// offset, the start of the file, while a row of 0 means none.
std::string DamageJson(const Damage& d) {
    std::string out = "{\"kind\":" + JsonString(d.Kind) + ",\"message\":" + JsonString(d.Words);
    if (d.Offset >= 0) out += ",\"offset\":" + std::to_string(d.Offset);
    if (d.Row > 0) out += ",\"row\":" + std::to_string(d.Row);
    return out + "}";
}

// Files under a file's hidden names that are not applied, whatever they
// are: no damage of the file, which a warning names.
bool OnlyWarned(const Leftover& leftover) {
    return leftover.Kind == LeftoverKind::Foreign || leftover.Kind == LeftoverKind::LinkedJournal;
}

// What interrupted appends left beside the file, found under the probe's
// lock so that a run under way does not show its journal.
std::vector<Damage> LeftoverDamages(const fs::path& path) {
    std::vector<Damage> damages;
    for (const Leftover& leftover : FindLeftovers(path)) {
        if (OnlyWarned(leftover)) {
            ReportWarning(PrintableName(path) + ": " + LeftoverWords(leftover));
            continue;
        }
        const char* kind = leftover.Kind == LeftoverKind::Journal        ? "leftover-journal"
                           : leftover.Kind == LeftoverKind::JournalDraft ? "leftover-journal-draft"
                                                                          : "leftover-copy";
        damages.push_back({kind, LeftoverWords(leftover)});
    }
    return damages;
}

// The line's verdict. Sound pages with what an interrupted append left
// beside them are no damaged pages: say what is so.
std::string Verdict(const Container& file, int32_t damaged, const std::vector<Damage>& fileDamages) {
    if (fileDamages.empty() && damaged == 0) return "sound";
    const auto leftover = [](const Damage& d) { return d.Kind.starts_with("leftover-"); };
    if (damaged > 0 || !std::all_of(fileDamages.begin(), fileDamages.end(), leftover)) {
        const int32_t count = file.PageCount();
        return "damaged (" + std::to_string(damaged) + " of " + std::to_string(count) +
               (count == 1 ? " page)" : " pages)");
    }
    const std::string repair = "pcx repair " + PrintableName(file.Path());
    if (file.ReadAsBefore()) {
        return "every page sound as the file was before an append that did not finish (" + repair +
               " rolls that append back)";
    }
    const bool journal = std::any_of(fileDamages.begin(), fileDamages.end(),
                                     [](const Damage& d) { return d.Kind == "leftover-journal"; });
    return journal ? "every page sound as the file is, but the journal of an append that did not finish, which does "
                     "not fit it, lies beside it"
                   : fileDamages.size() == 1
                   ? "every page sound, but an interrupted append left a file beside it (" + repair + " removes it)"
                   : "every page sound, but an interrupted append left files beside it (" + repair + " removes them)";
}

std::string DamagesJson(const std::vector<Damage>& damages) {
    std::string out = "[";
    for (size_t i = 0; i < damages.size(); ++i) out += (i > 0 ? "," : "") + DamageJson(damages[i]);
    return out + "]";
}

// Checks one file into `out`; returns whether every page is sound.
bool CheckFile(const fs::path& path, bool json, std::string& out) {
    const std::unique_ptr<Container> file = OpenListedFile(path, json, out, UnsoundField);
    if (!file) return false;
    const PageTable& table = file->Pages();
    std::vector<Damage> fileDamages = LeftoverDamages(path);
    if (table.Count == 0) fileDamages.push_back({"no-pages", "the directory lists no pages"});
    std::string pages;
    int32_t damaged = 0;
    for (int32_t page = 1; page <= table.Count; ++page) {
        const PageProbe probe = file->Page(page);
        std::vector<Damage> damages = SlotDamages(table, page);
        for (Damage& d : PageDamages(probe, file->FileSize())) damages.push_back(std::move(d));
        damaged += damages.empty() ? 0 : 1;
        if (json) {
            pages += std::string(page > 1 ? "," : "") + "{\"page\":" + std::to_string(page) +
                     ",\"offset\":" + std::to_string(probe.Span.StartOffset) +
                     ",\"size\":" + std::to_string(PageBytes(probe.Span)) +
                     ",\"sound\":" + (damages.empty() ? "true" : "false") + ",\"damages\":" + DamagesJson(damages) + "}";
        } else if (damages.empty()) {
            pages += "  page " + std::to_string(page) + ": sound\n";
        } else {
            for (const Damage& d : damages) pages += "  page " + std::to_string(page) + ": " + d.Words + "\n";
        }
    }
    const bool sound = fileDamages.empty() && damaged == 0;
    const char* kind = table.Dcx ? "DCX" : "PCX";
    if (json) {
        out += "{" + JsonFileFacts(path, kind, file->FileSize()) +
               ",\"sound\":" + (sound ? "true" : "false") +
               ",\"damages\":" + DamagesJson(fileDamages) + ",\"pages\":[" + pages + "]}";
        return sound;
    }
    const std::string count = std::to_string(table.Count) + (table.Count == 1 ? " page" : " pages");
    out += PrintableName(path) + ": " + kind + ", " + count + ", " + std::to_string(file->FileSize()) + " bytes: " +
           Verdict(*file, damaged, fileDamages) + "\n";
    for (const Damage& d : fileDamages) out += "  " + d.Words + "\n";
    out += pages;
    return sound;
}

} // namespace

ExitCode RunCheck(const CommandContext& context) {
    const Arguments args = ParseArguments(context.Words, {{"--module"}, {"--json"}}, "check");
    if (args.Has("--help")) return PrintHelp("check");
    if (args.Positional.empty()) FailUsage("check needs at least one FILE (see pcx check --help)");
    const bool json = args.Has("--json");
    // A name with no file may still have what an append that was to create
    // it left beside it.
    for (const std::string& name : args.Positional) {
        struct stat status{};
        if (name == "-" || ::lstat(name.c_str(), &status) == 0 || errno != ENOENT) continue;
        for (const Leftover& leftover : FindLeftovers(name)) {
            ReportWarning(PrintableName(name) + ": does not exist, but " + LeftoverWords(leftover) +
                          (OnlyWarned(leftover) ? "" : " (pcx repair " + PrintableName(name) + " removes it)"));
        }
    }
    const bool sound = ListFiles("check", args.Positional, json, CheckFile, UnsoundField);
    return sound ? ExitCode::Success : ExitCode::BadInput;
}
