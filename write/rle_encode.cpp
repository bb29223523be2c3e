#include "write/rle_encode.h"

#include <bit>
#include <cstring>

#include "filter/kernel.h"
#include "filter/line_kernels.h"
#include "format/block_masks.h"
#include "format/run_length.h"

namespace {


// The line is taken 64 bytes at a time: a mask with bit k set where byte k
// is the last of its run, found without a branch per byte, then one step
// per run rather than per byte.
constexpr uint32_t Block = MaskBlockBytes;

// Where the coder stands in a line: the output so far, the first byte of the
// run under way and the first literal not yet copied. Kept in locals of the
// caller, so that byte stores to the output do not make the compiler reload
// them.
struct CoderState {
    uint32_t out;
    uint32_t runStart;
    uint32_t literalStart;
};

// Copies the literals waiting before `end` as they are. Usually one 16-byte
// piece that may store past the bytes kept, to be overwritten by what
// follows; such pieces are used only while 16 line bytes are left, and coded
// bytes never run ahead of twice the line bytes taken, so they stay inside
// the line and the worst-case room.
[[gnu::always_inline]] inline void CopyLiterals(const uint8_t* line, uint32_t length, uint8_t* coded, uint32_t end,
                                                CoderState& s) {
    const uint32_t count = end - s.literalStart;
    if (count <= 16 && length - s.literalStart >= 16) [[likely]] {
        std::memcpy(coded + s.out, line + s.literalStart, 16);
    } else {
        std::memmove(coded + s.out, line + s.literalStart, count);
    }
    s.out += count;
    s.literalStart = end;
}

// Block `base` with `ends`, its bytes that end a run, and `pairOnly`, its
// bytes of 0xC0 or more. A run of one byte below 0xC0 is coded as itself, so
// stretches of such literals wait to be copied in bulk; only the runs that
// become pairs take a step each.
[[gnu::always_inline]] inline void CodeBlock(const uint8_t* line, uint32_t length, uint8_t* coded, uint32_t base,
                                             uint64_t ends, uint64_t pairOnly, CoderState& s) {
    // A literal ends a run that its predecessor ended just before.
    const uint64_t previousEnded = (ends << 1) | (s.runStart == base ? 1 : 0);
    uint64_t pairEnds = ends & ~(previousEnded & ~pairOnly);
    // Without a branch: the block's first run may have begun before it.
    const uint32_t backToRunStart = base + 1 - s.runStart;
    while (pairEnds != 0) {
        const auto k = static_cast<uint32_t>(std::countr_zero(pairEnds));
        const uint64_t endsBefore = ends & (pairEnds ^ (pairEnds - 1)) >> 1;
        pairEnds &= pairEnds - 1;
        const uint32_t afterPreviousEnd = base + Block - static_cast<uint32_t>(std::countl_zero(endsBefore | 1));
        const uint32_t first = afterPreviousEnd - (backToRunStart & (0u - uint32_t{endsBefore == 0}));
        CopyLiterals(line, length, coded, first, s);

        const uint8_t value = line[base + k];
        uint32_t run = base + k + 1 - first;
        for (; run > RunLongest; run -= RunLongest) {
            coded[s.out] = RunPairFlag | RunLongest;
            coded[s.out + 1] = value;
            s.out += 2;
        }
        // Here a literal is only the single remainder of a long run. The
        // value byte is stored either way and, after a literal, overwritten.
        const uint32_t literal = run == 1 && value < RunPairFlag;
        coded[s.out] = literal ? value : static_cast<uint8_t>(RunPairFlag | run);
        coded[s.out + 1] = value;
        s.out += 2 - literal;
        s.literalStart = base + k + 1;
    }
    if (ends != 0) s.runStart = base + Block - static_cast<uint32_t>(std::countl_zero(ends));
}

// `Masks` finds the run ends and high bytes of a block (format/block_masks.h).
template <class Masks>
PCX_SHARED_BY_LEVELS uint32_t CodeLine(const uint8_t* line, uint32_t length, uint8_t* coded) {
    if (length == 0) return 0;
    CoderState s{0, 0, 0};
    uint32_t base = 0;
    // Every block but the last has a successor byte to compare with.
    for (; length - base > Block; base += Block) {
        CodeBlock(line, length, coded, base, Masks::UnlikeNext(line + base), Masks::HighBytes(line + base), s);
    }
    // The last 1 to 64 bytes, padded so that its final byte ends a run.
    uint8_t tail[Block + 1] = {};
    const uint32_t left = length - base;
    std::memcpy(tail, line + base, left);
    tail[left] = static_cast<uint8_t>(~tail[left - 1]);
    const uint64_t kept = left == Block ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    CodeBlock(line, length, coded, base, Masks::UnlikeNext(tail) & kept, Masks::HighBytes(tail) & kept, s);
    CopyLiterals(line, length, coded, length, s);
    return s.out;
}

} // namespace

uint32_t RleCodeLine(const uint8_t* line, uint32_t length, uint8_t* coded) {
    return CodeLine<WordMasks>(line, length, coded);
}

#if PCX_KERNELS_SSE2
PCX_TARGET_SSE2 uint32_t RleCodeLineSse2(const uint8_t* line, uint32_t length, uint8_t* coded) {
    return CodeLine<Sse2Masks>(line, length, coded);
}
#endif

int32_t RleEncodeLine(int32_t file, const uint8_t* line, uint32_t length, uint8_t* coded, RleLineCoder code) {
    const uint32_t count = code(line, length, coded);
    if (count == 0) return StatusSuccess;
    const int32_t written = HostWriteFile(file, coded, count);
    return written >= 0 && static_cast<uint32_t>(written) == count ? StatusSuccess : StatusWriteFailed;
}
