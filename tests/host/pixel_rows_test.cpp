// The table expansion of palette rows, judged pixel by pixel against the
// palette entry of each pixel's index.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/images/pixel_rows.h"

namespace {

// The palette gets 2, 16 or 256 entries, one for every index the depth can express, so random row
// bytes cannot point outside it. A grey page makes the same three draws per entry but uses the
// first for all channels.
PageImage RandomPage(int32_t width, int32_t depth, bool grey, std::mt19937& random) {
    PageImage page;
    page.Width = width;
    page.Height = 1;
    page.Depth = depth;
    for (int i = 0; i < (1 << depth); ++i) {
        const auto r = uint8_t(random()), g = uint8_t(random()), b = uint8_t(random());
        page.Palette.push_back(grey ? Rgb{r, r, r} : Rgb{r, g, b});
    }
    return page;
}

TEST(RowExpander, ExpandsEveryDepthAndWidthThroughThePalette) {
    // A fixed seed gives the same palettes and rows on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const int32_t depth : {1, 4, 8}) {
        // Widths that end mid-byte at each depth, and one byte's worth.
        for (const int32_t width : {1, 2, 3, 7, 8, 9, 15, 17, 333}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", width " + std::to_string(width));
            const PageImage colourPage = RandomPage(width, depth, false, random);
            const PageImage greyPage = RandomPage(width, depth, true, random);
            // Each expander serves four rows in turn, so anything left over from an earlier row
            // would show.
            RowExpander colour(colourPage), grey(greyPage);
            for (int trial = 0; trial < 4; ++trial) {
                std::vector<uint8_t> row(RowBytes(width, depth));
                for (uint8_t& b : row) b = uint8_t(random());
                const auto rgb = colour.Colour(row);
                const auto greys = grey.Grey(row);
                // The result ends at the width, not at the last byte's end: 3 pixels of 1 bit give
                // 9 colour bytes and 3 grey ones.
                ASSERT_EQ(rgb.size(), size_t(width) * 3);
                ASSERT_EQ(greys.size(), size_t(width));
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t index = IndexAt(row, depth, x);
                    const Rgb& c = colourPage.Palette[index];
                    ASSERT_EQ(rgb[size_t(x) * 3], c.Red) << "x " << x;
                    ASSERT_EQ(rgb[size_t(x) * 3 + 1], c.Green) << "x " << x;
                    ASSERT_EQ(rgb[size_t(x) * 3 + 2], c.Blue) << "x " << x;
                    // Red stands for the grey value because the three channels of a grey entry are
                    // equal.
                    ASSERT_EQ(greys[size_t(x)], greyPage.Palette[index].Red) << "x " << x;
                }
            }
        }
    }
}

TEST(RowExpander, PassesTrueColourRowsThrough) {
    PageImage page;
    page.Width = 3;
    page.Height = 1;
    page.Depth = 24;
    RowExpander expander(page);
    const std::vector<uint8_t> row{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE}; // one byte of padding
    const auto rgb = expander.Colour(row);
    // Three pixels take 9 of the 10 bytes, so the result must stop before 0xEE.
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.end()), std::vector<uint8_t>(row.begin(), row.end() - 1));
}

} // namespace
