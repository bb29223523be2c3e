// Masks over 64-byte blocks for the run-length kernels and the walk of a
// page's coded data, bit k standing for byte k, at each level: a word of
// eight bytes at a time in portable code, 16 bytes at a time with SSE2 (32
// with AVX2, for the decoder's masks only). Each
// level has HighBytes, the bytes of p[0..63] with both top bits set (0xC0 and
// above), UnlikeNext, the bytes of p[0..63] unlike the byte after them, which
// reads p[64] too, and CountSum, the sum of the low six bits of the bytes of
// p[0..63] in a mask, which for the mask of count bytes is the copies their
// runs make. The steps over a block are unrolled, which the compiler does not
// do on its own and which the coders' speed depends on.
#ifndef PCXFILTER_FORMAT_BLOCK_MASKS_H
#define PCXFILTER_FORMAT_BLOCK_MASKS_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "format/cpu_level.h"
#include "format/run_length.h"

#if PCX_KERNELS_SSE2
#include <immintrin.h>
#endif

constexpr uint32_t MaskBlockBytes = 64;

// The longest run that the decoder's shuffles expand (ShortRuns).
constexpr uint8_t ShortRunLongest = 15;

// Which flagged bytes of a block are count bytes. A flagged byte right after
// a count byte is its value, so in each stretch of flagged bytes the counts
// sit at every other place from the stretch's first byte. `valueFirst` (0 or
// 1) says byte 0 is the value of a count that ended the previous block.
inline uint64_t CountBytesOfBlock(uint64_t flagged, uint64_t valueFirst) {
    constexpr uint64_t Even = 0x5555555555555555ull;
    const uint64_t m = flagged & ~valueFirst;
    const uint64_t starts = m & ~(m << 1);
    // Adding a stretch's lowest bit carries through it and clears it: this
    // picks out the stretches that start at an even place.
    const uint64_t evenStretches = m & ~(m + (starts & Even));
    return m & (evenStretches ^ ~Even);
}

struct WordMasks {
    static uint64_t HighBytes(const uint8_t* p) {
        constexpr uint64_t Top = 0x8080808080808080u;
        uint64_t mask = 0;
#pragma GCC unroll 8
        for (uint32_t q = 0; q < MaskBlockBytes; q += 8) {
            const uint64_t bytes = Load(p + q);
            mask |= TopBits(bytes & (bytes << 1) & Top) << q;
        }
        return mask;
    }

    static uint64_t UnlikeNext(const uint8_t* p) {
        constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7Fu;
        uint64_t mask = 0;
#pragma GCC unroll 8
        for (uint32_t q = 0; q < MaskBlockBytes; q += 8) {
            const uint64_t differ = Load(p + q) ^ Load(p + q + 1);
            // Top bit of each byte set where that byte of `differ` is not
            // zero; no carry crosses a byte.
            mask |= TopBits((((differ & Low7) + Low7) | differ) & ~Low7) << q;
        }
        return mask;
    }

    static uint64_t CountSum(const uint8_t* p, uint64_t mask) {
        uint64_t sum = 0;
        for (; mask != 0; mask &= mask - 1) sum += p[std::countr_zero(mask)] & RunCountMask;
        return sum;
    }

private:
    // Byte k of p in bits 8k to 8k + 7.
    static uint64_t Load(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        return v;
    }

    // Bit k of the result is the top bit of byte k of `flags`, whose other
    // bits are clear.
    static uint64_t TopBits(uint64_t flags) { return ((flags >> 7) * 0x0102040810204080u) >> 56; }
};

#if PCX_KERNELS_SSE2
struct Sse2Masks {
    PCX_TARGET_SSE2 static uint64_t HighBytes(const uint8_t* p) {
        return High16(p) | High16(p + 16) << 16 | High16(p + 32) << 32 | High16(p + 48) << 48;
    }

    // The bytes of p[0..63] that count runs of 1 to ShortRunLongest copies
    // if they are count bytes at all.
    PCX_TARGET_SSE2 static uint64_t ShortRuns(const uint8_t* p) {
        return Short16(p) | Short16(p + 16) << 16 | Short16(p + 32) << 32 | Short16(p + 48) << 48;
    }

    PCX_TARGET_SSE2 static uint64_t UnlikeNext(const uint8_t* p) {
        return Unlike16(p) | Unlike16(p + 16) << 16 | Unlike16(p + 32) << 32 | Unlike16(p + 48) << 48;
    }

    PCX_TARGET_SSE2 static uint64_t CountSum(const uint8_t* p, uint64_t mask) {
        const __m128i bit = _mm_set1_epi64x(0x8040201008040201);
        const __m128i low6 = _mm_set1_epi8(RunCountMask);
        __m128i sum = _mm_setzero_si128();
        for (uint32_t q = 0; q < MaskBlockBytes; q += 16) {
            // The 16 bits for these bytes, one to a byte: the low byte of the
            // mask eight times, then the high byte eight times.
            __m128i spread = _mm_cvtsi32_si128(static_cast<int>((mask >> q) & 0xFFFF));
            spread = _mm_unpacklo_epi8(spread, spread);
            spread = _mm_unpacklo_epi16(spread, spread);
            spread = _mm_unpacklo_epi32(spread, spread);
            const __m128i chosen = _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_and_si128(_mm_and_si128(v, low6), chosen), _mm_setzero_si128()));
        }
        return SumOfHalves(sum);
    }

    // Through memory: a 32-bit build has no move of 64 bits out of a register.
    PCX_TARGET_SSE2 static uint64_t SumOfHalves(__m128i sums) {
        uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
        return halves[0] + halves[1];
    }

private:
    PCX_TARGET_SSE2 static __m128i Load(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    PCX_TARGET_SSE2 static uint64_t High16(const uint8_t* p) {
        // Doubling each byte moves bit 6 onto bit 7 without crossing bytes.
        const __m128i v = Load(p);
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(v, _mm_add_epi8(v, v))));
    }

    PCX_TARGET_SSE2 static uint64_t Unlike16(const uint8_t* p) {
        return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(p), Load(p + 1)))) & 0xFFFFu;
    }

    PCX_TARGET_SSE2 static uint64_t Short16(const uint8_t* p) { return IsShortRun(Load(p)); }

public:
    // Bit k for byte k of `v` between 0xC1 and 0xC0 + ShortRunLongest.
    PCX_TARGET_SSE2 static uint32_t IsShortRun(__m128i v) {
        const __m128i fromOne = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(RunPairFlag | 1)));
        const __m128i below = _mm_set1_epi8(ShortRunLongest - 1);
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(fromOne, below), fromOne)));
    }
};
#endif

#if PCX_KERNELS_AVX2
// HighBytes and ShortRuns as Sse2Masks has them, 32 bytes at a time.
struct Avx2Masks {
    PCX_TARGET_AVX2 static uint64_t HighBytes(const uint8_t* p) {
        const __m256i a = Load(p), b = Load(p + 32);
        return Bits(_mm256_and_si256(a, _mm256_add_epi8(a, a))) | Bits(_mm256_and_si256(b, _mm256_add_epi8(b, b))) << 32;
    }

    PCX_TARGET_AVX2 static uint64_t ShortRuns(const uint8_t* p) { return Short32(p) | Short32(p + 32) << 32; }

private:
    PCX_TARGET_AVX2 static __m256i Load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }

    PCX_TARGET_AVX2 static uint64_t Bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }

    PCX_TARGET_AVX2 static uint64_t Short32(const uint8_t* p) {
        const __m256i fromOne = _mm256_sub_epi8(Load(p), _mm256_set1_epi8(static_cast<char>(RunPairFlag | 1)));
        const __m256i below = _mm256_set1_epi8(ShortRunLongest - 1);
        return Bits(_mm256_cmpeq_epi8(_mm256_min_epu8(fromOne, below), fromOne));
    }
};
#endif

#endif
