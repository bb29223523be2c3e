// fltLoad end to end on one small page of each layout, checked against rows
// built here from the plane lines the page was made of.
#include <gtest/gtest.h>

#include <random>

#include "load_host.h"
#include "memory_kernel.h"
#include "pcx_fixture.h"

namespace {

using fixture::Bytes;

// How a row of the bitmap comes from the plane lines of one image line.
enum class Shape {
    AsDecoded,   // the single plane line itself
    Widened,     // one line of 2-bit pixels as 4-bit pixels
    Widened3,    // one line of 3-bit pixels as 4-bit pixels
    TwoBitPlanes, // two planes of 2-bit pixels, pixel = plane 0 + 4 * plane 1, as 4-bit pixels
    BitPlanes,   // 1-bit planes, pixel = sum of plane k bit << k, as 4-bit pixels
    Interleaved, // bytes of planes 0, 1, 2 side by side
};

struct LayoutCase {
    const char* what;
    int planes, bits, width, height, planeBytes;
    Shape shape;
    int32_t bitsPerPixel, colors;
    uint8_t version = 5;
    uint8_t encoding = 1;
    bool trailingPalette = false;
    bool inDcx = false; // page 2 of three, between pages of other colours
};

uint8_t Bit(const Bytes& line, int x) { return (line[x / 8] >> (7 - x % 8)) & 1; }

void PutNibble(Bytes& row, int x, int v) { row[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4); }

Bytes ExpectedRow(const LayoutCase& c, const std::vector<Bytes>& lines) {
    const int b = c.planeBytes > 0 ? c.planeBytes : 0;
    auto plane = [&](int k) { return k < static_cast<int>(lines.size()) ? lines[k] : Bytes(b); };
    switch (c.shape) {
    case Shape::AsDecoded: return plane(0);
    case Shape::Widened: {
        Bytes row(2 * b);
        for (int x = 0; x < 4 * b; ++x) PutNibble(row, x, (lines[0][x / 4] >> (6 - 2 * (x % 4))) & 3);
        return row;
    }
    case Shape::Widened3: {
        const int pixels = 8 * b / 3;
        Bytes row((pixels + 1) / 2);
        for (int x = 0; x < pixels; ++x) {
            PutNibble(row, x, Bit(lines[0], 3 * x) << 2 | Bit(lines[0], 3 * x + 1) << 1 | Bit(lines[0], 3 * x + 2));
        }
        return row;
    }
    case Shape::TwoBitPlanes: {
        Bytes row(2 * b);
        auto pair = [&](int k, int x) { return (plane(k)[x / 4] >> (6 - 2 * (x % 4))) & 3; };
        for (int x = 0; x < 4 * b; ++x) PutNibble(row, x, pair(0, x) | pair(1, x) << 2);
        return row;
    }
    case Shape::BitPlanes: {
        const int used = c.planes * c.bits == 2 ? 2 : c.planes * c.bits;
        Bytes row(4 * b);
        for (int x = 0; x < 8 * b; ++x) {
            int v = 0;
            for (int k = 0; k < used; ++k) v |= Bit(plane(k), x) << k;
            PutNibble(row, x, v);
        }
        return row;
    }
    case Shape::Interleaved: {
        Bytes row(3 * b);
        for (int j = 0; j < b; ++j) {
            for (int k = 0; k < 3; ++k) row[3 * j + k] = plane(k)[j];
        }
        return row;
    }
    }
    return {};
}

std::vector<uint8_t> Triples(int seed) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {uint8_t(i + seed), uint8_t(i * 3), uint8_t(seed)});
    return rgb;
}

struct Built {
    Bytes file;
    std::vector<std::vector<Bytes>> lines; // per image line, per plane
};

Built Build(const LayoutCase& c) {
    std::mt19937 rng(static_cast<uint32_t>(c.planes * 1000 + c.bits * 10 + c.width));
    Built built;
    Bytes raw;
    const int planeLines = c.planes > 1 ? c.planes : 1;
    for (int y = 0; y < c.height && c.planeBytes > 0; ++y) {
        std::vector<Bytes> planes;
        for (int k = 0; k < planeLines; ++k) {
            Bytes line(c.planeBytes);
            for (size_t i = 0; i < line.size(); ++i) {
                // Some runs, so that coded runs cross plane and line ends.
                line[i] = i > 0 && rng() % 3 == 0 ? line[i - 1] : static_cast<uint8_t>(rng());
            }
            raw.insert(raw.end(), line.begin(), line.end());
            planes.push_back(line);
        }
        built.lines.push_back(planes);
    }
    PcxHeader h = fixture::Header(c.planes, c.bits, c.width, c.height, c.planeBytes);
    h.Version = c.version;
    h.Encoding = c.encoding;
    h.HDpi = 150;
    h.VDpi = -3;
    for (int i = 0; i < 48; ++i) h.ColorMap[i] = static_cast<uint8_t>(5 * i);
    Bytes page = fixture::Page(h, c.encoding == 0 ? raw : fixture::CodeRuns(raw));
    if (c.trailingPalette) page = fixture::Concat({page, fixture::TrailingBlock(Triples(1))});
    if (c.inDcx) {
        const Bytes other = fixture::Concat(
            {fixture::Page(fixture::Header(1, 8, 2, 1, 2), {1, 2}), fixture::TrailingBlock(Triples(99))});
        built.file = fixture::Dcx({other, page, other});
    } else {
        built.file = page;
    }
    return built;
}

const LayoutCase Cases[] = {
    {"1 x 1", 1, 1, 13, 3, 2, Shape::AsDecoded, 1, 2},
    {"1 x 2 packed, widened to 4 bits", 1, 2, 7, 2, 2, Shape::Widened, 4, 16},
    {"2 x 1, merged to 4 bits", 2, 1, 12, 3, 2, Shape::BitPlanes, 4, 16},
    {"3 x 1, version 5", 3, 1, 16, 3, 2, Shape::BitPlanes, 4, 16},
    {"3 x 1, version 4", 3, 1, 9, 2, 2, Shape::BitPlanes, 4, 16, 4},
    {"4 x 1", 4, 1, 20, 3, 4, Shape::BitPlanes, 4, 16},
    {"1 x 4", 1, 4, 5, 3, 4, Shape::AsDecoded, 4, 16},
    {"1 x 8 with its palette", 1, 8, 6, 3, 6, Shape::AsDecoded, 8, 256, 5, 1, true},
    {"1 x 8 without a palette", 1, 8, 6, 3, 6, Shape::AsDecoded, 8, 256},
    {"1 x 8, page 2 of a DCX file", 1, 8, 3, 2, 4, Shape::AsDecoded, 8, 256, 5, 1, true, true},
    {"3 x 8", 3, 8, 5, 3, 6, Shape::Interleaved, 24, 0},
    {"3 x 8, page 2 of a DCX file", 3, 8, 4, 2, 4, Shape::Interleaved, 24, 0, 5, 1, false, true},
    {"4 x 8 drops the fourth plane", 4, 8, 3, 2, 4, Shape::Interleaved, 24, 0},
    {"1 x 24 as decoded, padded to the bitmap's row", 1, 24, 3, 2, 10, Shape::AsDecoded, 24, 0},
    {"5 x 1 interleaves its first planes", 5, 1, 9, 2, 2, Shape::Interleaved, 24, 0},
    {"8 x 1 is 256 colours, interleaved", 8, 1, 8, 2, 2, Shape::Interleaved, 8, 256},
    {"uncompressed 1 x 8", 1, 8, 4, 3, 4, Shape::AsDecoded, 8, 256, 5, 0},
    {"uncompressed 3 x 8", 3, 8, 3, 3, 4, Shape::Interleaved, 24, 0, 5, 0},
    {"uncompressed 1 x 1", 1, 1, 16, 2, 2, Shape::AsDecoded, 1, 2, 5, 0},
    {"encoding 2 is run-length coded", 1, 8, 4, 2, 4, Shape::AsDecoded, 8, 256, 5, 2},
    {"version 6 loads", 1, 1, 8, 2, 2, Shape::AsDecoded, 1, 2, 6},
    {"version 255 loads", 1, 1, 8, 2, 2, Shape::AsDecoded, 1, 2, 255},
    // Hostile headers: each must load in bounds, with missing planes as zeros.
    {"2 x 8: no third plane to interleave", 2, 8, 4, 2, 4, Shape::Interleaved, 24, 0},
    {"2 x 4: 256 colours from two planes", 2, 4, 4, 2, 4, Shape::Interleaved, 8, 256},
    {"2 x 2, merged to 4 bits", 2, 2, 8, 2, 2, Shape::TwoBitPlanes, 4, 16},
    {"1 x 3 packed, widened to 4 bits", 1, 3, 5, 2, 3, Shape::Widened3, 4, 16},
    {"1 x 3 packed, a line not a multiple of 3 bytes", 1, 3, 7, 2, 4, Shape::Widened3, 4, 16},
    {"0 planes: one line, 24 bits", 0, 8, 4, 2, 4, Shape::AsDecoded, 24, 0},
    {"-1 x -8: one line, 256 colours", -1, -8, 4, 2, 4, Shape::AsDecoded, 8, 256},
    {"-1 x -1: one line, 2 colours", -1, -1, 16, 2, 2, Shape::AsDecoded, 1, 2},
    {"bytes per line 0", 3, 8, 4, 2, 0, Shape::Interleaved, 24, 0},
    {"negative bytes per line", 1, 8, 4, 2, -6, Shape::AsDecoded, 8, 256},
    {"tiny lines, wide window: rows padded to the bitmap's", 3, 8, 2000, 2, 2, Shape::Interleaved, 24, 0},
    {"lines longer than the bitmap's rows", 1, 8, 2, 2, 40, Shape::AsDecoded, 8, 256},
};

TEST(LoadLayouts, RowsPaletteAndFields) {
    for (const LayoutCase& c : Cases) {
        memory_kernel::Reset();
        const Built built = Build(c);
        memory_kernel::PutFile("page", built.file);
        load_host::LoadOptions options;
        options.Page = c.inDcx ? 2 : 1;
        options.ReadBufferSize = 7; // refills mid-line and mid-run
        const load_host::LoadedPage page = load_host::LoadPage("page", options);
        ASSERT_EQ(page.Status, 1) << c.what;
        EXPECT_EQ(page.Bitmap.Width, c.width) << c.what;
        EXPECT_EQ(page.Bitmap.BitsPerPixel, c.bitsPerPixel) << c.what;
        EXPECT_EQ(page.Bitmap.ColorCount, c.colors) << c.what;
        EXPECT_EQ(page.Palette.size(), static_cast<size_t>(c.colors)) << c.what;
        EXPECT_EQ(page.Bitmap.XResolution, 150) << c.what;
        EXPECT_EQ(page.Bitmap.YResolution, -3) << c.what;
        ASSERT_EQ(page.Rows, c.height) << c.what;
        const auto stride = static_cast<size_t>(page.Bitmap.BytesPerLine);
        for (int y = 0; y < c.height; ++y) {
            Bytes expected = y < static_cast<int>(built.lines.size()) ? ExpectedRow(c, built.lines[y]) : Bytes{};
            expected.resize(stride, 0); // past what was decoded: zeros
            EXPECT_EQ(Bytes(page.Row(y), page.Row(y) + stride), expected) << c.what << ", row " << y;
        }
        EXPECT_EQ(memory_kernel::OpenHandles(), 0) << c.what;
        EXPECT_EQ(memory_kernel::LiveBlocks(), 0) << c.what;
    }
}

// Which colours each layout gets: the fixed set, the header's map, the page's
// own block, or grey.
TEST(LoadLayouts, Palettes) {
    const struct {
        int layout;
        int entry;
        uint8_t red, green, blue;
    } cases[] = {
        {0, 1, 15, 20, 25},  // 1 x 1: the map's second triple
        {3, 1, 15, 20, 25},  // 3 x 1, version 5: the map
        {4, 1, 0, 0, 255},   // 3 x 1, version 4: fixed, entry 1 blue
        {4, 6, 255, 255, 0}, // red and green
        {4, 9, 0, 0, 0},     // past the 8 fixed colours
        {7, 2, 3, 6, 1},     // the page's block
        {8, 200, 200, 200, 200},
        {9, 2, 3, 6, 1}, // page 2's block, not the next page's
    };
    for (const auto& c : cases) {
        const LayoutCase& layout = Cases[c.layout];
        memory_kernel::Reset();
        memory_kernel::PutFile("page", Build(layout).file);
        load_host::LoadOptions options;
        options.Page = layout.inDcx ? 2 : 1;
        const load_host::LoadedPage page = load_host::LoadPage("page", options);
        ASSERT_GT(page.Palette.size(), static_cast<size_t>(c.entry)) << layout.what;
        const PaletteEntry& e = page.Palette[c.entry];
        EXPECT_EQ(e.Red, c.red) << layout.what << ", entry " << c.entry;
        EXPECT_EQ(e.Green, c.green) << layout.what << ", entry " << c.entry;
        EXPECT_EQ(e.Blue, c.blue) << layout.what << ", entry " << c.entry;
    }
}

TEST(LoadLayouts, DataEndingEarlyGivesZeroRows) {
    memory_kernel::Reset();
    // Three rows of 4 bytes promised; the data stops after 5 bytes, mid-row 1.
    memory_kernel::PutFile("page", fixture::Page(fixture::Header(1, 8, 4, 3, 4), {1, 2, 3, 4, 0xC2, 9, 0xC7}));
    const load_host::LoadedPage page = load_host::LoadPage("page");
    ASSERT_EQ(page.Status, 1);
    ASSERT_EQ(page.Rows, 3);
    EXPECT_EQ(page.Frame, (Bytes{1, 2, 3, 4, 9, 9, 0, 0, 0, 0, 0, 0}));
}

} // namespace
