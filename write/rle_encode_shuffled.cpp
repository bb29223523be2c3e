// The coder of a plane line by byte shuffles: 16 line bytes at a time, every
// byte's place in its run is found at once and its coded bytes gathered with
// table-driven shuffles, with no step per run. Long runs, rare in
// photographs, take a loop of their own.
#include "write/rle_encode.h"

#include <array>
#include <cstring>

#include "format/cpu_level.h"
#include "format/run_length.h"

#if PCX_KERNELS_SSSE3
#include <immintrin.h>

namespace {

constexpr uint32_t Chunk = 16;

// Each line byte offers two coded bytes, its count byte (0xC0 + copies) and
// its value; of four line bytes' eight, a mask says which are kept. The
// shuffle of a mask packs the kept ones to the front.
struct PackShuffles {
    std::array<std::array<uint8_t, 8>, 256> Order;
    std::array<uint8_t, 256> Kept;
};

constexpr PackShuffles MakePackShuffles() {
    PackShuffles table{};
    for (uint32_t mask = 0; mask < 256; ++mask) {
        uint8_t kept = 0;
        for (uint8_t slot = 0; slot < 8; ++slot) {
            if ((mask >> slot) & 1) table.Order[mask][kept++] = slot;
        }
        table.Kept[mask] = kept;
    }
    return table;
}

constexpr PackShuffles Pack = MakePackShuffles();

// A run reaching the 64th copy is cut into pairs of 63 whatever follows, so
// a chunk is coded by shuffles only while the copies already counted
// (`pending`) leave room for 16 more; otherwise the run is measured out.
constexpr uint32_t MostPendingForAChunk = RunLongest - Chunk;

PCX_TARGET_SSSE3 [[gnu::always_inline]] inline void StorePacked(__m128i slots, uint32_t mask, uint8_t* coded, uint32_t& out) {
    const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Pack.Order[mask].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coded + out), _mm_shuffle_epi8(slots, order));
    out += Pack.Kept[mask];
}

// Codes the 16 bytes at `p`, whose 17th byte is read to see whether the last
// one ends its run. `pending` copies of p[0] came before it and are not
// coded yet; on return, those that p[15] leaves for the next chunk. Only the
// bytes before `limit` are coded (the others are padding). Each
// store is 8 bytes at `out`, no more than twice the line bytes before the
// chunk plus twice the four bytes it codes, so all stay in the worst-case
// room.
PCX_TARGET_SSSE3 [[gnu::always_inline]] inline void CodeChunk(const uint8_t* p, uint32_t limit, uint32_t& pending, uint8_t* coded,
                                       uint32_t& out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i likeNext = _mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    const auto like = static_cast<uint32_t>(_mm_movemask_epi8(likeNext));

    // Each run's first byte marks itself with its place + 64 (byte 0 always
    // does); a running maximum then gives every byte the mark of its run's
    // start, and place + 65 - mark is the copies up to it. In wrapping byte
    // arithmetic place + 1 - mark is that count with 0xC0 added: the count
    // byte itself.
    const __m128i places64 = _mm_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79);
    const __m128i places1 = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    __m128i start = _mm_andnot_si128(_mm_slli_si128(likeNext, 1), places64);
    start = _mm_max_epu8(start, _mm_slli_si128(start, 1));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 2));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 4));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 8));
    // The bytes of the first run add the copies that came before the chunk.
    const __m128i firstRun = _mm_cmpeq_epi8(start, _mm_set1_epi8(64));
    const __m128i count = _mm_add_epi8(_mm_sub_epi8(places1, start),
                                       _mm_and_si128(firstRun, _mm_set1_epi8(static_cast<char>(pending))));

    // A byte is coded where its run ends or reaches 63 copies; as a pair
    // unless it is one copy of a byte below 0xC0.
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i ends = _mm_or_si128(_mm_andnot_si128(likeNext, ones), _mm_cmpeq_epi8(count, ones));
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(RunPairFlag))), v);
    const __m128i single = _mm_cmpeq_epi8(count, _mm_set1_epi8(static_cast<char>(RunPairFlag | 1)));
    const __m128i pairs = _mm_andnot_si128(_mm_andnot_si128(high, single), ends);

    // Count byte before value, for bytes 0-7 and 8-15, and likewise which of
    // them are kept.
    const __m128i slotsLow = _mm_unpacklo_epi8(count, v);
    const __m128i slotsHigh = _mm_unpackhi_epi8(count, v);
    const uint64_t slotsKept = (uint64_t{1} << 2 * limit) - 1;
    const auto keepLow =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpacklo_epi8(pairs, ends))) & static_cast<uint32_t>(slotsKept);
    const auto keepHigh =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpackhi_epi8(pairs, ends))) & static_cast<uint32_t>(slotsKept >> 16);
    StorePacked(slotsLow, keepLow & 0xFF, coded, out);
    StorePacked(_mm_srli_si128(slotsLow, 8), keepLow >> 8, coded, out);
    StorePacked(slotsHigh, keepHigh & 0xFF, coded, out);
    StorePacked(_mm_srli_si128(slotsHigh, 8), keepHigh >> 8, coded, out);

    // From the masks alone, so that the next chunk need not wait for the
    // vectors: the copies of p[15] so far, the pending ones too when the
    // whole chunk is one run, none left when p[15] ends its run or makes 63.
    const uint32_t lastRun = 1 + static_cast<uint32_t>(__builtin_clz(~(like << 17) | 1));
    const uint32_t copies = lastRun + ((like & 0x7FFF) == 0x7FFF ? pending : 0);
    pending = (like & 0x8000) != 0 && copies != RunLongest ? copies : 0;
}

// Codes the run of line[at - 1] that goes on from `at` with `pending`
// copies counted before it, up to its end: pairs of 63 and what is left.
// Returns where the run ends.
PCX_TARGET_SSSE3 inline uint32_t CodeLongRun(const uint8_t* line, uint32_t length, uint32_t at, uint32_t pending,
                                            uint8_t* coded, uint32_t& out) {
    const uint8_t value = line[at - 1];
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    uint32_t end = at;
    for (; length - end >= Chunk; end += Chunk) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + end));
        const auto like = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
        if (like != 0xFFFF) {
            end += static_cast<uint32_t>(__builtin_ctz(~like));
            break;
        }
    }
    while (end < length && line[end] == value) ++end;
    uint32_t copies = pending + (end - at);
    for (; copies >= RunLongest; copies -= RunLongest) {
        coded[out++] = RunPairFlag | RunLongest;
        coded[out++] = value;
    }
    if (copies == 1 && value < RunPairFlag) {
        coded[out++] = value;
    } else if (copies > 0) {
        coded[out++] = static_cast<uint8_t>(RunPairFlag | copies);
        coded[out++] = value;
    }
    return end;
}

} // namespace

PCX_TARGET_SSSE3 uint32_t RleCodeLineSsse3(const uint8_t* line, uint32_t length, uint8_t* coded) {
    uint32_t at = 0;
    uint32_t out = 0;
    uint32_t pending = 0;
    while (at < length) {
        if (pending > MostPendingForAChunk) {
            at = CodeLongRun(line, length, at, pending, coded, out);
            pending = 0;
        } else if (length - at > Chunk) {
            CodeChunk(line + at, Chunk, pending, coded, out);
            at += Chunk;
        } else {
            // The last 1 to 16 bytes, padded so that the final one ends its
            // run, coded aside since its stores would reach past the room.
            const uint32_t left = length - at;
            uint8_t tail[Chunk + 1] = {};
            std::memcpy(tail, line + at, left);
            tail[left] = static_cast<uint8_t>(~tail[left - 1]);
            uint8_t tailCoded[2 * Chunk] = {};
            uint32_t tailOut = 0;
            CodeChunk(tail, left, pending, tailCoded, tailOut);
            std::memcpy(coded + out, tailCoded, tailOut);
            out += tailOut;
            break;
        }
    }
    return out;
}
#endif
