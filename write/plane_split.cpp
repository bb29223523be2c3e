#include "write/plane_split.h"

#include <algorithm>
#include <cstring>

#include "filter/line_kernels.h"
#include "filter/triple_shuffles.h"

namespace {

// How many of the `width` pixels have byte `plane` inside the line.
int64_t PixelsHeld(uint32_t lineBytes, int32_t width, int32_t plane) {
    const int64_t inside = lineBytes > uint32_t(plane) ? (int64_t{lineBytes} - plane + 2) / 3 : 0;
    return std::min<int64_t>(inside, width);
}

// The pixels from `from` on, a byte at a time, and zeros for those the line
// does not hold.
void SplitFrom(int64_t from, int64_t pixels, const uint8_t* line, int32_t width, int32_t plane, uint8_t* out) {
    const uint8_t* at = line + plane;
    for (int64_t i = from; i < pixels; ++i) out[i] = at[3 * i];
    std::memset(out + pixels, 0, static_cast<size_t>(width - pixels));
}

#if PCX_KERNELS_SSSE3
// Sixteen pixels at a time while 48 line bytes are left; returns the number
// of pixels done.
PCX_TARGET_SSSE3 int64_t SplitBlocks(const uint8_t* line, int64_t lineBytes, int64_t pixels, int32_t plane,
                                     uint8_t* out) {
    const auto& masks = SplitShuffles[static_cast<size_t>(plane)];
    const __m128i m0 = LoadShuffle(masks[0]);
    const __m128i m1 = LoadShuffle(masks[1]);
    const __m128i m2 = LoadShuffle(masks[2]);
    int64_t i = 0;
    for (; i + 16 <= pixels && 3 * i + 48 <= lineBytes; i += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(line + 3 * i);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(from), m0);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(from + 1), m1);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(from + 2), m2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_or_si128(a, b), c));
    }
    return i;
}
#endif

} // namespace

void SplitPlane(const uint8_t* line, uint32_t lineBytes, int32_t width, int32_t plane, uint8_t* out) {
    SplitFrom(0, PixelsHeld(lineBytes, width, plane), line, width, plane, out);
}

#if PCX_KERNELS_SSSE3
PCX_TARGET_SSSE3 void SplitPlaneSsse3(const uint8_t* line, uint32_t lineBytes, int32_t width, int32_t plane,
                                      uint8_t* out) {
    const int64_t pixels = PixelsHeld(lineBytes, width, plane);
    SplitFrom(SplitBlocks(line, lineBytes, pixels, plane, out), pixels, line, width, plane, out);
}
#endif

void Complement(uint8_t* bytes, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        word = ~word;
        std::memcpy(bytes + i, &word, sizeof word);
    }
    for (; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}
