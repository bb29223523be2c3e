#include "format/coded_rows.h"

#include <algorithm>
#include <bit>

#include "format/block_masks.h"
#include "format/color_class.h"
#include "format/run_length.h"

namespace {

// The decoded bytes of one block of whole tokens: its literals and the
// copies of every count byte in it (whose value may be the next block's
// first byte).
template <class Masks>
PCX_SHARED_BY_LEVELS uint64_t BlockProduct(const uint8_t* block, uint64_t counts, uint64_t valueFirst) {
    const uint64_t values = (counts << 1) | valueFirst;
    const uint64_t literals = MaskBlockBytes - std::popcount(counts) - std::popcount(values);
    return literals + (counts != 0 ? Masks::CountSum(block, counts) : 0);
}

template <class Masks>
PCX_SHARED_BY_LEVELS TokenWalk Walk(const uint8_t* data, uint64_t size, uint64_t wanted) {
    uint64_t produced = 0;
    uint64_t at = 0;
    uint64_t valueFirst = 0;
    // Whole blocks while the image cannot end inside them.
    while (size - at >= MaskBlockBytes) {
        const uint8_t* block = data + at;
        const uint64_t counts = CountBytesOfBlock(Masks::HighBytes(block), valueFirst);
        const uint64_t made = BlockProduct<Masks>(block, counts, valueFirst);
        if (made >= wanted - produced) break;
        produced += made;
        valueFirst = counts >> 63;
        at += MaskBlockBytes;
    }
    // Go on from a token's start: a count byte that ended the last block is
    // taken again with its value.
    if (valueFirst != 0) {
        --at;
        produced -= data[at] & RunCountMask;
    }
    while (at < size && produced < wanted) {
        const uint8_t b = data[at];
        if (b < RunPairFlag) {
            ++produced;
            ++at;
        } else if (size - at >= 2) {
            produced += b & RunCountMask;
            at += 2;
        } else {
            break;
        }
    }
    return TokenWalk{produced, at};
}

} // namespace

TokenWalk WalkTokens(const uint8_t* data, uint64_t size, uint64_t wanted) {
    return Walk<WordMasks>(data, size, wanted);
}

#if PCX_KERNELS_SSE2
PCX_TARGET_SSE2 TokenWalk WalkTokensSse2(const uint8_t* data, uint64_t size, uint64_t wanted) {
    return Walk<Sse2Masks>(data, size, wanted);
}
#endif

#if PCX_KERNELS_AVX2
// Count bytes found 32 at a time, their sums as SSE2 has them, and the
// CPU's own population count in place of a call.
struct Avx2WalkMasks {
    PCX_TARGET_AVX2 static uint64_t HighBytes(const uint8_t* p) { return Avx2Masks::HighBytes(p); }
    PCX_TARGET_AVX2 static uint64_t CountSum(const uint8_t* p, uint64_t mask) { return Sse2Masks::CountSum(p, mask); }
};

PCX_TARGET_AVX2 TokenWalk WalkTokensAvx2(const uint8_t* data, uint64_t size, uint64_t wanted) {
    return Walk<Avx2WalkMasks>(data, size, wanted);
}
#endif

TokenWalker TokenWalkerOfLevel(KernelLevel level) {
    switch (level) {
    case KernelLevel::Scalar: return WalkTokens;
#if PCX_KERNELS_SSE2
    case KernelLevel::Sse2: return WalkTokensSse2;
#endif
#if PCX_KERNELS_SSSE3
    case KernelLevel::Ssse3: return WalkTokensSse2; // no shuffles to gain
#endif
#if PCX_KERNELS_AVX2
    case KernelLevel::Avx2: return WalkTokensAvx2;
#endif
    default: return WalkTokens;
    }
}

int64_t TrailingPaletteOffset(const PageLocation& page) {
    const int64_t at = int64_t{page.EndOffset} - TrailingPaletteSize;
    return at >= int64_t{page.StartOffset} + PcxHeaderSize ? at : -1;
}

CodedRange CodedRangeOf(const PageLocation& page) {
    const uint64_t start = uint64_t{page.StartOffset} + PcxHeaderSize;
    return CodedRange{start, std::max<uint64_t>(page.EndOffset, start)};
}

RowCount StartRowCount(const PcxHeader& header, KernelLevel level) {
    RowCount count{};
    count.Walk = header.Encoding == PcxEncodingNone ? nullptr : TokenWalkerOfLevel(level);
    count.Height = std::max(PcxHeight(header), 0);
    count.RowBytes = static_cast<uint64_t>(std::max<int64_t>(DecodedRowBytes(header), 0));
    count.Wanted = count.RowBytes * static_cast<uint64_t>(count.Height);
    // The bytes that hold pixels of the last plane line; the rest pads it.
    const int64_t pixelBytes = (int64_t{std::max(PcxWidth(header), 0)} * std::max<int32_t>(header.BitsPerPlane, 0) + 7) / 8;
    const int64_t padding = std::clamp<int64_t>(int64_t{header.BytesPerPlaneLine} - pixelBytes, 0,
                                                static_cast<int64_t>(count.Wanted));
    count.Enough = count.Wanted - static_cast<uint64_t>(padding);
    count.Mark = UINT64_MAX;
    return count;
}

RowCount StartPageRowCount(const PcxHeader& header, KernelLevel level, const PageLocation& page) {
    RowCount count = StartRowCount(header, level);
    const int64_t block = TrailingPaletteOffset(page);
    if (block >= 0 && HasTrailingPalette(PixelProduct(header))) {
        count.Mark = static_cast<uint64_t>(block) - CodedRangeOf(page).Start;
    }
    return count;
}

namespace {

// Walks the piece until `target` bytes are produced in all; the coded bytes it used.
uint64_t CountTo(RowCount* count, uint64_t target, const uint8_t* piece, uint64_t size) {
    const uint64_t wanted = target - std::min(count->Produced, target);
    TokenWalk walk;
    if (count->Walk == nullptr) {
        walk.Used = walk.Produced = std::min(size, wanted);
    } else {
        walk = count->Walk(piece, size, wanted);
    }
    count->Produced += walk.Produced;
    count->Used += walk.Used;
    return walk.Used;
}

uint64_t CountPiece(RowCount* count, const uint8_t* piece, uint64_t size) {
    uint64_t used = 0;
    // First to the end of the last line's pixels, where a writer may stop.
    if (!RowsComplete(*count)) {
        used = CountTo(count, count->Enough, piece, size);
        if (!RowsComplete(*count)) return used;
        count->EnoughUsed = count->Used;
    }
    return used + CountTo(count, count->Wanted, piece + used, size - used);
}

} // namespace

uint64_t CountRows(RowCount* count, const uint8_t* piece, uint64_t size) {
    // The piece runs to the mark or past it: split there. Short of the image
    // the count has used every byte before the piece, or all but a count
    // byte, which comes again at its start.
    const uint64_t toMark = count->Mark - std::min(count->Mark, count->Used);
    if (count->Marked || toMark > size) return CountPiece(count, piece, size);
    const uint64_t used = CountPiece(count, piece, toMark);
    count->Marked = true;
    count->ProducedAtMark = count->Produced;
    count->UsedAtMark = count->Used;
    return used + CountPiece(count, piece + used, size - used);
}

int32_t WholeRows(const RowCount& count) {
    if (RowsComplete(count)) return count.Height;
    return count.RowBytes == 0 ? 0 : static_cast<int32_t>(count.Produced / count.RowBytes);
}

RowCount CountAtMark(const RowCount& count) {
    RowCount at = count;
    if (count.Marked) {
        at.Produced = count.ProducedAtMark;
        at.Used = count.UsedAtMark;
    }
    return at;
}

RowsEnd RowsEndOf(const RowCount& count, const CodedRange& range) {
    const uint64_t full = range.Start + count.Used;
    return RowsEnd{full, RowsComplete(count) ? range.Start + count.EnoughUsed : full};
}

TrailingPaletteVerdict JudgeTrailingPalette(const PageLocation& page, const RowCount& count, const CodedRange& range,
                                            bool blockFound, int32_t atFull, int32_t atEnough) {
    const uint64_t end = range.Limit;
    const RowsEnd rows = RowsEndOf(count, range);
    const int64_t offset = TrailingPaletteOffset(page);
    const bool marked = blockFound && offset >= 0;
    const auto block = static_cast<uint64_t>(offset);
    const TrailingPaletteVerdict whole{TrailingPaletteFit::Whole, block, TrailingPaletteSize - 1};
    // Rows that run to the page's end: short of it, and without room for a
    // block unless its marker is there.
    if (!RowsComplete(count)) return marked ? whole : TrailingPaletteVerdict{TrailingPaletteFit::Absent, end, 0};
    if (marked && rows.Enough <= block) return whole;
    // Without room for the whole block: a marker there starts one cut short.
    const auto cutAt = [&](uint64_t at, int32_t byte) {
        return byte == TrailingPaletteMarker && end - at < TrailingPaletteSize;
    };
    if (cutAt(rows.Full, atFull)) return {TrailingPaletteFit::CutShort, rows.Full, end - rows.Full - 1};
    if (rows.Enough < rows.Full && cutAt(rows.Enough, atEnough)) {
        return {TrailingPaletteFit::CutShort, rows.Enough, end - rows.Enough - 1};
    }
    // Rows that took in the block's marker and end before bytes that are no
    // block: made of its colours after data cut short.
    if (marked && rows.Full < end) return whole;
    const bool room = offset >= 0 && rows.Full <= block;
    return {TrailingPaletteFit::Absent, room ? block : rows.Full, end - rows.Full};
}

RowCount PageRowsOf(const RowCount& count, const TrailingPaletteVerdict& palette) {
    return palette.Fit == TrailingPaletteFit::Whole ? CountAtMark(count) : count;
}
