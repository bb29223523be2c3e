// The sizes one save works with, computed once from the bitmap the host
// prepared, before anything is allocated, and the kernels it runs.
#ifndef PCXFILTER_WRITE_SAVE_LAYOUT_H
#define PCXFILTER_WRITE_SAVE_LAYOUT_H

#include <cstdint>

#include "filter/filter.h"
#include "write/plane_split.h"
#include "write/rle_encode.h"

struct SaveLayout {
    int32_t Width;             // pixels per row
    int32_t Planes;            // plane lines per row: 3 at 24 bits, else 1
    uint32_t PlaneLineBytes;   // bytes of each plane line before coding, even
    uint32_t LineBytes;        // bytes the host's line buffer holds (its BytesPerLine, at least 0)
    uint32_t CodingBytes;      // room for the longest coded plane line
    uint32_t PlaneBufferBytes; // 24 bits: room for one plane line; at 1, 4 and 8 bits room to
                               // pad a host line shorter than a plane line; 0 when not needed
    RleLineCoder CodeLine;     // the coder and the 24-bit split at the best kernel level of this CPU
    PlaneSplitter SplitPlane;
};

// Fills *layout for saving `prepared` at `depth` (1, 4, 8 or 24). Returns 1,
// or StatusNoMemory for a width no buffer can be sized for: negative, or so
// large that a buffer size overflows 32 bits.
int32_t PlanSaveLayout(const BitmapDesc* prepared, int32_t depth, SaveLayout* layout);

#endif
