/*
 * Turns what a probe found in a page, and what the page table says of its slot, into entries with
 * a fixed kind, a sentence with the numbers and a place in the file. Bytes and slot are judged by
 * separate calls, so a caller that wants both must make both. The short verdict reads the front
 * entry alone, so the order in which entries are pushed decides what a listing shows.
 */
#include "host/module/page_damage.h"

#include "host/module/status_text.h"

namespace {

std::string Number(int64_t n) { return std::to_string(n); }

} // namespace

std::vector<Damage> PageDamages(const PageProbe& probe, uint64_t fileSize) {
    std::vector<Damage> damages;
    const PageFault fault = probe.Verdict.Image;
    if (fault == PageFault::DataCutShort) {
        const auto end = static_cast<int64_t>(probe.Data.DataEnd);
        // The row is the first one that is not whole: after 10 whole rows it is row 11.
        damages.push_back({"truncated",
                           PageFaultWords(probe, fileSize) + " (its data ends at offset " + Number(end) + ")", end,
                           probe.Data.WholeRows + 1});
    } else if (fault == PageFault::PaletteCutShort) {
        damages.push_back({"palette-cut-short", PaletteWords(probe.Data), static_cast<int64_t>(probe.Data.Palette.At)});
    } else if (fault == PageFault::PastEnd) {
        damages.push_back({"past-end", PageFaultWords(probe, fileSize), probe.Span.StartOffset});
    } else if (fault != PageFault::None) {
        damages.push_back({"header-refused", PageFaultWords(probe, fileSize), probe.Span.StartOffset});
    }
    // A missing palette is not a page fault, so it is tested apart from the chain above and may
    // follow an entry from it.
    if (probe.Data.Palette.Fit == TrailingPaletteFit::Absent) {
        damages.push_back({"palette-missing", PaletteWords(probe.Data), static_cast<int64_t>(probe.Data.Palette.At)});
    }
    return damages;
}

std::vector<Damage> SlotDamages(const PageTable& table, int32_t page) {
    std::vector<Damage> damages;
    if (!table.Dcx) return damages;
    // The caller must pass a page from 1 to the table's count.
    const uint32_t start = table.Pages[page - 1].StartOffset;
    const int64_t directory = DcxDirectoryBytes(table.Count);
    if (start < directory) {
        damages.push_back({"inside-directory",
                           "starts at offset " + Number(start) + ", inside the directory (its first " +
                               Number(directory) + " bytes)",
                           start});
    }
    // Only the first match is named: if pages 1, 2 and 3 share an offset, page 3 gets one entry,
    // naming page 1.
    for (int32_t k = 1; k < page; ++k) {
        if (table.Pages[k - 1].StartOffset == start) {
            damages.push_back({"overlapping", "starts at offset " + Number(start) + ", where page " + Number(k) +
                                                  " starts: the two share their bytes",
                               start});
            break;
        }
    }
    return damages;
}

std::string ShortVerdict(const std::vector<Damage>& damages) {
    if (damages.empty()) return "sound";
    const Damage& first = damages.front();
    if (first.Kind == "truncated") return "truncated in row " + Number(first.Row);
    if (first.Kind == "palette-missing") return "palette missing";
    if (first.Kind == "palette-cut-short") return "palette cut short";
    if (first.Kind == "past-end") return "past the end of the file";
    if (first.Kind == "header-refused") return "header refused";
    // Any kind not tested above reads as inside the directory, so a new kind needs its own line.
    return first.Kind == "overlapping" ? "overlaps a page" : "inside the directory";
}
