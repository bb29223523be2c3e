/*
 * Turns status codes and the findings of a page probe into the phrases that follow a file and page
 * prefix. StatusWords looks a code up in a constant table, while PageFaultWords chooses by the
 * probe's image verdict and fills in the header, offset or size values behind it. For image data
 * or a palette that ends early it passes the probe's PageData on to DataCutShortWords or
 * PaletteWords, so a caller that uses those two directly gets the same wording. No state is kept,
 * and the numbers come from the arguments and the format's constants.
 */
#include "host/module/status_text.h"

#include "filter/filter.h"

namespace {

struct StatusEntry {
    int32_t Status;
    const char* Words;
};

// Every status the module can return, and the tool's own callback results.
constexpr StatusEntry Table[] = {
    {StatusSuccess, "done"},
    {0, "the call was stopped without a reason"},
    {StatusNoMemory, "out of memory"},
    {StatusSeekFailed, "the file could not be positioned (it may be damaged or too large)"},
    // A full directory is refused before the module is asked to save.
    {StatusWriteFailed, "writing failed (the disk may be full, or a file-size limit reached)"},
    {StatusReadFailed, "reading the file failed"},
    {StatusNoFileName, "no file name was given"},
    {StatusNotPcxPage, "not a PCX page (its header is cut short or is not a PCX header)"},
    {StatusOpenFailed, "the file could not be opened"},
    {StatusWriteOpenFailed, "the output file could not be created or opened"},
    {StatusBadBitsPerPixel, "the depth is not one the module accepts"},
    {HostStatusStopped, "stopped by the tool"},
    {HostStatusNoPalette, "the page's palette could not be read"},
    {HostStatusRowOrder, "the rows arrived out of order"},
    {HostStatusNotPrepared, "the image could not be prepared for saving"},
};

// Two digits whatever the value, high half first: 10 gives 0x0A.
std::string Hex(uint8_t value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    return std::string("0x") + Digits[value >> 4] + Digits[value & 15];
}

} // namespace

std::string PaletteWords(const PageData& data) {
    const TrailingPaletteVerdict& palette = data.Palette;
    const std::string at = std::to_string(palette.At);
    const std::string after = std::to_string(palette.After);
    // This case has to leave first, since the text below speaks of a missing palette and a page
    // shown in greys.
    if (palette.Fit == TrailingPaletteFit::CutShort) {
        // The marker takes one byte of TrailingPaletteSize, so the total named here is colour
        // bytes alone.
        return "the 256-colour palette block at offset " + at + " is cut short (" + after + " of " +
               std::to_string(TrailingPaletteSize - 1) + " colour bytes): the file is truncated";
    }
    std::string where;
    // Zero is tested first, or it would fall to the last branch and read as "the 0 bytes after the
    // image data". With room for a full block only the marker can be what is missing; with fewer
    // bytes the message gives their count as well.
    if (palette.After == 0) {
        where = "nothing follows the image data, which ends at offset " + at;
    } else if (palette.After >= TrailingPaletteSize) {
        where = "no marker byte at offset " + at;
    } else {
        where = "the " + after + (palette.After == 1 ? " byte" : " bytes") + " after the image data, at offset " + at +
                ", do not start with the marker byte " + std::to_string(TrailingPaletteMarker);
    }
    return "the 256-colour palette at the end of the page is missing: the page is shown in greys (" + where + ")";
}

std::string DataCutShortWords(const PageData& data) {
    // WholeRows counts complete rows, so the broken one is the next, counted from 1: 10 whole rows
    // of 20 give "row 11 of 20".
    return "the image data ends in row " + std::to_string(data.WholeRows + 1) + " of " + std::to_string(data.Height) +
           ": the file is truncated";
}

std::string StatusWords(int32_t status) {
    for (const auto& entry : Table) {
        if (entry.Status == status) return entry.Words;
    }
    // A code the table lacks keeps its number in the message.
    return "failed with unknown status " + std::to_string(status);
}

std::string PageFaultWords(const PageProbe& probe, uint64_t fileSize) {
    const PcxHeader& h = probe.Verdict.Header;
    // Generic because the fields differ in width; std::to_string prints even a one-byte field as a
    // number, not a character.
    const auto n = [](auto value) { return std::to_string(value); };
    switch (probe.Verdict.Image) {
    case PageFault::None: return "accepted";
    case PageFault::PastEnd:
        return "starts at offset " + n(probe.Span.StartOffset) + ", past the end of the file (" + n(fileSize) +
               " bytes): the file is truncated";
    case PageFault::HeaderCutShort:
        return "the file ends inside the page header (" + n(probe.HeaderBytes) + " of " + n(PcxHeaderSize) +
               " bytes): the file is truncated";
    case PageFault::NotPcx:
        return "not a PCX page (its first byte is " + Hex(h.Manufacturer) + ", a PCX page starts with " +
               Hex(PcxManufacturer) + ")";
    case PageFault::NewerVersion:
        return "PCX version " + n(h.Version) + " is not supported (the last version is " + n(PcxNewestVersion) + ")";
    case PageFault::NoPixelLayout:
        return "the header gives no pixel layout (" + n(h.Planes) + " planes x " + n(h.BitsPerPlane) + " bits)";
    case PageFault::EmptyWindow:
        return "the page holds no pixels (its window is " + n(PcxWidth(h)) + " x " + n(PcxHeight(h)) + ")";
    case PageFault::LinesTooShort:
        return "the header's line length (" + n(h.BytesPerPlaneLine) + " bytes) is too short for " + n(PcxWidth(h)) +
               " pixels";
    case PageFault::DataCutShort: return DataCutShortWords(probe.Data);
    case PageFault::PaletteCutShort: return PaletteWords(probe.Data);
    }
    // Reached only by a verdict that matches no case above.
    return "refused";
}
