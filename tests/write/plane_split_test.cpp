#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel_levels.h"
#include "line_oracles.h"
#include "write/plane_split.h"

namespace {

using Bytes = std::vector<uint8_t>;

class SplitKernel : public testing::TestWithParam<const LineKernels*> {};

INSTANTIATE_TEST_SUITE_P(, SplitKernel, testing::ValuesIn(RunnableKernels()), LevelParamName());

// Rows long enough for the sixteen-pixel steps, with the host's line as long
// as the pixels, padded, or cut short inside a pixel; every buffer exactly
// its size, so that a sanitizer sees any access past it.
TEST_P(SplitKernel, TakesEachColourOfEveryPixelTheLineHolds) {
    std::mt19937 rng(3);
    for (int32_t width = 1; width <= 70; ++width) {
        const int64_t full = 3 * int64_t{width};
        for (const int64_t lineBytes : {full, full + 3, full - 1, full - 2, full - 4, full - 17, int64_t{0}}) {
            if (lineBytes < 0) continue;
            Bytes line(static_cast<size_t>(lineBytes));
            for (uint8_t& b : line) b = static_cast<uint8_t>(rng());
            for (int32_t plane = 0; plane < 3; ++plane) {
                Bytes out(static_cast<size_t>(width), 0xEE);
                GetParam()->SplitPlane(line.data(), static_cast<uint32_t>(lineBytes), width, plane, out.data());
                ASSERT_EQ(out, oracle::Split(line, width, plane))
                    << "width " << width << ", line " << lineBytes << ", plane " << plane;
            }
        }
    }
}

TEST(Complement, EveryByteOfAnyLength) {
    for (uint32_t count = 0; count <= 33; ++count) {
        Bytes bytes(count);
        for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
        Complement(bytes.data(), count);
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>(~(i * 37 + 5))) << count;
    }
}

} // namespace
