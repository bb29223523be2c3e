#include "read/plane_merge.h"

#include <array>
#include <cstring>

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
    const uint8_t* red = planes;
    const uint8_t* green = planes + planeBytes;
    const uint8_t* blue = planes + 2 * size_t{planeBytes};
    for (uint32_t j = 0; j < planeBytes; ++j) {
        row[3 * j] = red[j];
        row[3 * j + 1] = green[j];
        row[3 * j + 2] = blue[j];
    }
}

void ExpandTwoBitPixels(const uint8_t* planes, uint32_t planeBytes, uint8_t* row) {
    // Back to front, so that expanding in place never overwrites a byte not yet read.
    for (uint32_t j = planeBytes; j-- > 0;) {
        const uint8_t b = planes[j];
        row[2 * j + 1] = static_cast<uint8_t>(((b >> 2) & 3) << 4 | (b & 3));
        row[2 * j] = static_cast<uint8_t>(((b >> 6) & 3) << 4 | ((b >> 4) & 3));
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

RowBuilder SelectPlaneMerge(int32_t product) {
    switch (product) {
    case 2: return MergeTwoBitPlanes;
    case 3: return MergeThreeBitPlanes;
    case 4: return MergeFourBitPlanes;
    default: return InterleaveThreePlanes;
    }
}

void MergePlaneLine(int32_t product, const uint8_t* planes, int32_t planeBytes, uint8_t* merged) {
    if (planeBytes <= 0) return;
    SelectPlaneMerge(product)(planes, static_cast<uint32_t>(planeBytes), merged);
}
