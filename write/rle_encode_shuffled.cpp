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
// its value, side by side in a vector of 16 slots for eight line bytes. A
// byte keeps none of its slots (inside a run), the value (a literal) or both
// (a pair): read as a digit 0, 1 or 2, eight bytes give a number below 3^8,
// and the shuffle of that number packs the kept slots to the front. (Masks
// of kept slots would need a table of 2^16 shuffles.)
constexpr uint32_t SlotStates = 6561; // 3^8

struct PackShuffles {
    std::array<std::array<uint8_t, 16>, SlotStates> Order;
    std::array<uint8_t, SlotStates> Kept;
};

constexpr PackShuffles MakePackShuffles() {
    PackShuffles table{};
    for (uint32_t states = 0; states < SlotStates; ++states) {
        uint8_t kept = 0;
        uint32_t digits = states;
        for (uint8_t byte = 0; byte < 8; ++byte, digits /= 3) {
            if (digits % 3 == 2) table.Order[states][kept++] = static_cast<uint8_t>(2 * byte);
            if (digits % 3 != 0) table.Order[states][kept++] = static_cast<uint8_t>(2 * byte + 1);
        }
        table.Kept[states] = kept;
    }
    return table;
}

constexpr PackShuffles Pack = MakePackShuffles();

// Stores the slots of eight line bytes kept by `states` at `out`, as 16
// bytes whose tail the next store overwrites. A store at `out`, which is at
// most twice the line bytes coded before, for eight more line bytes stays
// inside twice the line bytes up to them: inside the worst-case room.
PCX_TARGET_SSSE3 inline void StorePacked(__m128i slots, uint32_t states, uint8_t* coded, uint32_t& out) {
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pack.Order[states].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coded + out), _mm_shuffle_epi8(slots, order));
    out += Pack.Kept[states];
}

// The digits of each eight bytes of a vector weighted 1, 3, ... 2187 and
// summed by multiply-adds: in the 32-bit words 0 and 1 of each 16-byte lane.
PCX_TARGET_SSSE3 inline __m128i SlotStates16(__m128i digits) {
    const __m128i fours = _mm_madd_epi16(_mm_maddubs_epi16(digits, _mm_set1_epi16(0x0301)), _mm_set1_epi32(0x00090001));
    return _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00510001));
}

// A run reaching the 64th copy is cut into pairs of 63 whatever follows, so
// a chunk of `Width` bytes is coded by shuffles only while the copies
// already counted (`pending`) leave room for `Width` more short of 63: then
// every byte coded in it ends its run.
template <uint32_t Width>
constexpr uint32_t MostPendingFor = RunLongest - 1 - Width;

// The copies that the chunk's last byte leaves pending, from `like`, the
// chunk's bytes alike to the next (bit k for byte k): those of its run in
// the chunk, and the pending ones too when the whole chunk is one run; none
// when the last byte ends its run. From the masks alone, so that the next
// chunk does not wait for the vectors.
template <uint32_t Width>
[[gnu::always_inline]] inline uint32_t PendingAfter(uint32_t like, uint32_t pending) {
    constexpr uint32_t last = uint32_t{1} << (Width - 1);
    const uint32_t lastRun = 1 + static_cast<uint32_t>(__builtin_clz(~(like << (33 - Width))));
    const uint32_t copies = lastRun + ((like & (last - 1)) == last - 1 ? pending : 0);
    return (like & last) != 0 ? copies : 0;
}

// The count bytes of a chunk, from `likePrevious`, its bytes alike to the one
// before (byte 0 taken as unlike). Every run's first byte marks itself with
// its place + 64 (byte 0 always does), and a running maximum gives every byte
// its run start's mark. Then place + 65 - mark is the copies up to the byte
// and, in wrapping byte arithmetic, place + 1 - mark that count plus 0xC0:
// the count byte itself. The bytes of the chunk's first run (those still
// marked 64) add the copies pending from before the chunk.
PCX_TARGET_SSSE3 inline __m128i CountBytes16(__m128i likePrevious, uint32_t pending) {
    const __m128i places64 = _mm_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79);
    const __m128i places1 = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    __m128i start = _mm_andnot_si128(likePrevious, places64);
    start = _mm_max_epu8(start, _mm_slli_si128(start, 1));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 2));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 4));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 8));
    const __m128i firstRun = _mm_cmpeq_epi8(start, _mm_set1_epi8(64));
    return _mm_add_epi8(_mm_sub_epi8(places1, start),
                        _mm_and_si128(firstRun, _mm_set1_epi8(static_cast<char>(pending))));
}

// The digits of the bytes of a chunk: 0 inside a run, 1 for a literal, 2 for
// a pair. Every byte unlike the next ends its run and is coded; it is a
// literal when it also begins its run (is unlike the byte before: in
// `likeBefore`, byte 0 is alike when copies are pending) and is below 0xC0. Found from the neighbours alone, not from the counts,
// so that the shuffles need not wait for them. Digits32 is the same over
// 32 bytes.
PCX_TARGET_SSSE3 inline __m128i Digits16(__m128i v, __m128i likeNext, __m128i likeBefore) {
    const __m128i ends = _mm_andnot_si128(likeNext, _mm_set1_epi8(-1));
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(RunPairFlag))), v);
    const __m128i literal = _mm_andnot_si128(high, _mm_andnot_si128(likeBefore, ends));
    return _mm_abs_epi8(_mm_add_epi8(ends, _mm_andnot_si128(literal, ends)));
}

// Codes the 16 bytes at `p`, whose 17th byte is read to see whether the last
// one ends its run. `pending` copies of p[0] came before it and are not coded
// yet; on return, those that p[15] leaves for the next chunk. Only the bytes
// before `limit` are coded (the others are padding). With `ReadsBefore` the
// byte before p[0] is read too, which is alike exactly when copies are
// pending; else that comes from `pending`.
template <bool ReadsBefore>
PCX_TARGET_SSSE3 inline void CodeChunk16(const uint8_t* p, uint32_t limit, uint32_t& pending, uint8_t* coded,
                                         uint32_t& out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i likeNext = _mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    __m128i likeBefore;
    __m128i likePrevious;
    if constexpr (ReadsBefore) {
        likeBefore = _mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1)));
        likePrevious = _mm_andnot_si128(_mm_cvtsi32_si128(0xFF), likeBefore);
    } else {
        likePrevious = _mm_slli_si128(likeNext, 1);
        likeBefore = _mm_or_si128(likePrevious, _mm_cvtsi32_si128(pending != 0 ? 0xFF : 0));
    }
    const __m128i count = CountBytes16(likePrevious, pending);
    __m128i digits = Digits16(v, likeNext, likeBefore);
    if (limit < 16) {
        // Padding keeps none of its slots.
        const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        digits = _mm_and_si128(digits, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(limit)), places));
    }
    const __m128i states = SlotStates16(digits);
    // Count byte before value, for bytes 0-7 and 8-15.
    StorePacked(_mm_unpacklo_epi8(count, v), static_cast<uint32_t>(_mm_cvtsi128_si32(states)), coded, out);
    StorePacked(_mm_unpackhi_epi8(count, v), static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(states, 4))),
                coded, out);

    pending = PendingAfter<16>(static_cast<uint32_t>(_mm_movemask_epi8(likeNext)), pending);
}

#if PCX_KERNELS_AVX2
// As CountBytes16 over 32 bytes, the running maximum carried from the low
// 16-byte lane into the high one.
PCX_TARGET_AVX2 inline __m256i CountBytes32(__m256i likePrevious, uint32_t pending) {
    const __m256i places64 = _mm256_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81,
                                              82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95);
    const __m256i places1 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                             21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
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

PCX_TARGET_AVX2 inline __m256i Digits32(__m256i v, __m256i likeNext, __m256i likeBefore) {
    const __m256i ends = _mm256_andnot_si256(likeNext, _mm256_set1_epi8(-1));
    const __m256i high = _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(static_cast<char>(RunPairFlag))), v);
    const __m256i literal = _mm256_andnot_si256(high, _mm256_andnot_si256(likeBefore, ends));
    return _mm256_abs_epi8(_mm256_add_epi8(ends, _mm256_andnot_si256(literal, ends)));
}

// As CodeChunk16 over the 32 bytes at `p` (and p[32]), all coded. Slots of
// bytes 0-7 and 16-23 come in the lanes of the low unpacking, 8-15 and 24-31
// in those of the high one. After the line's first chunk the byte before p[0]
// is read too: it is alike exactly when copies are pending.
template <bool First>
PCX_TARGET_AVX2 inline void CodeChunk32(const uint8_t* p, uint32_t& pending, uint8_t* coded, uint32_t& out) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i likeNext = _mm256_cmpeq_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)));
    __m256i likeBefore;
    __m256i likePrevious;
    if constexpr (First) {
        // Byte k of `likeNext` at k + 1, across the lanes: the low lane moved
        // up into the high one, under zeros.
        likePrevious = _mm256_alignr_epi8(likeNext, _mm256_permute2x128_si256(likeNext, likeNext, 0x08), 15);
        likeBefore = likePrevious;
    } else {
        likeBefore = _mm256_cmpeq_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)));
        likePrevious = _mm256_andnot_si256(_mm256_setr_epi64x(0xFF, 0, 0, 0), likeBefore);
    }
    const __m256i count = CountBytes32(likePrevious, pending);
    const __m256i digits = Digits32(v, likeNext, likeBefore);
    const __m256i fours =
        _mm256_madd_epi16(_mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x0301)), _mm256_set1_epi32(0x00090001));
    const __m256i states = _mm256_madd_epi16(_mm256_packs_epi32(fours, fours), _mm256_set1_epi32(0x00510001));
    const __m128i statesLow = _mm256_castsi256_si128(states);
    const __m128i statesHigh = _mm256_extracti128_si256(states, 1);

    const __m256i slotsLow = _mm256_unpacklo_epi8(count, v);
    const __m256i slotsHigh = _mm256_unpackhi_epi8(count, v);
    StorePacked(_mm256_castsi256_si128(slotsLow), static_cast<uint32_t>(_mm_cvtsi128_si32(statesLow)), coded, out);
    StorePacked(_mm256_castsi256_si128(slotsHigh), static_cast<uint32_t>(_mm_extract_epi32(statesLow, 1)), coded,
                out);
    StorePacked(_mm256_extracti128_si256(slotsLow, 1), static_cast<uint32_t>(_mm_cvtsi128_si32(statesHigh)), coded,
                out);
    StorePacked(_mm256_extracti128_si256(slotsHigh, 1), static_cast<uint32_t>(_mm_extract_epi32(statesHigh, 1)),
                coded, out);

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
            if (at == 0 && length > 32) {
                CodeChunk32<true>(line, pending, coded, out);
                at = 32;
            }
            for (; pending <= MostPendingFor<32> && length - at > 32; at += 32) {
                CodeChunk32<false>(line + at, pending, coded, out);
            }
        }
#endif
        if (pending > MostPendingFor<16>) {
            at = CodeLongRun(line, length, at, pending, coded, out);
            pending = 0;
        } else if (length - at > 16) {
            if (at == 0) {
                CodeChunk16<false>(line, 16, pending, coded, out);
            } else {
                CodeChunk16<true>(line + at, 16, pending, coded, out);
            }
            at += 16;
        } else {
            const uint32_t left = length - at;
            uint8_t tail[17] = {};
            std::memcpy(tail, line + at, left);
            tail[left] = static_cast<uint8_t>(~tail[left - 1]);
            uint8_t tailCoded[32] = {};
            uint32_t tailOut = 0;
            CodeChunk16<false>(tail, left, pending, tailCoded, tailOut);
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
