#include "read/load_palette.h"

#include <cstdint>

#include "filter/kernel.h"
#include "format/coded_rows.h"
#include "read/page_reader.h"

namespace {

void FixedEightColors(PaletteEntry table[]) {
    for (int i = 0; i < 8; ++i) {
        table[i] = PaletteEntry{static_cast<uint8_t>(i & 1 ? 255 : 0), static_cast<uint8_t>(i & 2 ? 255 : 0),
                                static_cast<uint8_t>(i & 4 ? 255 : 0), 0};
    }
}

void GreyRamp(PaletteEntry table[]) {
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        table[i] = PaletteEntry{v, v, v, 0};
    }
}

// Some writers store a monochrome map as 0 and 1, or not at all.
uint8_t FullIntensity(uint8_t component) { return component == 1 ? 255 : component; }

void TwoColors(const uint8_t* map, PaletteEntry table[]) {
    if (map[0] == map[3] && map[1] == map[4] && map[2] == map[5]) {
        table[0] = PaletteEntry{0, 0, 0, 0};
        table[1] = PaletteEntry{255, 255, 255, 0};
        return;
    }
    for (int i = 0; i < 2; ++i) {
        const uint8_t* rgb = map + 3 * i;
        table[i] = PaletteEntry{FullIntensity(rgb[2]), FullIntensity(rgb[1]), FullIntensity(rgb[0]), 0};
    }
}

// The block ends the page; a block that is not there gives the grey ramp. A
// page too short to hold one after its header has none, rather than one read
// from before the page (or from before the file, which no seek can reach).
// Both seeks must land: a palette read elsewhere, or rows decoded from
// anywhere but the first coded byte, would be another page's.
int32_t TrailingColors(int32_t file, const PageLocation& location, PaletteEntry table[]) {
    const int64_t at = TrailingPaletteOffset(location);
    bool found = false;
    if (at >= 0) {
        if (BeyondKernelReach(static_cast<uint64_t>(at)) ||
            HostSeekFile(file, static_cast<int32_t>(at), HostSeekStart) != at) {
            return StatusSeekFailed;
        }
        uint8_t block[TrailingPaletteSize];
        const int32_t got = ReadFully(file, block, TrailingPaletteSize);
        if (got < 0) return StatusReadFailed;
        found = IsTrailingPalette(block, got);
        if (found) {
            for (int i = 0; i < 256; ++i) table[i] = EntryFromTriple(block + 1 + 3 * i);
        }
    }
    if (!found) GreyRamp(table);
    // The block lies after the header, so the coded data is within reach too.
    const int64_t coded = int64_t{location.StartOffset} + PcxHeaderSize;
    if (HostSeekFile(file, static_cast<int32_t>(coded), HostSeekStart) != coded) return StatusSeekFailed;
    return StatusSuccess;
}

} // namespace

int32_t BuildLoadPalette(ColorClass colorClass, int32_t product, const PcxHeader& header, int32_t file,
                         const PageLocation& location, PaletteEntry table[256]) {
    switch (colorClass.Colors) {
    case 256: return TrailingColors(file, location, table);
    case 16:
        if (product == 3 && header.Version == PcxFixedPaletteVersion) {
            FixedEightColors(table);
        } else {
            for (int i = 0; i < 16; ++i) table[i] = EntryFromTriple(header.ColorMap + 3 * i);
        }
        return StatusSuccess;
    case 2: TwoColors(header.ColorMap, table); return StatusSuccess;
    default: return StatusSuccess;
    }
}
