// Everything the loader sizes or chooses once per page: the plane lines it
// decodes per image line, its buffers, the decoder and the routine that
// builds each row, at the best kernel level of this CPU.
#ifndef PCXFILTER_READ_LOAD_LAYOUT_H
#define PCXFILTER_READ_LOAD_LAYOUT_H

#include <cstdint>

#include "format/pcx_header.h"
#include "read/plane_merge.h"
#include "read/rle_decode.h"

struct LoadLayout {
    int32_t PlaneLines;       // plane lines decoded per image line
    uint32_t PlaneBytes;      // bytes of each, 0 when the header's count is 0 or less
    bool Planar;              // more than one plane: decoded into the plane buffer, then merged
    uint64_t PlaneBufferSize; // 0 unless Planar; room for every plane the merge reads
    uint64_t RowBufferSize;   // the merged-line buffer, or the single line buffer
    PlaneLineReader ReadLine; // run-length decoder, or plain copy for uncompressed pages
    RowBuilder BuildRow;      // null when the single decoded line is the row
};

// `bytesPerLine` is the bitmap's row length, which every row handed to the
// host must cover. Sizes are exact 64-bit values; callers refuse any that
// does not fit an allocation.
LoadLayout PlanLoadLayout(const PcxHeader& header, int32_t bytesPerLine);

#endif
