// The depth and palette size a page loads at, chosen by planes times bits
// per plane alone.
#ifndef PCXFILTER_FORMAT_COLOR_CLASS_H
#define PCXFILTER_FORMAT_COLOR_CLASS_H

#include <cstdint>

struct ColorClass {
    int32_t BitsPerPixel; // 1, 4, 8 or 24
    int32_t Colors;       // 2, 16, 256, or 0 for 24 bits
};

ColorClass SelectColorClass(int32_t product);

// Pages of 256 colours end with a TrailingPalette.
inline bool HasTrailingPalette(int32_t product) { return SelectColorClass(product).Colors == 256; }

#endif
