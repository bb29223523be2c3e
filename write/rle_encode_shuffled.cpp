// The coder of a plane line by byte shuffles: 16 line bytes at a time (32
// with AVX2), every byte's place in its run is found at once and its coded
// bytes gathered with table-driven shuffles, with no step per run. Long runs,
// rare in photographs, take a loop of their own.
#include "write/rle_encode.h"

#include <array>
#include <cstring>

#include "format/cpu_level.h"
#include "format/run_length.h"

#if PCX_KERNELS_SSSE3
#include <immintrin.h>

namespace {

// Each line byte offers two coded bytes, its count byte (0xC0 + copies) and
// its value, side by side in a vector of slots; of four line bytes' eight
// slots, a mask says which are kept. The shuffle of a mask packs the kept
// ones to the front, taken from the vector's low or high eight slots.
struct PackShuffles {
    std::array<std::array<std::array<uint8_t, 8>, 256>, 2> Order; // [half][mask]
    std::array<uint8_t, 256> Kept;
};

constexpr PackShuffles MakePackShuffles() {
    PackShuffles table{};
    for (uint32_t mask = 0; mask < 256; ++mask) {
        uint8_t kept = 0;
        for (uint8_t slot = 0; slot < 8; ++slot) {
            if ((mask >> slot) & 1) {
                table.Order[0][mask][kept] = slot;
                table.Order[1][mask][kept] = slot + 8;
                ++kept;
            }
        }
        table.Kept[mask] = kept;
    }
    return table;
}

constexpr PackShuffles Pack = MakePackShuffles();

// Stores the slots of `slots`' half `half` kept by the low 8 bits of `mask`
// at `out`, as 8 bytes whose tail the next store overwrites. A store at
// `out`, which is at most twice the line bytes coded before, for four more
// line bytes stays inside twice the line bytes up to them: inside the
// worst-case room.
PCX_TARGET_SSSE3 inline void StorePacked(__m128i slots, uint32_t half, uint32_t mask,
                                                                uint8_t* coded, uint32_t& out) {
    mask &= 0xFF;
    const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Pack.Order[half][mask].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coded + out), _mm_shuffle_epi8(slots, order));
    out += Pack.Kept[mask];
}

// A run reaching the 64th copy is cut into pairs of 63 whatever follows, so
// a chunk of `Width` bytes is coded by shuffles only while the copies
// already counted (`pending`) leave room for `Width` more: then only its
// last byte can make 63.
template <uint32_t Width>
constexpr uint32_t MostPendingFor = RunLongest - Width;

// The copies that the chunk's last byte leaves pending, from `like`, the
// chunk's bytes alike to the next (bit k for byte k): those of its run in
// the chunk, and the pending ones too when the whole chunk is one run; none
// when the last byte ends its run or makes 63. From the masks alone, so that
// the next chunk does not wait for the vectors.
template <uint32_t Width>
[[gnu::always_inline]] inline uint32_t PendingAfter(uint32_t like, uint32_t pending) {
    constexpr uint32_t last = uint32_t{1} << (Width - 1);
    const uint32_t lastRun = 1 + static_cast<uint32_t>(__builtin_clz(~(like << (33 - Width))));
    const uint32_t copies = lastRun + ((like & (last - 1)) == last - 1 ? pending : 0);
    return (like & last) != 0 && copies != RunLongest ? copies : 0;
}

// The run places of a chunk, in each byte: every run's first byte marks
// itself with its place + 64 (byte 0 always does), and a running maximum
// gives every byte its run start's mark. Then place + 65 - mark is the
// copies up to the byte and, in wrapping byte arithmetic, place + 1 - mark
// that count plus 0xC0: the count byte itself. The bytes of the chunk's first
// run (those still marked 64) add the copies pending from before the chunk.
//
// `ends` gets the bytes coded (those ending a run or making 63 copies) and
// `pairs` those of them coded as a pair, all but one copy of a byte below
// 0xC0.
struct ChunkMarks {
    __m128i ends;
    __m128i pairs;
};

PCX_TARGET_SSSE3 inline __m128i CountBytes16(__m128i likeNext, uint32_t pending) {
    const __m128i places64 = _mm_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79);
    const __m128i places1 = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    __m128i start = _mm_andnot_si128(_mm_slli_si128(likeNext, 1), places64);
    start = _mm_max_epu8(start, _mm_slli_si128(start, 1));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 2));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 4));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 8));
    const __m128i firstRun = _mm_cmpeq_epi8(start, _mm_set1_epi8(64));
    return _mm_add_epi8(_mm_sub_epi8(places1, start),
                        _mm_and_si128(firstRun, _mm_set1_epi8(static_cast<char>(pending))));
}

// Codes the 16 bytes at `p`, whose 17th byte is read to see whether the last
// one ends its run. `pending` copies of p[0] came before it and are not coded
// yet; on return, those that p[15] leaves for the next chunk. Only the bytes
// before `limit` are coded (the others are padding).
PCX_TARGET_SSSE3 inline void CodeChunk16(const uint8_t* p, uint32_t limit, uint32_t& pending,
                                                                uint8_t* coded, uint32_t& out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i likeNext = _mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    const __m128i count = CountBytes16(likeNext, pending);

    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i ends = _mm_or_si128(_mm_andnot_si128(likeNext, ones), _mm_cmpeq_epi8(count, ones));
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(RunPairFlag))), v);
    const __m128i single = _mm_cmpeq_epi8(count, _mm_set1_epi8(static_cast<char>(RunPairFlag | 1)));
    const __m128i pairs = _mm_andnot_si128(_mm_andnot_si128(high, single), ends);

    // Count byte before value, for bytes 0-7 and 8-15, and likewise which of
    // them are kept.
    const uint64_t slotsKept = (uint64_t{1} << 2 * limit) - 1;
    const __m128i slotsLow = _mm_unpacklo_epi8(count, v);
    const __m128i slotsHigh = _mm_unpackhi_epi8(count, v);
    const uint32_t keepLow = static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpacklo_epi8(pairs, ends))) &
                             static_cast<uint32_t>(slotsKept);
    const uint32_t keepHigh = static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpackhi_epi8(pairs, ends))) &
                              static_cast<uint32_t>(slotsKept >> 16);
    StorePacked(slotsLow, 0, keepLow, coded, out);
    StorePacked(slotsLow, 1, keepLow >> 8, coded, out);
    StorePacked(slotsHigh, 0, keepHigh, coded, out);
    StorePacked(slotsHigh, 1, keepHigh >> 8, coded, out);

    pending = PendingAfter<16>(static_cast<uint32_t>(_mm_movemask_epi8(likeNext)), pending);
}

#if PCX_KERNELS_AVX2
// As CountBytes16 over 32 bytes: the byte shift and the running maximum
// carried from the low 16-byte lane into the high one.
PCX_TARGET_AVX2 inline __m256i CountBytes32(__m256i likeNext, uint32_t pending) {
    const __m256i places64 = _mm256_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81,
                                              82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95);
    const __m256i places1 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                             21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    // Byte k of `likeNext` at k + 1, across the lanes: the low lane moved
    // up into the high one, under zeros.
    const __m256i likePrevious =
        _mm256_alignr_epi8(likeNext, _mm256_permute2x128_si256(likeNext, likeNext, 0x08), 15);
    __m256i start = _mm256_andnot_si256(likePrevious, places64);
    start = _mm256_max_epu8(start, _mm256_slli_si256(start, 1));
    start = _mm256_max_epu8(start, _mm256_slli_si256(start, 2));
    start = _mm256_max_epu8(start, _mm256_slli_si256(start, 4));
    start = _mm256_max_epu8(start, _mm256_slli_si256(start, 8));
    const __m256i lowLast =
        _mm256_shuffle_epi8(_mm256_permute2x128_si256(start, start, 0x08), _mm256_set1_epi8(15));
    start = _mm256_max_epu8(start, lowLast);
    const __m256i firstRun = _mm256_cmpeq_epi8(start, _mm256_set1_epi8(64));
    return _mm256_add_epi8(_mm256_sub_epi8(places1, start),
                           _mm256_and_si256(firstRun, _mm256_set1_epi8(static_cast<char>(pending))));
}

// As CodeChunk16 over the 32 bytes at `p` (and p[32]), all coded. Slots of
// bytes 0-7 and 16-23 come in the lanes of the low unpacking, 8-15 and 24-31
// in those of the high one.
PCX_TARGET_AVX2 inline void CodeChunk32(const uint8_t* p, uint32_t& pending, uint8_t* coded,
                                                               uint32_t& out) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i likeNext = _mm256_cmpeq_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)));
    const __m256i count = CountBytes32(likeNext, pending);

    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i ends = _mm256_or_si256(_mm256_andnot_si256(likeNext, ones), _mm256_cmpeq_epi8(count, ones));
    const __m256i high =
        _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(static_cast<char>(RunPairFlag))), v);
    const __m256i single = _mm256_cmpeq_epi8(count, _mm256_set1_epi8(static_cast<char>(RunPairFlag | 1)));
    const __m256i pairs = _mm256_andnot_si256(_mm256_andnot_si256(high, single), ends);

    const __m256i slotsLow = _mm256_unpacklo_epi8(count, v);
    const __m256i slotsHigh = _mm256_unpackhi_epi8(count, v);
    const auto keepLow = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_unpacklo_epi8(pairs, ends)));
    const auto keepHigh = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_unpackhi_epi8(pairs, ends)));
    const __m128i bytes0 = _mm256_castsi256_si128(slotsLow);
    const __m128i bytes8 = _mm256_castsi256_si128(slotsHigh);
    const __m128i bytes16 = _mm256_extracti128_si256(slotsLow, 1);
    const __m128i bytes24 = _mm256_extracti128_si256(slotsHigh, 1);
    StorePacked(bytes0, 0, keepLow, coded, out);
    StorePacked(bytes0, 1, keepLow >> 8, coded, out);
    StorePacked(bytes8, 0, keepHigh, coded, out);
    StorePacked(bytes8, 1, keepHigh >> 8, coded, out);
    StorePacked(bytes16, 0, keepLow >> 16, coded, out);
    StorePacked(bytes16, 1, keepLow >> 24, coded, out);
    StorePacked(bytes24, 0, keepHigh >> 16, coded, out);
    StorePacked(bytes24, 1, keepHigh >> 24, coded, out);

    pending = PendingAfter<32>(static_cast<uint32_t>(_mm256_movemask_epi8(likeNext)), pending);
}
#endif

// Codes the run of line[at - 1] that goes on from `at` with `pending`
// copies counted before it, up to its end: pairs of 63 and what is left.
// Returns where the run ends.
PCX_TARGET_SSSE3 inline uint32_t CodeLongRun(const uint8_t* line, uint32_t length, uint32_t at,
                                                                    uint32_t pending, uint8_t* coded, uint32_t& out) {
    const uint8_t value = line[at - 1];
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    uint32_t end = at;
    for (; length - end >= 16; end += 16) {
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

// The line in chunks of 32 bytes (`Wide`) or 16, each while the byte after
// it is still inside the line; pending copies that leave no room for a
// chunk are measured out by CodeLongRun. The last 1 to 16 bytes are padded
// so that the final one ends its run and coded aside, since their stores
// would reach past the room.
template <bool Wide>
uint32_t CodeLineByShuffles(const uint8_t* line, uint32_t length, uint8_t* coded) {
    uint32_t at = 0;
    uint32_t out = 0;
    uint32_t pending = 0;
    while (at < length) {
#if PCX_KERNELS_AVX2
        if constexpr (Wide) {
            if (pending <= MostPendingFor<32> && length - at > 32) {
                CodeChunk32(line + at, pending, coded, out);
                at += 32;
                continue;
            }
        }
#endif
        if (pending > MostPendingFor<16>) {
            at = CodeLongRun(line, length, at, pending, coded, out);
            pending = 0;
        } else if (length - at > 16) {
            CodeChunk16(line + at, 16, pending, coded, out);
            at += 16;
        } else {
            const uint32_t left = length - at;
            uint8_t tail[17] = {};
            std::memcpy(tail, line + at, left);
            tail[left] = static_cast<uint8_t>(~tail[left - 1]);
            uint8_t tailCoded[32] = {};
            uint32_t tailOut = 0;
            CodeChunk16(tail, left, pending, tailCoded, tailOut);
            std::memcpy(coded + out, tailCoded, tailOut);
            out += tailOut;
            break;
        }
    }
    return out;
}

} // namespace

// Flattened: the driver and every helper inlined, compiled for the level.
PCX_TARGET_SSSE3 [[gnu::flatten]] uint32_t RleCodeLineSsse3(const uint8_t* line, uint32_t length, uint8_t* coded) {
    return CodeLineByShuffles<false>(line, length, coded);
}

#if PCX_KERNELS_AVX2
PCX_TARGET_AVX2 [[gnu::flatten]] uint32_t RleCodeLineAvx2(const uint8_t* line, uint32_t length, uint8_t* coded) {
    return CodeLineByShuffles<true>(line, length, coded);
}
#endif
#endif
