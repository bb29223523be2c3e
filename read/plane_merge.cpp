#include "read/plane_merge.h"

#include <array>
#include <cstring>

#include "filter/line_kernels.h"
#include "filter/triple_shuffles.h"

namespace {

// For each plane byte, its 8 bits (most significant first) as 8 nibbles of 0
// or 1, two to a byte with the left pixel high. Shifting a spread left by up
// to 3 keeps every nibble inside its own byte, so spreads of several planes
// combine with one OR each.
using Spread = std::array<uint8_t, 4>;

constexpr std::array<Spread, 256> MakeSpreads() {
    std::array<Spread, 256> spreads{};
    for (int b = 0; b < 256; ++b) {
        for (int m = 0; m < 4; ++m) {
            const int left = (b >> (7 - 2 * m)) & 1;
            const int right = (b >> (6 - 2 * m)) & 1;
            spreads[b][m] = static_cast<uint8_t>(left << 4 | right);
        }
    }
    return spreads;
}

constexpr std::array<Spread, 256> Spreads = MakeSpreads();

uint32_t SpreadOf(uint8_t b) {
    uint32_t v;
    std::memcpy(&v, Spreads[b].data(), 4);
    return v;
}

template <int Count>
void MergeBitPlanes(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    for (uint32_t j = 0; j < planeBytes; ++j) {
        uint32_t pixels = 0;
        for (int k = 0; k < Count; ++k) pixels |= SpreadOf(planes[k * planeBytes + j]) << k;
        std::memcpy(row + 4 * j, &pixels, 4);
    }
}

// Bytes of planes 0, 1 and 2 side by side from pixel `from` on.
void InterleaveFrom(uint32_t from, const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    const uint8_t* red = planes;
    const uint8_t* green = planes + planeBytes;
    const uint8_t* blue = planes + 2 * size_t{planeBytes};
    for (uint32_t j = from; j < planeBytes; ++j) {
        row[3 * j] = red[j];
        row[3 * j + 1] = green[j];
        row[3 * j + 2] = blue[j];
    }
}

#if PCX_KERNELS_SSSE3
// Interleaves whole groups of 16 pixels; returns how many pixels it did.
PCX_TARGET_SSSE3 uint32_t InterleaveBlocks(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    const uint8_t* const channel[3] = {planes, planes + planeBytes, planes + 2 * size_t{planeBytes}};
    __m128i masks[3][3];
    for (int t = 0; t < 3; ++t) {
        for (int c = 0; c < 3; ++c) masks[t][c] = LoadShuffle(MergeShuffles[t][c]);
    }
    uint32_t j = 0;
    for (; j + 16 <= planeBytes; j += 16) {
        const __m128i bytes[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(channel[0] + j)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(channel[1] + j)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(channel[2] + j))};
        for (int t = 0; t < 3; ++t) {
            const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(bytes[0], masks[t][0]),
                                                          _mm_shuffle_epi8(bytes[1], masks[t][1])),
                                             _mm_shuffle_epi8(bytes[2], masks[t][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * j + 16 * t), out);
        }
    }
    return j;
}
#endif

#if PCX_KERNELS_AVX2
// InterleaveBlocks' shuffles on 32 pixels at a time, 16 in each half of the
// registers. Each result holds one 16-byte piece of the first 16 pixels in
// its low half and the same piece of the next 16 in its high half; the
// stores put the six pieces in order.
PCX_TARGET_AVX2 uint32_t InterleaveBlocksAvx2(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    const uint8_t* const channel[3] = {planes, planes + planeBytes, planes + 2 * size_t{planeBytes}};
    __m256i masks[3][3];
    for (int t = 0; t < 3; ++t) {
        for (int c = 0; c < 3; ++c) masks[t][c] = _mm256_broadcastsi128_si256(LoadShuffle(MergeShuffles[t][c]));
    }
    uint32_t j = 0;
    for (; j + 32 <= planeBytes; j += 32) {
        __m256i bytes[3];
        for (int c = 0; c < 3; ++c) bytes[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channel[c] + j));
        __m256i piece[3];
        for (int t = 0; t < 3; ++t) {
            piece[t] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(bytes[0], masks[t][0]),
                                                       _mm256_shuffle_epi8(bytes[1], masks[t][1])),
                                       _mm256_shuffle_epi8(bytes[2], masks[t][2]));
        }
        auto* out = reinterpret_cast<__m256i*>(row + 3 * j);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(piece[0], piece[1], 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(piece[2], piece[0], 0x30));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(piece[1], piece[2], 0x31));
    }
    return j;
}
#endif

} // namespace

void MergeTwoBitPlanes(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    MergeBitPlanes<2>(planes, planeBytes, row);
}

void MergeThreeBitPlanes(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    MergeBitPlanes<3>(planes, planeBytes, row);
}

void MergeFourBitPlanes(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    MergeBitPlanes<4>(planes, planeBytes, row);
}

void InterleaveThreePlanes(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    InterleaveFrom(0, planes, planeBytes, row);
}

#if PCX_KERNELS_SSSE3
PCX_TARGET_SSSE3 void InterleaveThreePlanesSsse3(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    InterleaveFrom(InterleaveBlocks(planes, planeBytes, row), planes, planeBytes, row);
}
#endif

#if PCX_KERNELS_AVX2
PCX_TARGET_AVX2 void InterleaveThreePlanesAvx2(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    InterleaveFrom(InterleaveBlocksAvx2(planes, planeBytes, row), planes, planeBytes, row);
}
#endif

void ExpandTwoBitPixels(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    // Back to front, so that expanding in place never overwrites a byte not yet read.
    for (uint32_t j = planeBytes; j-- > 0;) {
        const uint8_t b = planes[j];
        row[2 * j + 1] = static_cast<uint8_t>(((b >> 2) & 3) << 4 | (b & 3));
        row[2 * j] = static_cast<uint8_t>(((b >> 6) & 3) << 4 | ((b >> 4) & 3));
    }
}

int64_t ThreeBitRowBytes(int64_t planeBytes) { return (planeBytes * 8 / 3 + 1) / 2; }

void ExpandThreeBitPixels(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    const uint64_t pixels = uint64_t{planeBytes} * 8 / 3;
    auto pixel = [&](uint64_t p) -> uint32_t {
        if (p >= pixels) return 0;
        const uint64_t bit = 3 * p;
        const uint64_t at = bit / 8;
        uint32_t window = uint32_t{planes[at]} << 8;
        if (bit % 8 > 5) window |= planes[at + 1]; // the pixel runs into the next byte
        return (window >> (13 - bit % 8)) & 7;
    };
    // Back to front: output byte i takes its bits from input bytes up to i
    // only, so expanding in place never overwrites a byte still to be read.
    for (uint64_t i = static_cast<uint64_t>(ThreeBitRowBytes(planeBytes)); i-- > 0;) {
        const uint32_t left = pixel(2 * i);
        const uint32_t right = pixel(2 * i + 1);
        row[i] = static_cast<uint8_t>(left << 4 | right);
    }
}

void MergeTwoPlanesOfTwoBits(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    const uint8_t* low = planes;
    const uint8_t* high = planes + planeBytes;
    for (uint32_t j = 0; j < planeBytes; ++j) {
        // Four pixels of each plane; the high plane's pixel makes bits 2 and 3.
        const uint32_t a = low[j];
        const uint32_t b = high[j];
        auto pixel = [&](int m) { return ((a >> (6 - 2 * m)) & 3) | (((b >> (6 - 2 * m)) & 3) << 2); };
        row[2 * j] = static_cast<uint8_t>(pixel(0) << 4 | pixel(1));
        row[2 * j + 1] = static_cast<uint8_t>(pixel(2) << 4 | pixel(3));
    }
}

int32_t PlanesMerged(int32_t product) {
    switch (product) {
    case 2: return 2;
    case 4: return 4;
    default: return 3;
    }
}

int32_t MergedBytesPerPlaneByte(int32_t product) { return product >= 2 && product <= 4 ? 4 : 3; }

RowBuilder SelectPlaneMerge(int32_t product, RowBuilder interleave) {
    switch (product) {
    case 2: return MergeTwoBitPlanes;
    case 3: return MergeThreeBitPlanes;
    case 4: return MergeFourBitPlanes;
    default: return interleave;
    }
}

void MergePlaneLine(int32_t product, const uint8_t* planes, int32_t planeBytes, uint8_t* merged,
                    RowBuilder interleave) {
    if (planeBytes <= 0) return;
    SelectPlaneMerge(product, interleave)(planes, static_cast<uint32_t>(planeBytes), merged);
}
