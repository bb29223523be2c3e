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
// its end. A 256-colour page's rows are counted over all of them, so that a
// byte 12 that happens to lie where a palette would start, but inside the
// rows, is taken for what it is (see JudgeTrailingPalette).
struct CodedRange {
    uint64_t Start;
    uint64_t Limit;
};
CodedRange CodedRangeOf(const PageLocation& page);

// A count of the rows in a page's coded bytes, fed piece by piece.
struct RowCount {
    TokenWalker Walk;   // null for a page stored uncompressed
    uint64_t RowBytes;  // DecodedRowBytes: every plane line of one row
    uint64_t Wanted;    // the decoded bytes of every row
    uint64_t Enough;    // Wanted less the padding of the last plane line, which may be left out
    uint64_t Produced;  // decoded so far
    uint64_t Used;      // coded bytes taken so far
    uint64_t EnoughUsed; // coded bytes that made the first Enough, once RowsComplete
    int32_t Height;
    // The count keeps what it had produced and used after the first Mark
    // coded bytes (none at UINT64_MAX), once the bytes reach that far.
    uint64_t Mark;
    bool Marked;
    uint64_t ProducedAtMark;
    uint64_t UsedAtMark;
};
RowCount StartRowCount(const PcxHeader& header, KernelLevel level);

// The count of a page's rows over CodedRangeOf(page). On a 256-colour page
// it is marked where the palette block would start (TrailingPaletteOffset):
// the rows there (CountAtMark) are the page's own where the block is
// genuine, even when the data before it is cut short.
RowCount StartPageRowCount(const PcxHeader& header, KernelLevel level, const PageLocation& page);

// Takes the next piece of the coded bytes; returns how many of them it used.
// Short of the whole image, that is all of them, or one fewer when the piece
// ends in a count byte: hand that byte again at the start of the next piece.
uint64_t CountRows(RowCount* count, const uint8_t* piece, uint64_t size);

// The data holds the whole image: every row, the last plane line perhaps
// without its padding.
inline bool RowsComplete(const RowCount& count) { return count.Produced >= count.Enough; }

// Every row's bytes walked, the last line's padding included: nothing
// more to count.
inline bool CountOver(const RowCount& count) { return count.Produced >= count.Wanted; }

// Rows the data yields in full: all of them once RowsComplete.
int32_t WholeRows(const RowCount& count);

// The count as it stood at its Mark once the bytes reached it; else as it is.
RowCount CountAtMark(const RowCount& count);

// Where the coded rows of a count over `range` end: past the bytes that
// hold every row (Full), and past those that hold them less the last line's
// padding (Enough), which some writers leave out. Where the data holds fewer
// rows, both are where the count ended.
struct RowsEnd {
    uint64_t Full;
    uint64_t Enough;
};
RowsEnd RowsEndOf(const RowCount& count, const CodedRange& range);

// What follows the coded rows of a 256-colour page.
enum class TrailingPaletteFit : int32_t {
    NotUsed = 0, // the page takes its colours from elsewhere
    Whole,       // the block ends the page, its marker at or after the rows' end or after data cut short
    Absent,      // no block: nothing follows the rows, or bytes that are none; the page shows in greys
    CutShort,    // the marker follows the rows, with fewer than 768 bytes of colours after it: damage
};

struct TrailingPaletteVerdict {
    TrailingPaletteFit Fit;
    // Whole, CutShort: the marker's offset. Absent: where the marker was
    // looked for: at TrailingPaletteOffset where the rows leave room for the
    // block, else where they end (the page's end when they run to it).
    uint64_t At;
    uint64_t After; // CutShort: the colour bytes after the marker. Absent: the page's bytes after the rows
};

// Judges the trailing palette of a 256-colour page from the count of its
// rows over CodedRangeOf(page) (StartPageRowCount's), whether the read at
// TrailingPaletteOffset found the block's marker (IsTrailingPalette), and
// the bytes at RowsEndOf's two offsets (-1 for an offset at the page's end).
// The block found at its place is the palette where the rows end at or
// before it, and where they fall short of the page: its colour bytes were
// then counted as rows. Where the rows end only past its marker, that 12 is
// one of theirs if they end at the page's end or right before a block cut
// short; otherwise the data was cut short before a genuine block. A marker
// right after the rows (after Full, or after Enough where the padding was
// left out) without room for 768 bytes after it is a block cut short. Any
// other bytes after the rows, and rows that run to the page's end, leave
// the page without one. PageRowsOf gives the rows the page holds, and its
// verdict follows from both: DataFault.
TrailingPaletteVerdict JudgeTrailingPalette(const PageLocation& page, const RowCount& count, const CodedRange& range,
                                            bool blockFound, int32_t atFull, int32_t atEnough);

// The page's own rows once its palette is judged: those before a whole
// block (CountAtMark), else the count over all its bytes.
RowCount PageRowsOf(const RowCount& count, const TrailingPaletteVerdict& palette);

#endif
