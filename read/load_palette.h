// The palette a page loads with, from its header's colour map, the palette
// block at the end of the page, or a fixed rule.
#ifndef PCXFILTER_READ_LOAD_PALETTE_H
#define PCXFILTER_READ_LOAD_PALETTE_H

#include <cstdint>

#include "filter/filter.h"
#include "format/color_class.h"
#include "format/dcx_directory.h"
#include "format/pcx_header.h"

// Fills `table` (256 entries, zero on entry) for the class. Only the
// 256-colour class touches the file: it reads the block that ends the page
// and leaves the file at the first coded byte. Returns 1, StatusSeekFailed
// when a seek to the block or back to the coded bytes misses, or
// StatusReadFailed when the block's read fails.
int32_t BuildLoadPalette(ColorClass colorClass, int32_t product, const PcxHeader& header, int32_t file,
                         const PageLocation& location, PaletteEntry table[256]);

#endif
