/*
 * Saves small in-memory images through colour planning and row conversion, then turns the rows
 * back into colours to compare with the originals. FrameSource plays the reader, and Save runs
 * PlanSave and RowConverter over it and collects the plan, the pixels and the indices. Colours
 * that fit the planned depth must come back unchanged. Larger sets go through median cut at 4 bits
 * or 8 and are dithered to black and white at 1 bit, where the tests set bounds on the error or on
 * the share of white.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "host/images/colour_plan.h"
#include "host/images/pixel_rows.h"
#include "host/images/row_converter.h"

namespace {

// An image held in memory, one row at a time as the readers give it.
class FrameSource final : public ImageSource {
public:
    // The pixels must be whole rows packed without padding, one byte a pixel for Grey and three
    // for Rgb, since NextRow finds a row by multiplying its number by the row size.
    FrameSource(SampleKind kind, int32_t width, int32_t height, std::vector<uint8_t> pixels)
        : pixels_(std::move(pixels)) {
        info_.Kind = kind;
        info_.Width = width;
        info_.Height = height;
    }
    void Rewind() override { next_ = 0; }
    int32_t RowsRead() const override { return next_; }
    // Returns a view into pixels_, not a copy, so it must not outlive the source. A caller may
    // take at most Height rows between two rewinds.
    std::span<const uint8_t> NextRow() override {
        const size_t bytes = SourceRowBytes(info_);
        return {pixels_.data() + bytes * size_t(next_++), bytes};
    }

private:
    std::vector<uint8_t> pixels_;
    int32_t next_ = 0;
};

// The height comes from an integer division, so the number of pixels must be a multiple of width.
FrameSource RgbImage(int32_t width, const std::vector<Rgb>& pixels) {
    std::vector<uint8_t> bytes;
    for (const Rgb& c : pixels) bytes.insert(bytes.end(), {c.Red, c.Green, c.Blue});
    return {SampleKind::Rgb, width, int32_t(pixels.size()) / width, bytes};
}

// Plans the save as pcx would and converts every row; the palette index (or
// at 24 bits the colour) of every pixel.
struct Saved {
    SavePlan Plan;
    std::vector<Rgb> Pixels;
    // Stays empty at 24 bits, where a row holds colours instead of indices.
    std::vector<uint8_t> Indices;
};

// An empty depth leaves the choice to PlanSave. Planning may leave the source past its first row,
// so the rewind has to come between planning and conversion.
Saved Save(FrameSource& source, std::optional<int32_t> depth) {
    Saved saved{PlanSave(source, depth), {}, {}};
    source.Rewind();
    const SourceInfo& info = source.Info();
    RowConverter converter(saved.Plan, info);
    std::vector<uint8_t> row(RowBytes(info.Width, saved.Plan.Depth) + 8);
    for (int32_t y = 0; y < info.Height; ++y) {
        // One converter takes the rows from top to bottom; error diffusion needs that, as it
        // passes error on to the rows below.
        converter.Convert(source.NextRow(), row.data());
        for (int32_t x = 0; x < info.Width; ++x) {
            if (saved.Plan.Depth == 24) {
                const uint8_t* p = row.data() + 3 * size_t(x);
                saved.Pixels.push_back({p[0], p[1], p[2]});
                continue;
            }
            const uint8_t index = IndexAt(row, saved.Plan.Depth, x);
            saved.Indices.push_back(index);
            // at() throws for an index outside the palette, so a bad index fails the test instead
            // of reading past the entries.
            saved.Pixels.push_back(saved.Plan.Palette.at(index));
        }
    }
    return saved;
}

// The largest difference in a single channel, not a sum: {200, 40, 40} against {192, 48, 40} gives
// 8.
int ChannelError(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a.Red - b.Red), std::abs(a.Green - b.Green), std::abs(a.Blue - b.Blue)});
}

// `count` distinct colours, none with a channel of 1 (which the 2-colour map
// cannot hold).
std::vector<Rgb> DistinctColours(int count) {
    std::vector<Rgb> colours;
    // Green steps by 50 when red wraps, which keeps the colours apart: i = 0 gives {2, 2, 128} and
    // i = 254 gives {0, 52, 128}.
    for (int i = 0; i < count; ++i) colours.push_back({uint8_t((i + 2) & 0xFF), uint8_t(2 + (i + 2) / 256 * 50), 128});
    return colours;
}

// Each image is one row that holds each of its colours once. The table straddles the limits: 17
// colours no longer fit 4 bits, and 257 no longer fit 8. A depth that is asked for is kept even
// where fewer bits would do, as with 200 colours at 24.
TEST(ColourPlan, KeepsExactColoursWhenTheyFit) {
    const struct {
        int colours;
        std::optional<int32_t> depth;
        int32_t planned;
    } cases[] = {
        {2, {}, 8},   {3, {}, 4},   {16, {}, 4},  {17, {}, 8},  {256, {}, 8},
        {257, {}, 24}, {2, 8, 8},   {16, 8, 8},   {200, 24, 24}, {9, 4, 4}, {2, 1, 1},
    };
    for (const auto& c : cases) {
        const std::vector<Rgb> colours = DistinctColours(c.colours);
        FrameSource source = RgbImage(int32_t(colours.size()), colours);
        const Saved saved = Save(source, c.depth);
        EXPECT_EQ(saved.Plan.Depth, c.planned) << c.colours;
        EXPECT_EQ(saved.Plan.Method, Reduction::None) << c.colours;
        if (c.planned < 24) {
            // The palette has an entry for each possible index, however few colours the image has:
            // 3 colours at 4 bits still give 16 entries.
            EXPECT_EQ(saved.Plan.Palette.size(), size_t(1) << c.planned) << c.colours;
        }
        EXPECT_EQ(saved.Pixels, colours) << c.colours;
    }
}

// Most readers show a 1-bit page in black and white whatever its colour
// map, so by default only black and white pages get 1 bit.
TEST(ColourPlan, DefaultsToOneBitForBlackAndWhiteOnly) {
    // One colour is enough to decide: a lone white pixel gets 1 bit and a lone red one gets 8.
    // Black beside red also gets 8, since both colours of a pair must be black or white.
    const Rgb black{0, 0, 0}, white{255, 255, 255}, red{200, 0, 0}, blue{0, 0, 200};
    const struct {
        std::vector<Rgb> pixels;
        int32_t planned;
    } cases[] = {
        {{black, white, white}, 1}, {{white}, 1}, {{black}, 1}, {{red}, 8}, {{red, blue}, 8}, {{black, red}, 8},
        {{black, white, red}, 4},
    };
    for (const auto& c : cases) {
        FrameSource source = RgbImage(int32_t(c.pixels.size()), c.pixels);
        const Saved saved = Save(source, {});
        EXPECT_EQ(saved.Plan.Depth, c.planned) << c.pixels.size() << " pixels, first red " << int(c.pixels[0].Red);
        EXPECT_EQ(saved.Pixels, c.pixels);
    }
}

TEST(ColourPlan, KeepsExactGreysWhenTheyFit) {
    for (const int greys : {2, 16, 256}) {
        std::vector<uint8_t> pixels;
        // Runs from white down to black in equal steps, because 255 divides by 1, 15 and 255
        // without remainder. Sixteen greys lie 17 apart.
        for (int i = 0; i < greys; ++i) pixels.push_back(uint8_t(255 - i * 255 / (greys - 1)));
        FrameSource source(SampleKind::Grey, greys, 1, pixels);
        const Saved saved = Save(source, {});
        EXPECT_EQ(saved.Plan.Method, Reduction::None) << greys;
        EXPECT_EQ(saved.Plan.Depth, greys == 2 ? 1 : greys == 16 ? 4 : 8);
        for (size_t i = 0; i < pixels.size(); ++i) {
            EXPECT_EQ(saved.Pixels[i], (Rgb{pixels[i], pixels[i], pixels[i]})) << greys << " greys, pixel " << i;
        }
    }
}

// A 64 x 64 ramp of 4096 colours.
FrameSource Ramp() {
    std::vector<Rgb> pixels;
    for (int y = 0; y < 64; ++y) {
        // Red gives x and green gives y, so no two of the colours are equal. No channel wraps: red
        // and green end at 252, and blue falls no lower than 3.
        for (int x = 0; x < 64; ++x) pixels.push_back({uint8_t(x * 4), uint8_t(y * 4), uint8_t(255 - (x + y) * 2)});
    }
    return RgbImage(64, pixels);
}

TEST(MedianCut, FillsThePaletteAndEachPixelTakesANearEntry) {
    const struct {
        int32_t depth;
        int worstError; // a channel of any pixel against its entry
    } cases[] = {{4, 40}, {8, 12}};
    for (const auto& c : cases) {
        FrameSource source = Ramp();
        const Saved saved = Save(source, c.depth);
        EXPECT_EQ(saved.Plan.Method, Reduction::MedianCut);
        ASSERT_EQ(saved.Plan.Palette.size(), size_t(1) << c.depth);
        // Tuples bring the ordering that std::set needs.
        const std::set<std::tuple<int, int, int>> distinct = [&] {
            std::set<std::tuple<int, int, int>> entries;
            for (const Rgb& e : saved.Plan.Palette) entries.insert({e.Red, e.Green, e.Blue});
            return entries;
        }();
        EXPECT_EQ(distinct.size(), size_t(1) << c.depth) << "every entry is a colour of its own";
        EXPECT_EQ(std::set<uint8_t>(saved.Indices.begin(), saved.Indices.end()).size(), size_t(1) << c.depth)
            << "every entry is used";
        // Save has read the source to its end, and the original pixels are needed once more.
        source.Rewind();
        int worst = 0;
        for (int32_t y = 0; y < 64; ++y) {
            const auto row = source.NextRow();
            for (int32_t x = 0; x < 64; ++x) {
                const Rgb pixel{row[3 * size_t(x)], row[3 * size_t(x) + 1], row[3 * size_t(x) + 2]};
                worst = std::max(worst, ChannelError(pixel, saved.Pixels[size_t(y * 64 + x)]));
            }
        }
        EXPECT_LE(worst, c.worstError) << c.depth << " bits";
    }
}

TEST(MedianCut, EveryPixelTakesAnEntryOfItsOwnCluster) {
    // Three clusters of 27 colours each, far apart: whatever boxes the cut
    // makes, the nearest entry of a pixel lies in the pixel's own cluster.
    const Rgb centres[] = {{200, 40, 40}, {40, 160, 40}, {60, 60, 220}};
    std::vector<Rgb> pixels;
    std::vector<size_t> cluster;
    for (size_t k = 0; k < 3; ++k) {
        for (int d = 0; d < 27; ++d) {
            // Takes d as three base-3 digits, each turned into -8, 0 or 8. For d = 5 the offsets
            // are 8, 0 and -8, so the first centre yields {208, 40, 32}. An offset of -8 is held
            // as 248, and the cast around the sum wraps it back: 40 + 248 becomes 32.
            const auto offset = [&](int digit) { return uint8_t(((d / digit) % 3 - 1) * 8); };
            pixels.push_back({uint8_t(centres[k].Red + offset(1)), uint8_t(centres[k].Green + offset(3)),
                              uint8_t(centres[k].Blue + offset(9))});
            cluster.push_back(k);
        }
    }
    // Lightness sorting must not mix the entries up: the clusters come in an
    // order other than their lightness.
    for (const int32_t depth : {4, 8}) {
        FrameSource source = RgbImage(27, pixels);
        const Saved saved = Save(source, depth);
        // The 81 colours are too many for 16 entries but fit in 256, so only the 4-bit save is
        // reduced.
        ASSERT_EQ(saved.Plan.Method, depth == 4 ? Reduction::MedianCut : Reduction::None);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // A cluster reaches 8 from its centre in each channel, while any two centres lie at
            // least 160 apart in some channel. An entry from another cluster therefore cannot
            // pass.
            EXPECT_LE(ChannelError(saved.Pixels[i], centres[cluster[i]]), 8) << depth << " bits, pixel " << i;
        }
    }
}

// The share of white among the pixels of a dithered grey.
double WhiteShare(const Saved& saved, size_t begin, size_t end) {
    size_t white = 0;
    for (size_t i = begin; i < end; ++i) white += saved.Pixels[i] == Rgb{255, 255, 255} ? 1 : 0;
    return double(white) / double(end - begin);
}

TEST(ErrorDiffusion, ShadesOfGreyBecomeTheirShareOfWhite) {
    const struct {
        SampleKind kind;
        uint8_t grey;
    } cases[] = {
        {SampleKind::Grey, 128}, {SampleKind::Rgb, 128}, {SampleKind::Grey, 64},
        {SampleKind::Grey, 192}, {SampleKind::Rgb, 32},  {SampleKind::Grey, 250},
    };
    constexpr int32_t Side = 64;
    for (const auto& c : cases) {
        // A grey field under a line of two dark greys: more colours than
        // two, which a 1-bit palette could hold as they are.
        std::vector<Rgb> pixels(Side * Side, Rgb{c.grey, c.grey, c.grey});
        for (int32_t x = 0; x < Side; ++x) pixels[size_t(x)] = x % 2 ? Rgb{20, 20, 20} : Rgb{40, 40, 40};
        std::vector<uint8_t> bytes;
        for (const Rgb& p : pixels) {
            // The three channels are equal in these pixels, so red alone serves as the grey
            // sample.
            if (c.kind == SampleKind::Grey) bytes.push_back(p.Red);
            else bytes.insert(bytes.end(), {p.Red, p.Green, p.Blue});
        }
        FrameSource source(c.kind, Side, Side, bytes);
        const Saved saved = Save(source, 1);
        ASSERT_EQ(saved.Plan.Method, Reduction::Dither) << int(c.grey);
        ASSERT_EQ(saved.Plan.Palette, (std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}}));
        // Counting starts at Side to leave out the line of dark greys. For grey 128 about 50.2
        // percent of the other 4032 pixels should be white, some 2024, and the tolerance allows
        // about 80 more or fewer.
        EXPECT_NEAR(WhiteShare(saved, Side, pixels.size()), c.grey / 255.0, 0.02) << int(c.grey);
    }
}

TEST(ErrorDiffusion, LeavesPureBlackAndWhiteAsTheyAre) {
    // Bands of black, mid grey and white: the error the grey band spreads
    // never turns a black or white pixel next to it.
    constexpr int32_t Width = 48, Height = 32;
    const uint8_t bands[] = {0, 128, 255, 128, 0, 255};
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < Height; ++y) {
        // Six bands of 8 pixels fill the width of 48, so each grey band has black on one side and
        // white on the other.
        for (int32_t x = 0; x < Width; ++x) pixels.push_back(bands[x / 8]);
    }
    for (const SampleKind kind : {SampleKind::Grey, SampleKind::Rgb}) {
        std::vector<uint8_t> bytes;
        for (const uint8_t g : pixels) {
            if (kind == SampleKind::Grey) bytes.push_back(g);
            else bytes.insert(bytes.end(), {g, g, g});
        }
        FrameSource source(kind, Width, Height, bytes);
        const Saved saved = Save(source, 1);
        ASSERT_EQ(saved.Plan.Method, Reduction::Dither);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // A grey pixel may come out as either colour, so only the pure ones are compared.
            if (pixels[i] == 128) continue;
            EXPECT_EQ(saved.Pixels[i], (Rgb{pixels[i], pixels[i], pixels[i]})) << "pixel " << i;
        }
    }
}

} // namespace
