/*
 * Checks how a page's planes and bits per plane decide the palette and the row layout of a loaded
 * page. The product of the two selects a colour class, the class steers where BuildLoadPalette
 * finds its colours, and the same product tells MergePlaneLine how to join the planes of a row.
 * Files, the call log and injected faults live in the in-memory kernel, which the palette tests
 * share, so their loops reset it before setting up a case. Output buffers of the merge tests carry
 * 0xEE bytes past the row to expose a write beyond its end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "format/color_class.h"
#include "kernel_levels.h"
#include "line_oracles.h"
#include "memory_kernel.h"
#include "pcx_fixture.h"
#include "read/load_palette.h"
#include "read/page_reader.h"
#include "read/plane_merge.h"

namespace {

using fixture::Bytes;
using memory_kernel::Op;

// Products 2 and 3 are widened to 4 bits and 16 colours, the same class as 4. Anything outside 1
// to 4 and 8, zero and negative products included, must fall to 24 bits with no palette.
TEST(SelectColorClass, ByProduct) {
    const struct {
        int32_t product, bitsPerPixel, colors;
    } cases[] = {
        {1, 1, 2},   {2, 4, 16},   {3, 4, 16},  {4, 4, 16},    {5, 24, 0},  {6, 24, 0}, {7, 24, 0},
        {8, 8, 256}, {9, 24, 0},   {16, 24, 0}, {24, 24, 0},   {32, 24, 0}, {0, 24, 0}, {-1, 24, 0},
        {-8, 24, 0}, {16129, 24, 0},
    };
    for (const auto& c : cases) {
        const ColorClass cc = SelectColorClass(c.product);
        EXPECT_EQ(cc.BitsPerPixel, c.bitsPerPixel) << c.product;
        EXPECT_EQ(cc.Colors, c.colors) << c.product;
    }
}

struct Rgb {
    uint8_t r, g, b;
};

// Fills the map from its first triple and leaves the remaining bytes as the fixture made them. The
// count is not checked, so a caller may pass at most the 16 triples that a header holds.
PcxHeader WithMap(int planes, int bits, uint8_t version, std::initializer_list<Rgb> map) {
    PcxHeader h = fixture::Header(planes, bits, 8, 1, 2);
    h.Version = version;
    int i = 0;
    for (const Rgb& c : map) {
        h.ColorMap[3 * i] = c.r;
        h.ColorMap[3 * i + 1] = c.g;
        h.ColorMap[3 * i + 2] = c.b;
        ++i;
    }
    return h;
}

// Entries as red, green, blue, to read like the map.
std::vector<Rgb> Colors(const PaletteEntry* table, int count) {
    std::vector<Rgb> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({table[i].Red, table[i].Green, table[i].Blue});
        // Checked during the conversion, because Rgb has no place for this byte and comparing the
        // results could not reveal a wrong one.
        EXPECT_EQ(table[i].Reserved, 0);
    }
    return out;
}

bool operator==(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
// The casts print the components as numbers; a uint8_t sent to a stream comes out as a character.
void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")"; }

const Rgb Black{0, 0, 0}, White{255, 255, 255};

// These palettes must come from the header alone: the file handle passed is -1, and the kernel's
// log must still be empty after the call.
TEST(BuildLoadPalette, FromTheHeader) {
    const Rgb sixteen[16] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}, {19, 20, 21},
                             {22, 23, 24}, {25, 26, 27}, {28, 29, 30}, {31, 32, 33}, {34, 35, 36}, {37, 38, 39},
                             {40, 41, 42}, {43, 44, 45}, {46, 47, 48}};
    // The first eight entries follow the bits of their index: bit 0 is blue, bit 1 green and bit 2
    // red. Index 3 is therefore {0, 255, 255} and index 6 is {255, 255, 0}.
    const std::vector<Rgb> fixed = {Black, {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255},
                                    {255, 255, 0}, White, Black, Black, Black, Black, Black, Black, Black, Black};
    PcxHeader full = WithMap(4, 1, 5, {});
    // Rgb is three bytes without padding, so the array copies straight over the 48 map bytes in
    // red, green, blue order.
    std::memcpy(full.ColorMap, sixteen, sizeof sixteen);
    const std::vector<Rgb> mapped(sixteen, sixteen + 16);
    // Both helpers take the header by value, so they can be nested and the shared full header
    // stays unchanged from case to case.
    auto version = [](PcxHeader h, uint8_t v) {
        h.Version = v;
        return h;
    };
    auto planes = [](PcxHeader h, int p, int b) {
        h.Planes = static_cast<int8_t>(p);
        h.BitsPerPlane = static_cast<int8_t>(b);
        return h;
    };
    const struct {
        const char* what;
        PcxHeader header;
        std::vector<Rgb> expected; // the first entries; every later entry is black
    } cases[] = {
        {"two equal black triples", WithMap(1, 1, 5, {Black, Black}), {Black, White}},
        {"any two equal triples", WithMap(1, 1, 5, {{9, 8, 7}, {9, 8, 7}}), {Black, White}},
        {"0 and 1 mean black and white", WithMap(1, 1, 5, {Black, {1, 1, 1}}), {Black, White}},
        {"black and white as they are", WithMap(1, 1, 5, {Black, White}), {Black, White}},
        {"white then black as it is", WithMap(1, 1, 5, {White, Black}), {White, Black}},
        {"each 1 becomes 255, 2 stays", WithMap(1, 1, 5, {{2, 1, 0}, {1, 30, 2}}), {{2, 255, 0}, {255, 30, 2}}},
        {"16 colours from the map", planes(full, 4, 1), mapped},
        {"one plane of 4 bits", planes(full, 1, 4), mapped},
        {"2 planes of 1 bit", planes(full, 2, 1), mapped},
        {"one plane of 2 bits", planes(full, 1, 2), mapped},
        {"3 planes, version 5, take the map", planes(full, 3, 1), mapped},
        {"3 planes, version 4, fixed colours", version(planes(full, 3, 1), 4), fixed},
        {"4 planes, version 4, take the map", version(planes(full, 4, 1), 4), mapped},
        {"24 bits: nothing", planes(full, 3, 8), {}},
        {"odd product: nothing", planes(full, 5, 1), {}},
    };
    for (const auto& c : cases) {
        memory_kernel::Reset();
        PaletteEntry table[256] = {};
        const int32_t product = PixelProduct(c.header);
        const PageLocation location{1, 0, 128};
        ASSERT_EQ(BuildLoadPalette(SelectColorClass(product), product, c.header, -1, location, table), 1) << c.what;
        // An empty expectation grows to 256 black entries, which is how the cases that build
        // nothing show that the zeroed table was left black.
        std::vector<Rgb> expected = c.expected;
        expected.resize(256, Black);
        EXPECT_EQ(Colors(table, 256), expected) << c.what;
        EXPECT_TRUE(memory_kernel::Log().empty()) << c.what;
    }
}

// The channels run differently, so swapped components or a shifted start would show: entry 200 is
// {55, 200, 100}.
std::vector<uint8_t> Triples(int count) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < count; ++i) rgb.insert(rgb.end(), {uint8_t(255 - i), uint8_t(i), uint8_t(i / 2)});
    return rgb;
}

TEST(BuildLoadPalette, FromTheEndOfThePage) {
    std::vector<Rgb> block, grey;
    for (int i = 0; i < 256; ++i) {
        block.push_back({uint8_t(255 - i), uint8_t(i), uint8_t(i / 2)});
        grey.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    }
    // 0xC4 carries a run count of 4 in its low six bits, so the pair codes four bytes of 9. It
    // also makes the first coded byte easy to recognise after the call.
    const Bytes page = fixture::Page(fixture::Header(1, 8, 4, 1, 4), {0xC4, 9});
    Bytes noMarker = fixture::TrailingBlock(Triples(256));
    noMarker[0] = 13;
    const Bytes withBlock = fixture::Concat({page, fixture::TrailingBlock(Triples(256))});
    // 800 bytes: 769 from the end stands map byte 15, a 12, followed by 768
    // bytes of header and data. The block would overlap the header, so there
    // is none.
    PcxHeader marked = fixture::Header(1, 8, 4, 1, 4);
    // The map starts at header byte 16, so its byte 15 is file offset 31, which is 800 - 769.
    marked.ColorMap[15] = TrailingPaletteMarker;
    Bytes inHeader = fixture::Page(marked, {0xC4, 9});
    inHeader.resize(800, 0x33);
    const struct {
        const char* what;
        Bytes file;
        int32_t page;
        memory_kernel::Fault fault;
        std::vector<Rgb> expected;
    } cases[] = {
        {"the block at the end", withBlock, 1, nullptr, block},
        {"no marker: grey", fixture::Concat({page, noMarker}), 1, nullptr, grey},
        {"a block read short once is read on", withBlock, 1, memory_kernel::FailNth(Op::Read, 3, 700), block},
        {"a page too short for the block: grey", page, 1, nullptr, grey},
        {"a marker inside the header is no block", inHeader, 1, nullptr, grey},
        {"page 1 of a DCX file ends at page 2",
         fixture::Dcx({fixture::Concat({page, fixture::TrailingBlock(Triples(256))}), page}), 1, nullptr, block},
        {"the last DCX page ends at the file's end",
         fixture::Dcx({page, fixture::Concat({page, fixture::TrailingBlock(Triples(256))})}), 2, nullptr, block},
    };
    for (const auto& c : cases) {
        memory_kernel::Reset();
        memory_kernel::PutFile("f", c.file);
        const int32_t file = memory_kernel::OpenForHost("f");
        PageLocation location;
        ASSERT_EQ(LocatePage(file, c.page, &location), 1);
        PcxHeader header;
        ASSERT_EQ(ReadPcxHeader(file, location.StartOffset, &header), 1);
        // Set only now, so that locating the page and reading its header run without the fault.
        if (c.fault) memory_kernel::SetFault(c.fault);
        PaletteEntry table[256] = {};
        ASSERT_EQ(BuildLoadPalette(SelectColorClass(8), 8, header, file, location, table), 1) << c.what;
        EXPECT_EQ(Colors(table, 256), c.expected) << c.what;
        // Back at the first coded byte.
        uint8_t first[2];
        // This reads from wherever BuildLoadPalette left the file, so it also covers the grey
        // cases, where no block was taken.
        EXPECT_EQ(HostReadFile(file, first, 2), 2);
        EXPECT_EQ(first[0], 0xC4) << c.what;
    }
}

TEST(BuildLoadPalette, KernelFaults) {
    const Bytes file = fixture::Concat({fixture::Page(fixture::Header(1, 8, 4, 1, 4), {0xC4, 9}),
                                        fixture::TrailingBlock(Triples(256))});
    // The page is 128 header bytes and 2 coded ones, and the block is 769, so the file has 899
    // bytes and the block starts at 130. That differs from 128, the first coded byte, so a fault
    // can pick out either seek by its target.
    const int64_t at = static_cast<int64_t>(file.size()) - 769;
    // Answers only a seek to the given target; an empty result lets other calls through. An answer
    // of at - 1 is not negative, so the code must compare the position reached with the one
    // requested.
    const auto seekTo = [](int64_t target, int64_t answer) -> memory_kernel::Fault {
        return [=](const memory_kernel::Call& c) -> std::optional<int64_t> {
            if (c.op == Op::Seek && c.value == target) return answer;
            return std::nullopt;
        };
    };
    const struct {
        const char* what;
        memory_kernel::Fault fault;
        int32_t status;
    } cases[] = {
        {"a failed seek to the block", seekTo(at, -1), StatusSeekFailed},
        {"a seek to the block that lands elsewhere", seekTo(at, at - 1), StatusSeekFailed},
        {"a failed read of the block", memory_kernel::FailNth(Op::Read, 0, -1), StatusReadFailed},
        {"a failed seek back to the coded bytes", seekTo(128, -1), StatusSeekFailed},
    };
    for (const auto& c : cases) {
        memory_kernel::Reset();
        memory_kernel::PutFile("f", file);
        memory_kernel::SetFault(c.fault);
        PaletteEntry table[256] = {};
        const PcxHeader header = fixture::Header(1, 8, 4, 1, 4);
        // Built by hand rather than by LocatePage, so no header or directory read comes first and
        // read 0 is the read of the block.
        const PageLocation location{1, 0, static_cast<uint32_t>(file.size())};
        EXPECT_EQ(BuildLoadPalette(SelectColorClass(8), 8, header, memory_kernel::OpenForHost("f"), location, table),
                  c.status)
            << c.what;
    }
}

// Every interleave kernel this CPU runs.
class MergeKernel : public testing::TestWithParam<const LineKernels*> {};

// The empty first argument leaves the instantiation without a name prefix.
INSTANTIATE_TEST_SUITE_P(, MergeKernel, testing::ValuesIn(RunnableKernels()), LevelParamName());

// In the bit-plane cases plane 0 gives the lowest bit of a pixel, and the left pixel goes into the
// high nibble. With planes 0x80, 0x40 and 0x01, pixel 0 is 1, pixel 1 is 2 and pixel 7 is 4,
// giving 12 00 00 04. Those rows take four bytes per plane byte, the interleaved ones three.
TEST_P(MergeKernel, Examples) {
    const struct {
        const char* what;
        int32_t product;
        Bytes planes;
        int32_t planeBytes;
        Bytes merged;
    } cases[] = {
        {"3 bit planes", 3, {0x80, 0x40, 0x01}, 1, {0x12, 0x00, 0x00, 0x04}},
        {"4 bit planes", 4, {0xAA, 0x55, 0x0F, 0xF0}, 1, {0x9A, 0x9A, 0x56, 0x56}},
        {"2 bit planes", 2, {0xA0, 0xC0}, 1, {0x32, 0x10, 0x00, 0x00}},
        {"3 bit planes, two bytes each",
         3,
         {0x00, 0x80, 0x00, 0x01, 0xFF, 0x00},
         2,
         {0x44, 0x44, 0x44, 0x44, 0x10, 0x00, 0x00, 0x02}},
        {"interleave", 24, {1, 2, 3, 4, 5, 6}, 2, {1, 3, 5, 2, 4, 6}},
        {"interleave drops the fourth plane", 32, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {1, 3, 5, 2, 4, 6}},
        {"odd products interleave", 5, {1, 2, 3, 4, 5}, 1, {1, 2, 3}},
        {"8 planes of 1 bit interleave", 8, {1, 2, 3, 4, 5, 6, 7, 8}, 1, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        Bytes merged(c.merged.size() + 4, 0xEE);
        MergePlaneLine(c.product, c.planes.data(), c.planeBytes, merged.data(), GetParam()->InterleaveThree);
        Bytes expected = c.merged;
        expected.resize(merged.size(), 0xEE);
        EXPECT_EQ(merged, expected) << c.what;
    }
}

// Lengths on both sides of the widths the interleave works in, so that whole
// blocks and the bytes after them are both covered.
TEST_P(MergeKernel, InterleavesEveryLengthUpTo100) {
    for (uint32_t n = 0; n <= 100; ++n) {
        // The five spare bytes keep the source pointer valid when n is 0, where the row must stay
        // untouched.
        Bytes planes(3 * n + 5);
        // 37 is odd, so the pattern repeats only after 256 bytes and a byte fetched from a nearby
        // wrong position shows up.
        for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 37 + 11);
        Bytes row(3 * n + 16, 0xEE);
        GetParam()->InterleaveThree(planes.data(), n, row.data());
        Bytes expected = oracle::Interleave(planes.data(), n);
        expected.resize(row.size(), 0xEE);
        EXPECT_EQ(row, expected) << n << " bytes per plane";
    }
}

// Each 2-bit pixel becomes a nibble: 0xE4 holds 3, 2, 1, 0 and turns into 32 10. The output is
// twice as long as the input and shares its start, so 0x1B must be read before the result of 0xE4
// lands on it. The row therefore needs room for twice the packed bytes.
TEST(ExpandTwoBitPixels, InPlace) {
    Bytes row{0xE4, 0x1B, 0, 0};
    ExpandTwoBitPixels(row.data(), 2, row.data());
    EXPECT_EQ(row, (Bytes{0x32, 0x10, 0x01, 0x23}));
}

} // namespace
