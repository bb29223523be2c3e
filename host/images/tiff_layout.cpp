/*
 * Turns one TIFF directory at a time into a TiffLayout that says how its samples are arranged, or
 * in Refusal why the page cannot be taken. ReadTiffPage selects the page on the handle, reads its
 * tags through libtiff, then compares libtiff's view with the bytes stored in the file to notice a
 * lost colour map. Refusal and Damage are separate: a refused page is still returned as a layout,
 * and a damaged one may still be readable. Selecting a page clears the handle's reports, so
 * messages must be used before the next page is selected.
 */
#include "host/images/tiff_layout.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "host/images/image_source.h"
#include "host/images/tiff_handle.h"
#include "host/images/tiff_library.h"
#include "host/printable_name.h"
#include "host/round_half_away.h"
#include "host/tool_error.h"

namespace {

constexpr uint32_t MaxDimension = MaxSourceSide;
// Colour, alpha and a few samples beside them; more is no picture the tool
// could save.
constexpr uint16_t MaxSamples = 8;
// libtiff reads no directory of more entries.
constexpr uint64_t MaxDirectoryEntries = 4096;

// The result is worded to fit into refusal messages, as in "CMYK pages are not taken". A value
// without a case keeps its number, so 7 gives "photometric 7".
std::string PhotometricName(uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: return "grey";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "CIE L*a*b*";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "photometric " + std::to_string(photometric);
    }
}

// Gives whole dots per inch, or 0 for a value that is no usable resolution: not finite, not
// positive, below 1 or too large for int32_t. For example 118.11 per centimetre is 299.9994 per
// inch and becomes 300.
int32_t Dpi(float value, uint16_t unit) {
    if (!std::isfinite(value) || value <= 0) return 0;
    const double dpi = unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
    return dpi < 1 || dpi > INT32_MAX ? 0 : static_cast<int32_t>(RoundHalfAway(dpi));
}

void ReadResolution(TIFF* tiff, TiffLayout& layout) {
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    Tiff().GetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_NONE || Tiff().GetField(tiff, TIFFTAG_XRESOLUTION, &x) != 1 ||
        Tiff().GetField(tiff, TIFFTAG_YRESOLUTION, &y) != 1) {
        return;
    }
    layout.XResolution = Dpi(x, unit);
    layout.YResolution = Dpi(y, unit);
    // The two axes stand or fall together: 300 by 0 becomes 0 by 0, so that no caller sees a
    // resolution for one axis alone.
    if (layout.XResolution == 0 || layout.YResolution == 0) layout.XResolution = layout.YResolution = 0;
}

// The kind, and the refusal of what the tool does not read.
void Classify(TIFF* tiff, TiffLayout& layout) {
    const uint16_t bits = layout.BitsPerSample;
    layout.KindName = PhotometricName(layout.Photometric);
    switch (layout.Photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        layout.WhiteIsZero = layout.Photometric == PHOTOMETRIC_MINISWHITE;
        layout.ColourSamples = 1;
        // One bit a sample is bilevel only when the sample stands alone; a 1-bit page with an
        // extra sample, such as alpha, is Grey.
        layout.Kind = bits == 1 && layout.SamplesPerPixel == 1 ? TiffKind::Bilevel : TiffKind::Grey;
        if (layout.Kind == TiffKind::Bilevel) layout.KindName = "bilevel";
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
            layout.Refusal = "grey of " + std::to_string(bits) + " bits a sample is not taken (1, 2, 4, 8 or 16 are)";
        }
        break;
    case PHOTOMETRIC_PALETTE:
        layout.Kind = TiffKind::Palette;
        layout.ColourSamples = 1;
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
            layout.Refusal = "a palette of " + std::to_string(bits) + "-bit indices is not taken (1, 2, 4 or 8 are)";
        }
        break;
    case PHOTOMETRIC_YCBCR: {
        uint16_t compression = COMPRESSION_NONE;
        Tiff().GetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        if (compression != COMPRESSION_JPEG) {
            layout.Refusal = "YCbCr is taken only JPEG-coded (libtiff then decodes it to RGB)";
            break;
        }
        // The codec then delivers RGB rows, at full resolution.
        Tiff().SetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // JPEG-coded YCbCr goes on as RGB, with three colour samples and the same limits on bits,
        // while KindName still says "YCbCr".
        [[fallthrough]];
    }
    case PHOTOMETRIC_RGB:
        layout.Kind = TiffKind::Rgb;
        layout.ColourSamples = 3;
        if (bits != 8 && bits != 16) {
            layout.Refusal = "RGB of " + std::to_string(bits) + " bits a sample is not taken (8 or 16 are)";
        }
        break;
    default:
        layout.Refusal = layout.KindName + " pages are not taken (bilevel, grey, palette and RGB are)";
        return;
    }
    // Without this check a page could claim fewer samples than its colours need, such as RGB with
    // 2, and code that reads ColourSamples values a pixel would run past each one. An earlier
    // refusal is kept, as it names the first cause.
    if (layout.Refusal.empty() && layout.SamplesPerPixel < layout.ColourSamples) {
        layout.Refusal = std::to_string(layout.SamplesPerPixel) + " samples a pixel are too few for " + layout.KindName;
    }
}

// Up to `size` bytes at `at`; fewer only at the end of the file or on an
// error.
size_t ReadAt(int fd, uint64_t at, uint8_t* out, size_t size) {
    size_t done = 0;
    // The offset comes from the file, and off_t is signed, so one past INT64_MAX must not reach
    // the cast. pread leaves the descriptor's position alone, which libtiff shares.
    while (done < size && at + done <= uint64_t{INT64_MAX}) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// The PhotometricInterpretation that the current directory stores. libtiff
// reads a palette page of 8 bits or more whose colour map is missing or
// unreadable as grey (or RGB), and says nothing when the map is missing
// altogether: only the stored value tells. nullopt when it cannot be read.
std::optional<uint16_t> StoredPhotometric(TIFF* tiff) {
    const int fd = Tiff().Fileno(tiff);
    const uint64_t at = Tiff().CurrentDirOffset(tiff);
    const bool big = Tiff().IsBigTIFF(tiff) != 0;
    const bool msb = Tiff().IsBigEndian(tiff) != 0;
    // Assembles an unsigned number in the file's byte order, whatever the host's: the bytes 01 06
    // in a big-endian file and 06 01 in a little-endian one both give 262.
    const auto number = [msb](const uint8_t* bytes, size_t size) {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value |= uint64_t{bytes[i]} << (8 * (msb ? size - 1 - i : i));
        return value;
    };
    // A classic directory has a 2-byte count and 12-byte entries, a BigTIFF one an 8-byte count
    // and 20-byte entries.
    const size_t countBytes = big ? 8 : 2;
    const size_t entryBytes = big ? 20 : 12;
    uint8_t head[8];
    if (fd < 0 || ReadAt(fd, at, head, countBytes) != countBytes) return std::nullopt;
    // The count is the file's own claim, so it is capped before it sizes the buffer: at most 4096
    // * 20 = 81920 bytes.
    std::vector<uint8_t> entries(std::min(number(head, countBytes), MaxDirectoryEntries) * entryBytes);
    // The division drops an entry cut off by the end of the file: 30 bytes of 12-byte entries
    // count as 2.
    const size_t got = ReadAt(fd, at + countBytes, entries.data(), entries.size()) / entryBytes;
    for (size_t k = 0; k < got; ++k) {
        const uint8_t* entry = entries.data() + k * entryBytes;
        if (number(entry, 2) != TIFFTAG_PHOTOMETRIC) continue;
        // Tag and type take 2 bytes each and the value count 4, or 8 in BigTIFF. A single value of
        // the types below fits in the entry itself, so there is no offset to follow.
        const uint8_t* value = entry + (big ? 12 : 8);
        switch (number(entry + 2, 2)) {
        case TIFF_BYTE: return value[0];
        case TIFF_SHORT: return static_cast<uint16_t>(number(value, 2));
        // Narrowing without the check would turn 65539 into 3, which is PHOTOMETRIC_PALETTE, and
        // report a colour map that was never there.
        case TIFF_LONG: return number(value, 4) <= UINT16_MAX ? std::optional<uint16_t>(number(value, 4)) : std::nullopt;
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string ColourMapDamage(const std::string& cause) {
    return "its colour map is missing or damaged" + (cause.empty() ? "" : " (libtiff: " + cause + ")");
}

TiffLayout ReadTiffLayout(TIFF* tiff) {
    TiffLayout layout;
    uint16_t format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    Tiff().GetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.Width);
    Tiff().GetField(tiff, TIFFTAG_IMAGELENGTH, &layout.Height);
    Tiff().GetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.BitsPerSample);
    Tiff().GetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.SamplesPerPixel);
    Tiff().GetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    Tiff().GetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    layout.Planar = planar == PLANARCONFIG_SEPARATE && layout.SamplesPerPixel > 1;
    ReadResolution(tiff, layout);
    // This tag has no default to fall back on, so its absence ends the reading here; the size and
    // resolution read above stay in the layout.
    if (Tiff().GetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.Photometric) != 1) {
        layout.KindName = "unknown";
        layout.Refusal = "the page does not say how its samples make colours (no PhotometricInterpretation)";
        return layout;
    }
    Classify(tiff, layout);
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    // Needs the ColourSamples that Classify set, since extra samples are those beyond the colours.
    // Only the first extra sample can be alpha; the array belongs to libtiff and is not freed
    // here.
    if (layout.Refusal.empty() && layout.SamplesPerPixel > layout.ColourSamples &&
        Tiff().GetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) == 1 && extraCount > 0) {
        layout.Alpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
    }
    if (!layout.Refusal.empty()) return layout;
    if (format == SAMPLEFORMAT_IEEEFP) layout.Refusal = "floating-point samples are not taken";
    else if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) layout.Refusal = "signed samples are not taken";
    else if (layout.SamplesPerPixel > MaxSamples) {
        layout.Refusal = std::to_string(layout.SamplesPerPixel) + " samples a pixel are not taken (at most " +
                         std::to_string(MaxSamples) + ")";
    } else if (layout.Width == 0 || layout.Height == 0) layout.Refusal = "the page is empty";
    else if (layout.Width > MaxDimension || layout.Height > MaxDimension) {
        layout.Refusal = "the page is " + std::to_string(layout.Width) + " x " + std::to_string(layout.Height) +
                         ", larger than pcx reads (" + std::to_string(MaxDimension) + " a side)";
    }
    return layout;
}

} // namespace

std::optional<TiffLayout> ReadTiffPage(TiffHandle& handle, int32_t index) {
    if (!handle.SelectPage(index)) {
        // libtiff reads no palette page of fewer than 8 bits without its
        // colour map, not even to show it in greys.
        if (handle.Message().find("missing required \"Colormap\"") == std::string::npos) return std::nullopt;
        // The directory was not read, so size and sample counts keep their initial values; a
        // caller must look at Refusal before using them.
        TiffLayout layout;
        layout.Photometric = PHOTOMETRIC_PALETTE;
        layout.Kind = TiffKind::Palette;
        layout.KindName = "palette";
        layout.Damage = ColourMapDamage(handle.Damage().empty() ? handle.Message() : handle.Damage());
        layout.Refusal = layout.Damage + ", without which libtiff reads no page of fewer than 8 bits";
        return layout;
    }
    TIFF* tiff = handle.Get();
    TiffLayout layout = ReadTiffLayout(tiff);
    // These are the two kinds libtiff substitutes for such a palette page, so other pages are
    // spared the second read of the directory.
    const bool repaired = layout.Photometric == PHOTOMETRIC_MINISBLACK || layout.Photometric == PHOTOMETRIC_RGB;
    // An unreadable directory gives nullopt, which equals no value, so it is not reported as a
    // lost colour map. The page keeps the grey or RGB layout libtiff gave it, with Damage to tell
    // of the change.
    if (repaired && StoredPhotometric(tiff) == PHOTOMETRIC_PALETTE) {
        layout.Damage = ColourMapDamage(handle.Damage());
    } else if (!handle.Damage().empty()) {
        layout.Damage = "its tags are damaged (libtiff: " + handle.Damage() + ")";
    }
    return layout;
}

std::vector<TiffLayout> DescribeTiffPages(const std::filesystem::path& path) {
    TiffHandle handle(path, "r");
    RequireReadable(path, handle);
    std::vector<TiffLayout> pages;
    // Counted before the first page is selected, while the handle holds no page's reports.
    const int32_t count = CountTiffPages(path, handle);
    for (int32_t page = 0; page < count; ++page) {
        std::optional<TiffLayout> layout = ReadTiffPage(handle, page);
        // One page that libtiff cannot read fails the whole listing, whereas a refused page is
        // listed with its reason.
        if (!layout) FailInput(PrintableName(path) + ": not a valid TIFF file: " + handle.Message());
        pages.push_back(std::move(*layout));
    }
    return pages;
}

int32_t CountTiffPages(const std::filesystem::path& path, const TiffHandle& handle) {
    // Failed() covers every error since the reports were last cleared, not just those of this
    // call, so an error left from a page read earlier would be blamed on the chain.
    const auto count = static_cast<int32_t>(Tiff().NumberOfDirectories(handle.Get()));
    // A chain of pages that breaks off is a damaged file, not a shorter one.
    if (handle.Failed()) FailInput(PrintableName(path) + ": not a valid TIFF file: " + handle.Message());
    return count;
}
