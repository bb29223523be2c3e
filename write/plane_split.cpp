#include "write/plane_split.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define PCX_SPLIT_SSSE3 1
#endif

namespace {

#if PCX_SPLIT_SSSE3
// Sixteen pixels take three 16-byte pieces; for each piece, where byte
// `plane` of each pixel sits in it (-1: in another piece).
using ShuffleMasks = std::array<std::array<int8_t, 16>, 3>;

constexpr ShuffleMasks MasksFor(int plane) {
    ShuffleMasks masks{};
    for (int piece = 0; piece < 3; ++piece) {
        for (int i = 0; i < 16; ++i) {
            const int at = 3 * i + plane - 16 * piece;
            masks[piece][i] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -1);
        }
    }
    return masks;
}

constexpr std::array<ShuffleMasks, 3> PlaneMasks = {MasksFor(0), MasksFor(1), MasksFor(2)};

inline __m128i LoadMask(const std::array<int8_t, 16>& mask) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data()));
}

// Sixteen pixels at a time while 48 line bytes are left; returns the number
// of pixels done.
[[gnu::target("ssse3")]] int64_t SplitPlaneSsse3(const uint8_t* line, int64_t lineBytes, int64_t pixels,
                                                 int32_t plane, uint8_t* out) {
    const ShuffleMasks& masks = PlaneMasks[static_cast<size_t>(plane)];
    const __m128i m0 = LoadMask(masks[0]);
    const __m128i m1 = LoadMask(masks[1]);
    const __m128i m2 = LoadMask(masks[2]);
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
    const int64_t inside = lineBytes > uint32_t(plane) ? (int64_t{lineBytes} - plane + 2) / 3 : 0;
    const int64_t pixels = std::min<int64_t>(inside, width);
    int64_t done = 0;
#if PCX_SPLIT_SSSE3
    if (__builtin_cpu_supports("ssse3")) done = SplitPlaneSsse3(line, lineBytes, pixels, plane, out);
#endif
    const uint8_t* from = line + plane;
    for (int64_t i = done; i < pixels; ++i) out[i] = from[3 * i];
    std::memset(out + pixels, 0, static_cast<size_t>(width - pixels));
}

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
