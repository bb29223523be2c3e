// How many whole rows a page's own coded bytes yield, found by walking their
// run-length tokens without expanding them. The walk finds count bytes a
// block at a time with the decoder's own masks (block_masks.h), so it costs
// a small part of a decode.
#ifndef PCXFILTER_FORMAT_CODED_ROWS_H
#define PCXFILTER_FORMAT_CODED_ROWS_H

#include <cstdint>

#include "format/cpu_level.h"
#include "format/dcx_directory.h"
#include "format/pcx_header.h"

// Whole tokens walked: the bytes they decode to and the coded bytes they take.
struct TokenWalk {
    uint64_t Produced;
    uint64_t Used;
};

// Walks the tokens of data[0, size) until they have produced at least
// `wanted` bytes or the data ends. A count byte whose value lies past the
// data is not used, as the decoder drops such a run. Every level answers the
// same to the byte.
using TokenWalker = TokenWalk (*)(const uint8_t* data, uint64_t size, uint64_t wanted);
TokenWalk WalkTokens(const uint8_t* data, uint64_t size, uint64_t wanted);
TokenWalk WalkTokensSse2(const uint8_t* data, uint64_t size, uint64_t wanted);
TokenWalk WalkTokensAvx2(const uint8_t* data, uint64_t size, uint64_t wanted);

// The walker of `level`; the portable one where the build has none there.
TokenWalker TokenWalkerOfLevel(KernelLevel level);

// Where a 256-colour page's TrailingPalette is looked for: TrailingPaletteSize
// bytes before the page's end, when that leaves the header whole; else -1,
// and the page has none.
int64_t TrailingPaletteOffset(const PageLocation& page);

// Whether a read of TrailingPaletteSize bytes there, which brought `got`,
// found the palette: its marker and every colour.
inline bool IsTrailingPalette(const uint8_t* bytes, int32_t got) {
    return got == static_cast<int32_t>(TrailingPaletteSize) && bytes[0] == TrailingPaletteMarker;
}

// The page's own coded bytes, [Start, Limit): from the end of its header to
// its end, or, on a 256-colour page whose palette is there, to the palette.
struct CodedRange {
    uint64_t Start;
    uint64_t Limit;
};
CodedRange CodedRangeOf(const PcxHeader& header, const PageLocation& page, bool paletteFound);

// A count of the rows in a page's coded bytes, fed piece by piece.
struct RowCount {
    TokenWalker Walk;   // null for a page stored uncompressed
    uint64_t RowBytes;  // DecodedRowBytes: every plane line of one row
    uint64_t Wanted;    // the decoded bytes of every row
    uint64_t Enough;    // Wanted less the padding of the last plane line, which may be left out
    uint64_t Produced;  // decoded so far
    uint64_t Used;      // coded bytes taken so far
    int32_t Height;
};
RowCount StartRowCount(const PcxHeader& header, KernelLevel level);

// Takes the next piece of the coded bytes; returns how many of them it used.
// Short of the whole image, that is all of them, or one fewer when the piece
// ends in a count byte: hand that byte again at the start of the next piece.
uint64_t CountRows(RowCount* count, const uint8_t* piece, uint64_t size);

// The data holds the whole image: every row, the last plane line perhaps
// without its padding.
inline bool RowsComplete(const RowCount& count) { return count.Produced >= count.Enough; }

// Rows the data yields in full: all of them once RowsComplete.
int32_t WholeRows(const RowCount& count);

#endif
