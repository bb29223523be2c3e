/*
 * Calls the module's entry points directly and checks the status each gives before any file work
 * starts. Both depth tests reset the in-memory kernel first and expect its log to be empty at the
 * end, so a refused request must not have reached a logged call.
 */
#include <gtest/gtest.h>

#include "filter/filter.h"
#include "memory_kernel.h"

namespace {

TEST(EntryPoints, DllMainAcceptsEveryReason) {
    for (uint32_t reason : {0u, 1u, 2u, 3u, 99u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;
}

TEST(EntryPoints, LoadTestsTheDepthBeforeTheFileName) {
    memory_kernel::Reset();
    for (int32_t depth : {0, 2, 3, 5, 7, 12, 15, 31, 33, -1}) {
        BitmapDesc bitmap{};
        bitmap.BitsPerPixel = depth;
        LoadRequest request{};
        request.Bitmap = &bitmap;
        EXPECT_EQ(fltLoad(&request), StatusBadBitsPerPixel) << depth;
    }
    // A supported depth passes on to the next check and fails for want of a name, so the two
    // statuses together show the order.
    for (int32_t depth : {1, 4, 8, 16, 24, 32}) {
        BitmapDesc bitmap{};
        bitmap.BitsPerPixel = depth;
        LoadRequest request{};
        request.Bitmap = &bitmap;
        EXPECT_EQ(fltLoad(&request), StatusNoFileName) << depth;
    }
    EXPECT_TRUE(memory_kernel::Log().empty());
}

// A callback that fails the test if it runs at all; the refusal has to come first.
int32_t FLTAPI NeverCalled(BitmapDesc*, BitmapDesc**, int32_t, uint32_t*, uint8_t**, int32_t,
                           uintptr_t, uintptr_t, PaletteBlock**) {
    ADD_FAILURE() << "PrepareBitmap called";
    return 0;
}

TEST(EntryPoints, SaveRefusesOtherDepthsBeforeAnyCallback) {
    memory_kernel::Reset();
    for (int32_t depth : {0, 2, 3, 16, 32, -24}) {
        BitmapDesc bitmap{};
        SaveRequest request{};
        request.FileName = "out.pcx";
        request.Bitmap = &bitmap;
        request.BitsPerPixel = depth;
        request.PrepareBitmap = NeverCalled;
        EXPECT_EQ(fltSave(&request), StatusBadBitsPerPixel) << depth;
        EXPECT_EQ(request.Flags, 0u);
    }
    EXPECT_TRUE(memory_kernel::Log().empty());
}

} // namespace
