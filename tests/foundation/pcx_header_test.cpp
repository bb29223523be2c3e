/*
 * Checks the 128-byte PCX header from three sides: reading it from a file, converting between its
 * bytes and its fields, and making one for a bitmap about to be saved. The read tests run on an
 * in-memory kernel whose files, log and injected faults are shared state, so their fixture resets
 * it around each test. The writer tests go through Make, which also decodes the bytes it gets, so
 * that raw bytes and signed fields can both be checked.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "format/pcx_header.h"
#include "memory_kernel.h"
#include "read/page_reader.h"

namespace {

using memory_kernel::Bytes;

// A 128-byte header with the given fields and zeros elsewhere.
Bytes HeaderBytes(std::initializer_list<std::pair<int, uint8_t>> bytes) {
    // The manufacturer byte goes in before the pairs, so a pair for offset 0 can replace it with a
    // foreign one.
    Bytes h(PcxHeaderSize, 0);
    h[0] = PcxManufacturer;
    for (auto [at, value] : bytes) h[static_cast<size_t>(at)] = value;
    return h;
}

class ReadPcxHeaderTest : public ::testing::Test {
protected:
    void SetUp() override { memory_kernel::Reset(); }
    void TearDown() override { memory_kernel::Reset(); }

    // Stores and opens the file, then returns ReadPcxHeader's status. The last log entry is taken
    // before the close; its position plus its result is where the file stands, which has a meaning
    // only when that last operation was a successful read.
    int32_t Read(Bytes file, uint32_t start, PcxHeader* header) {
        memory_kernel::PutFile("page.pcx", std::move(file));
        const int32_t handle = memory_kernel::OpenForHost("page.pcx");
        const int32_t result = ReadPcxHeader(handle, start, header);
        position = memory_kernel::Log().back().position + memory_kernel::Log().back().result;
        HostCloseFile(handle);
        return result;
    }
    int64_t position = 0;
};

// Two-byte fields are stored low byte first: 0x50 and 0xFF make 0xFF50, which is -176 as a signed
// value. Bits of -1 and planes of -128 multiply to a positive 128, so the product alone does not
// reveal that either field is negative.
TEST_F(ReadPcxHeaderTest, TakesFieldsWithTheirSign) {
    Bytes file = HeaderBytes({{1, 5}, {2, 1}, {3, 0xFF},        // version, encoding, bits -1
                              {4, 10}, {5, 0}, {6, 0xFE}, {7, 0xFF},   // XMin 10, YMin -2
                              {8, 0xFF}, {9, 0x7F}, {10, 0x00}, {11, 0x80}, // XMax 32767, YMax -32768
                              {12, 0x00}, {13, 0x80}, {14, 0x2C}, {15, 0x01}, // HDpi -32768, VDpi 300
                              {16, 0x11}, {63, 0x22}, {65, 0x80}, {66, 0x50}, {67, 0xFF}});
    // Bytes behind the header let the position check tell a stop at 128 from a read to the end of
    // the file.
    file.resize(200, 0x77);
    PcxHeader h{};
    ASSERT_EQ(Read(file, 0, &h), 1);
    EXPECT_EQ(h.Version, 5);
    EXPECT_EQ(h.BitsPerPlane, -1);
    EXPECT_EQ(h.XMin, 10);
    EXPECT_EQ(h.YMin, -2);
    EXPECT_EQ(h.XMax, 32767);
    EXPECT_EQ(h.YMax, -32768);
    EXPECT_EQ(h.HDpi, -32768);
    EXPECT_EQ(h.VDpi, 300);
    EXPECT_EQ(h.ColorMap[0], 0x11);
    EXPECT_EQ(h.ColorMap[47], 0x22);
    EXPECT_EQ(h.Planes, -128);
    EXPECT_EQ(h.BytesPerPlaneLine, -176);
    EXPECT_EQ(PcxWidth(h), 32767 - 10 + 1);
    EXPECT_EQ(PcxHeight(h), -32768 + 2 + 1);
    EXPECT_EQ(PixelProduct(h), 128);
    EXPECT_EQ(position, 128) << "the file stands just past the header";
}

TEST_F(ReadPcxHeaderTest, ReadsAtTheStartOffset) {
    // A read that ignored the start offset would find 0xEE where the manufacturer belongs.
    Bytes file(40, 0xEE);
    Bytes header = HeaderBytes({{1, 3}});
    file.insert(file.end(), header.begin(), header.end());
    PcxHeader h{};
    ASSERT_EQ(Read(file, 40, &h), 1);
    EXPECT_EQ(h.Version, 3);
}

// Too few bytes and a wrong first byte share one status. Starting at 1 in a 128-byte file leaves
// 127 bytes, one too few.
TEST_F(ReadPcxHeaderTest, RefusesShortAndForeignHeaders) {
    PcxHeader h{};
    Bytes shortFile = HeaderBytes({});
    shortFile.resize(127);
    EXPECT_EQ(Read(shortFile, 0, &h), StatusNotPcxPage);
    EXPECT_EQ(Read(HeaderBytes({{0, 11}}), 0, &h), StatusNotPcxPage);
    EXPECT_EQ(Read(HeaderBytes({{0, 0xB1}}), 0, &h), StatusNotPcxPage);
    EXPECT_EQ(Read(HeaderBytes({}), 1, &h), StatusNotPcxPage) << "header beyond the end";
    EXPECT_EQ(Read(HeaderBytes({}), 0x80000000u, &h), StatusNotPcxPage) << "beyond the signed seek's reach";
    EXPECT_EQ(Read(HeaderBytes({{1, 0xFF}, {2, 0}}), 0, &h), 1) << "version and encoding are not judged here";
}

TEST_F(ReadPcxHeaderTest, KernelFaults) {
    // The header sits at 40 so that a seek returning 0 counts as landing elsewhere; for a start
    // offset of 0 that result would be the right one.
    Bytes file(40, 0xEE);
    const Bytes header = HeaderBytes({{1, 3}});
    file.insert(file.end(), header.begin(), header.end());
    const struct {
        const char* what;
        memory_kernel::Fault fault;
        int32_t status;
    } cases[] = {
        {"a read short once goes on", memory_kernel::FailNth(memory_kernel::Op::Read, 0, 50), 1},
        {"a failed read", memory_kernel::FailNth(memory_kernel::Op::Read, 0, -1), StatusReadFailed},
        {"a read failing after a short one", memory_kernel::FailNth(memory_kernel::Op::Read, 1, -1),
         StatusReadFailed},
        {"a failed seek", memory_kernel::FailNth(memory_kernel::Op::Seek, 0, -1), StatusSeekFailed},
        {"a seek that lands elsewhere", memory_kernel::FailNth(memory_kernel::Op::Seek, 0, 0), StatusSeekFailed},
    };
    for (const auto& c : cases) {
        memory_kernel::Reset();
        memory_kernel::SetFault(c.fault);
        // Each case also gets a first read of only 50 bytes, so success takes a second read for
        // the other 78. Where the first read is to fail, the expected status relies on the fault
        // set before this one taking precedence.
        memory_kernel::AddFault(memory_kernel::FailNth(memory_kernel::Op::Read, 0, 50));
        PcxHeader h{};
        EXPECT_EQ(Read(file, 40, &h), c.status) << c.what;
        if (c.status == 1) {
            EXPECT_EQ(h.Version, 3) << c.what;
        }
    }
}

TEST(PcxHeaderBytes, EncodeIsTheInverseOfDecode) {
    std::array<uint8_t, PcxHeaderSize> bytes{};
    // As 37 is odd, the 128 values all differ, so swapped or dropped bytes show. The first is 11,
    // not the PCX manufacturer byte, and has to survive as well.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    PcxHeader h{};
    DecodePcxHeader(bytes.data(), &h);
    std::array<uint8_t, PcxHeaderSize> again{};
    EncodePcxHeader(&h, again.data());
    EXPECT_EQ(bytes, again);
}

// Lengths round up to whole bytes and then to an even count: 17 pixels of 1 bit need 3 bytes and
// get 4, and at 4 bits 9 become 10. Depth 24 counts a single plane and so matches depth 8.
// INT32_MAX pixels at 8 bits give 2147483648, which only a 64-bit result can hold.
TEST(PlaneLineBytes, EvenByteCountsPerDepth) {
    struct Case { int32_t width, depth; int64_t bytes; };
    const Case cases[] = {
        {1, 1, 2}, {16, 1, 2}, {17, 1, 4}, {640, 1, 80},
        {1, 4, 2}, {16, 4, 8}, {17, 4, 10}, {640, 4, 320},
        {1, 8, 2}, {16, 8, 16}, {17, 8, 18}, {640, 8, 640},
        {1, 24, 2}, {16, 24, 16}, {17, 24, 18}, {640, 24, 640},
        {0, 1, 0}, {0, 8, 0}, {INT32_MAX, 8, int64_t{INT32_MAX} + 1}, {INT32_MAX, 1, 268435456},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaneLineBytes(c.width, c.depth), c.bytes) << c.width << " pixels at " << c.depth;
    }
}

struct Made {
    PcxHeader header;
    int32_t invertLines;
    std::array<uint8_t, PcxHeaderSize> bytes;
};

// preparedDepth is the depth of the bitmap in memory and depth the one it is saved at. The given
// entries replace the palette's from index 0 on.
Made Make(int32_t width, int32_t height, int32_t preparedDepth, int32_t depth,
          std::initializer_list<PaletteEntry> entries, int32_t xres = 72, int32_t yres = 96) {
    BitmapDesc prepared{};
    prepared.Width = width;
    prepared.Height = height;
    prepared.BitsPerPixel = preparedDepth;
    prepared.XResolution = xres;
    prepared.YResolution = yres;
    PaletteBlock palette{};
    std::memset(palette.HostReserved, 0xCC, sizeof palette.HostReserved);
    // The order is blue, green, red, reserved, so entry i has red i + 2. Entries a test does not
    // set are therefore not zero, and would show in a part of the map that must stay zero.
    for (int i = 0; i < 256; ++i) palette.Entries[i] = PaletteEntry{uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), 9};
    int i = 0;
    for (const PaletteEntry& e : entries) palette.Entries[i++] = e;
    Made m{};
    m.invertLines = MakePcxHeader(&prepared, &palette, depth, m.bytes.data());
    DecodePcxHeader(m.bytes.data(), &m.header);
    return m;
}

constexpr PaletteEntry White{255, 255, 255, 0};
constexpr PaletteEntry Black{0, 0, 0, 0};

TEST(MakePcxHeader, WriterFieldsPerDepth) {
    struct Case { int32_t depth; int8_t bits, planes; int16_t lineBytes; };
    const Case cases[] = {{1, 1, 1, 14}, {4, 4, 1, 50}, {8, 8, 1, 100}, {24, 8, 3, 100}};
    for (const Case& c : cases) {
        // An odd width makes the rounding visible: 13 bytes become 14 at 1 bit, 49.5 become 50 at
        // 4 bits and 99 become 100 at 8.
        Made m = Make(99, 7, c.depth, c.depth, {});
        EXPECT_EQ(m.bytes[0], 10);
        EXPECT_EQ(m.bytes[1], 5);
        EXPECT_EQ(m.bytes[2], 1);
        EXPECT_EQ(m.header.BitsPerPlane, c.bits) << c.depth;
        EXPECT_EQ(m.header.Planes, c.planes) << c.depth;
        EXPECT_EQ(m.header.BytesPerPlaneLine, c.lineBytes) << c.depth;
        EXPECT_EQ(m.header.XMin, 0);
        EXPECT_EQ(m.header.YMin, 0);
        EXPECT_EQ(m.header.XMax, 98);
        EXPECT_EQ(m.header.YMax, 6);
        EXPECT_EQ(m.header.HDpi, 72);
        EXPECT_EQ(m.header.VDpi, 96);
        EXPECT_EQ(m.header.PaletteInfo, 1);
        EXPECT_EQ(m.bytes[64], 0);
        for (size_t i = 70; i < PcxHeaderSize; ++i) EXPECT_EQ(m.bytes[i], 0) << i;
    }
}

TEST(MakePcxHeader, StoresLowSixteenBits) {
    // Values too large for their field are cut, not clamped or refused: 69999 is 0x1116F, and XMax
    // stores 0x116F.
    Made m = Make(70000, 0, 8, 8, {}, 0x12345, -1);
    EXPECT_EQ(m.bytes[8] | (m.bytes[9] << 8), (70000 - 1) & 0xFFFF);
    EXPECT_EQ(m.bytes[10] | (m.bytes[11] << 8), 0xFFFF) << "height 0 stores -1";
    EXPECT_EQ(m.bytes[12] | (m.bytes[13] << 8), 0x2345);
    EXPECT_EQ(m.header.VDpi, -1);
}

// The swap needs a page saved at 1 bit and a palette of exactly white then black; the depth of the
// bitmap in memory does not matter. Triples go red first, so the entry {1, 2, 3} is stored as 3,
// 2, 1.
TEST(MakePcxHeader, ColorMapRules) {
    struct Case {
        const char* what;
        int32_t preparedDepth, depth;
        std::initializer_list<PaletteEntry> entries;
        std::array<uint8_t, 6> firstTriples;
        int32_t invertLines;
    };
    const Case cases[] = {
        {"white then black is swapped and inverted", 1, 1, {White, Black}, {0, 0, 0, 255, 255, 255}, 1},
        {"black then white stays", 1, 1, {Black, White}, {0, 0, 0, 255, 255, 255}, 0},
        {"any other pair stays", 1, 1, {{1, 2, 3, 0}, {4, 5, 6, 0}}, {3, 2, 1, 6, 5, 4}, 0},
        {"white then white stays", 1, 1, {White, White}, {255, 255, 255, 255, 255, 255}, 0},
        {"8-bit bitmap saved at 1 bit", 8, 1, {White, Black}, {0, 0, 0, 255, 255, 255}, 1},
        {"1-bit bitmap saved deeper keeps its pixels", 1, 8, {White, Black}, {255, 255, 255, 0, 0, 0}, 0},
        {"1-bit bitmap saved at 4 bits", 1, 4, {White, Black}, {255, 255, 255, 0, 0, 0}, 0},
        {"1-bit bitmap saved at 24 bits", 1, 24, {White, Black}, {255, 255, 255, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        Made m = Make(16, 1, c.preparedDepth, c.depth, c.entries);
        std::array<uint8_t, 6> first{};
        std::memcpy(first.data(), m.header.ColorMap, 6);
        EXPECT_EQ(first, c.firstTriples) << c.what;
        EXPECT_EQ(m.invertLines, c.invertLines) << c.what;
        // Only two entries reach the map, even when a 1-bit bitmap is saved at 4 bits and the map
        // has room for 16.
        for (int i = 6; i < 48; ++i) EXPECT_EQ(m.header.ColorMap[i], 0) << c.what << " byte " << i;
    }
}

TEST(MakePcxHeader, SixteenColourMaps) {
    Made fromPalette = Make(16, 1, 4, 4, {});
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(fromPalette.header.ColorMap[3 * i], i + 2) << "red of " << i;
        EXPECT_EQ(fromPalette.header.ColorMap[3 * i + 1], i + 1) << "green of " << i;
        EXPECT_EQ(fromPalette.header.ColorMap[3 * i + 2], i) << "blue of " << i;
    }
    // An 8-bit bitmap saved at 4 bits gets a grey ramp in place of its palette: entry k is 17 * k
    // in each channel, up to 255 for entry 15. The white and black passed in leave no trace.
    Made grey = Make(16, 1, 8, 4, {White, Black});
    for (int i = 0; i < 48; ++i) EXPECT_EQ(grey.header.ColorMap[i], 17 * (i / 3)) << i;
    EXPECT_EQ(grey.invertLines, 0);
}

// The zeros depend on the bitmap's own depth too: a 1-bit bitmap saved at 8 or 24 bits keeps its
// two colours in the map.
TEST(MakePcxHeader, DeepPagesHaveNoMap) {
    for (int32_t depth : {8, 24}) {
        Made m = Make(16, 1, depth, depth, {White, Black});
        for (uint8_t b : m.header.ColorMap) EXPECT_EQ(b, 0) << depth;
    }
}

TEST(ColourTriples, RedGreenBlueAgainstBlueGreenRed) {
    const uint8_t rgb[3] = {10, 20, 30};
    PaletteEntry e = EntryFromTriple(rgb);
    EXPECT_EQ(e.Blue, 30);
    EXPECT_EQ(e.Green, 20);
    EXPECT_EQ(e.Red, 10);
    EXPECT_EQ(e.Reserved, 0);
    uint8_t back[3];
    TripleFromEntry(e, back);
    EXPECT_EQ(0, std::memcmp(rgb, back, 3));
}

} // namespace
