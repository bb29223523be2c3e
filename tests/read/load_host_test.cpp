/*
 * Loads one 8-bit page through load_host::LoadPage and checks that the returned copy still holds
 * its rows, palette and fields when the kernel has no live bitmap, block or handle left.
 */
#include <gtest/gtest.h>

#include "load_host.h"
#include "memory_kernel.h"
#include "pcx_fixture.h"

namespace {

TEST(LoadHost, KeepsRowsPaletteAndFieldsAndReleasesTheBitmap) {
    memory_kernel::Reset();
    // Two 8-bit rows of 3 pixels, with a palette whose colour i is (i, 2i, 3i).
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
    // The fourth byte of each line is padding. 0xC7 has both top bits set, so it must be coded as
    // a run to survive as a pixel.
    const fixture::Bytes raw{1, 2, 0xC7, 0, 9, 9, 9, 0};
    memory_kernel::PutFile("p.pcx", fixture::Concat({fixture::Page(fixture::Header(1, 8, 3, 2, 4),
                                                                   fixture::CodeRuns(raw)),
                                                     fixture::TrailingBlock(rgb)}));
    const load_host::LoadedPage page = load_host::LoadPage("p.pcx");
    ASSERT_EQ(page.Status, 1);
    EXPECT_EQ(page.Rows, 2);
    EXPECT_EQ(page.Bitmap.Width, 3);
    EXPECT_EQ(page.Bitmap.BitsPerPixel, 8);
    EXPECT_EQ(page.Bitmap.ColorCount, 256);
    EXPECT_EQ(page.RowBytes(), 3u);
    // Frame keeps the padded rows, 2 x 4 bytes, while RowBytes counts the 3 pixel bytes.
    ASSERT_EQ(page.Frame.size(), 8u);
    EXPECT_EQ(fixture::Bytes(page.Row(0), page.Row(0) + 3), (fixture::Bytes{1, 2, 0xC7}));
    EXPECT_EQ(fixture::Bytes(page.Row(1), page.Row(1) + 3), (fixture::Bytes{9, 9, 9}));
    ASSERT_EQ(page.Palette.size(), 256u);
    EXPECT_EQ(page.Palette[100].Red, 100);
    EXPECT_EQ(page.Palette[100].Green, 200);
    EXPECT_EQ(page.Palette[100].Blue, 44); // 300 mod 256
    EXPECT_EQ(memory_kernel::LiveBitmaps(), 0);
    EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
    EXPECT_EQ(memory_kernel::OpenHandles(), 0);
}

} // namespace
