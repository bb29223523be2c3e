#include <gtest/gtest.h>

#include <climits>

#include "write/save_layout.h"

namespace {

TEST(PlanSaveLayout, SizesPerDepthAndLine) {
    struct Case {
        int32_t width, bytesPerLine, depth;
        uint32_t planeLine, coding, planeBuffer;
    } cases[] = {
        {16, 4, 1, 2, 36, 0},
        {17, 4, 1, 4, 38, 0},
        {640, 320, 4, 320, 1284, 0},
        {5, 8, 8, 6, 14, 0},
        {5, 5, 8, 6, 14, 6},    // unpadded host rows: the pad byte is supplied
        {16, 1, 1, 2, 36, 2},
        {3, 12, 24, 4, 10, 12}, // 24 bits: the plane buffer holds the host's line length
        {3, 2, 24, 4, 10, 4},   // ... and never less than a plane line
        {0, 0, 8, 0, 4, 0},
        {4, -8, 8, 4, 12, 4},   // a negative line length counts as no bytes
    };
    for (const Case& c : cases) {
        BitmapDesc prepared{};
        prepared.Width = c.width;
        prepared.BytesPerLine = c.bytesPerLine;
        SaveLayout layout{};
        ASSERT_EQ(PlanSaveLayout(&prepared, c.depth, &layout), StatusSuccess) << c.width;
        EXPECT_EQ(layout.PlaneLineBytes, c.planeLine) << c.width << "@" << c.depth;
        EXPECT_EQ(layout.CodingBytes, c.coding) << c.width << "@" << c.depth;
        EXPECT_EQ(layout.PlaneBufferBytes, c.planeBuffer) << c.width << "@" << c.depth;
        EXPECT_EQ(layout.Planes, c.depth == 24 ? 3 : 1);
    }
}

TEST(PlanSaveLayout, WidthsNoBufferFitsAreRefused) {
    for (int32_t width : {-1, -2, INT32_MIN, INT32_MAX, INT32_MAX - 1}) {
        BitmapDesc prepared{};
        prepared.Width = width;
        SaveLayout layout{};
        EXPECT_EQ(PlanSaveLayout(&prepared, 8, &layout), StatusNoMemory) << width;
    }
    BitmapDesc widest{};
    widest.Width = INT32_MAX - 2; // 2 x W + 4 is the largest 32-bit size
    SaveLayout layout{};
    ASSERT_EQ(PlanSaveLayout(&widest, 8, &layout), StatusSuccess);
    EXPECT_EQ(layout.CodingBytes, UINT32_MAX - 1);
}

} // namespace
