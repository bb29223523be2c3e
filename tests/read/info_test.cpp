/*
 * Checks what fltInfo reports about a page, what it leaves alone and what it refuses. Query resets
 * the in-memory kernel, stores the file, opens it as the host and makes one call, and the tests
 * then compare the FileInfo. Each FileInfo starts as a fill pattern, so a byte the call didn't
 * write still shows it. The kernel's state is shared between tests, so counts of blocks and
 * handles have to be read before the next reset.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "filter/filter.h"
#include "memory_kernel.h"
#include "pcx_fixture.h"

namespace {

using fixture::Bytes;
using fixture::Header;

// Not zero, so that a field cleared to 0 can be told from one that was never written.
constexpr uint8_t Untouched = 0x5A;

// The fill covers the whole struct, padding included, so the tests can compare it byte by byte.
FileInfo Blank() {
    FileInfo info;
    std::memset(&info, Untouched, sizeof info);
    return info;
}

// Queries `page` of `file` through a handle opened as the host would.
int32_t Query(const Bytes& file, int32_t page, FileInfo* info) {
    // Resetting first makes the block and handle counts read afterwards belong to this call alone.
    memory_kernel::Reset();
    memory_kernel::PutFile("f", file);
    InfoRequest request{};
    request.File = memory_kernel::OpenForHost("f");
    request.Info = info;
    request.Page = page;
    return fltInfo(&request);
}

Bytes PageOf(const PcxHeader& h) { return fixture::Page(h, {}); }

struct LayoutCase {
    const char* what;
    PcxHeader header;
    int32_t width, height, bitsPerPixel;
    // A row's bits rounded up to 4 bytes, times the height: 33 pixels of 24 bits take 99 bytes,
    // padded to 100, and two rows give 200.
    uint32_t sizeMem;
};

// Both ends of the window are inclusive: 10 to 9 is a width of 0, and -32768 to 32767 is 65536,
// which no longer fits the header's 16-bit fields.
PcxHeader Window(PcxHeader h, int xMin, int yMin, int xMax, int yMax) {
    h.XMin = static_cast<int16_t>(xMin);
    h.YMin = static_cast<int16_t>(yMin);
    h.XMax = static_cast<int16_t>(xMax);
    h.YMax = static_cast<int16_t>(yMax);
    return h;
}

TEST(Info, Layouts) {
    // Depth is planes times bits, with products of 2 and 3 reported as 4. A product of 5 stays 5,
    // and a negative one keeps its sign.
    const LayoutCase cases[] = {
        {"1 x 1, one pixel", Header(1, 1, 1, 1, 2), 1, 1, 1, 4},
        {"3 x 8, 33 x 2", Header(3, 8, 33, 2, 34), 33, 2, 24, 200},
        {"3 x 1 reports 4 bits", Header(3, 1, 100, 10, 14), 100, 10, 4, 520},
        {"2 x 1 reports 4 bits", Header(2, 1, 100, 10, 14), 100, 10, 4, 520},
        {"1 x 2 reports 4 bits", Header(1, 2, 8, 1, 2), 8, 1, 4, 4},
        {"5 x 1 reports its product", Header(5, 1, 10, 3, 2), 10, 3, 5, 24},
        {"1 x 8", Header(1, 8, 5, 5, 6), 5, 5, 8, 40},
        {"window right of its end", Window(Header(1, 8, 1, 1, 2), 10, 0, 9, 0), 0, 1, 8, 0},
        {"0 to 0xFFFF is signed", Window(Header(1, 8, 1, 1, 2), 0, 0, -1, 0), 0, 1, 8, 0},
        {"negative product", Header(-1, 8, 1, 1, 2), 1, 1, -8, 0},
        // 196608-byte rows times 65535 rows wraps to 2^32 - 196608.
        {"huge window wraps", Window(Header(3, 8, 1, 1, 2), -32768, -32768, 32767, 32766), 65536, 65535, 24,
         4294770688u},
    };
    for (const LayoutCase& c : cases) {
        FileInfo info = Blank();
        ASSERT_EQ(Query(PageOf(c.header), 1, &info), 1) << c.what;
        EXPECT_EQ(info.Format, 1) << c.what;
        EXPECT_EQ(info.Width, c.width) << c.what;
        EXPECT_EQ(info.Height, c.height) << c.what;
        EXPECT_EQ(info.BitsPerPixel, c.bitsPerPixel) << c.what;
        EXPECT_EQ(info.SizeMem, c.sizeMem) << c.what;
        EXPECT_EQ(info.Page, 1) << c.what;
    }
}

TEST(Info, WritesOnlyItsFields) {
    PcxHeader h = Header(1, 8, 4, 2, 4);
    // Must come back sign-extended: reading the field as unsigned would give 32768.
    h.HDpi = static_cast<int16_t>(0x8000);
    h.VDpi = 300;
    FileInfo info = Blank();
    ASSERT_EQ(Query(PageOf(h), 1, &info), 1);
    EXPECT_EQ(info.XResolution, -32768);
    EXPECT_EQ(info.YResolution, 300);
    EXPECT_EQ(info.Reserved1, 0u);
    EXPECT_EQ(info.Reserved2, 0u);
    // 11 bytes take in the terminating zero after the ten characters.
    EXPECT_EQ(std::memcmp(info.Compression, "Run Length", 11), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    auto untouched = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) EXPECT_EQ(bytes[i], Untouched) << "byte " << i;
    };
    // These three ranges are the reserved gaps and the tail of Compression behind its terminator.
    // Clearing the whole struct first, or copying the name with zero padding, would fail here.
    untouched(offsetof(FileInfo, Reserved04), offsetof(FileInfo, Width));
    untouched(offsetof(FileInfo, Reserved20), offsetof(FileInfo, SizeMem));
    untouched(offsetof(FileInfo, Compression) + 11, offsetof(FileInfo, Reserved1));
    EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
    EXPECT_EQ(memory_kernel::OpenHandles(), 1); // the host's, still open
}

TEST(Info, VersionsAndPages) {
    for (uint8_t version : {0, 5}) {
        PcxHeader h = Header(1, 1, 8, 8, 2);
        h.Version = version;
        FileInfo info = Blank();
        EXPECT_EQ(Query(PageOf(h), 1, &info), 1) << int(version);
    }
    // The widths 11, 22 and 33 differ so that the reported width proves which page's header was
    // read.
    const Bytes pages = fixture::Dcx({PageOf(Header(1, 1, 11, 1, 2)), PageOf(Header(1, 8, 22, 2, 22)),
                                      PageOf(Header(3, 8, 33, 3, 34))});
    // A page number outside the file is moved to the nearest page, and the page used is reported:
    // 5 of three becomes 3, and -4 becomes 1. A plain file has one page, so 2 becomes 1.
    const struct {
        Bytes file;
        int32_t request, page, width;
    } located[] = {
        {PageOf(Header(1, 1, 8, 8, 2)), 2, 1, 8},
        {pages, 2, 2, 22},
        {pages, 5, 3, 33},
        {pages, 0, 1, 11},
        {pages, -4, 1, 11},
    };
    for (const auto& c : located) {
        FileInfo info = Blank();
        ASSERT_EQ(Query(c.file, c.request, &info), 1) << c.request;
        EXPECT_EQ(info.Page, c.page) << c.request;
        EXPECT_EQ(info.Width, c.width) << c.request;
    }
}

TEST(Info, LeavesTheFileAfterTheHeader) {
    memory_kernel::Reset();
    memory_kernel::PutFile("f", fixture::Dcx({PageOf(Header(1, 1, 8, 8, 2)), Bytes{10, 1, 2}}));
    InfoRequest request{};
    FileInfo info = Blank();
    request.File = memory_kernel::OpenForHost("f");
    request.Info = &info;
    request.Page = 1;
    // Moves the host's handle off the start, so the call must seek for itself.
    HostSeekFile(request.File, 77, HostSeekStart);
    ASSERT_EQ(fltInfo(&request), 1);
    // Seeking by 0 just returns the position: the 4100-byte directory plus page 1's 128-byte
    // header, 4228.
    EXPECT_EQ(HostSeekFile(request.File, 0, HostSeekCurrent), 4100 + 128);
}

TEST(Info, RefusalsLeaveEveryByte) {
    PcxHeader wrongMaker = Header(1, 1, 8, 8, 2);
    wrongMaker.Manufacturer = 11;
    // Refused here, though fltLoad accepts versions 6 and 255 in the LoadLayouts cases.
    PcxHeader version6 = Header(1, 1, 8, 8, 2);
    version6.Version = 6;
    PcxHeader version255 = version6;
    version255.Version = 255;
    Bytes shortHeader = PageOf(Header(1, 1, 8, 8, 2));
    shortHeader.resize(127);
    const struct {
        const char* what;
        Bytes file;
        int32_t page;
    } refused[] = {
        {"header of 127 bytes", shortHeader, 1},
        {"empty file", Bytes{}, 1},
        {"manufacturer 11", PageOf(wrongMaker), 1},
        {"version 6", PageOf(version6), 1},
        {"version 255", PageOf(version255), 1},
        {"DCX without pages", fixture::Directory({}, 4100), 1},
        {"DCX page past the end", fixture::Directory({5000}, 4100), 1},
    };
    for (const auto& c : refused) {
        FileInfo info = Blank();
        const FileInfo before = info;
        EXPECT_EQ(Query(c.file, c.page, &info), 0) << c.what;
        // Every check has to pass before the first field is written.
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.what;
        EXPECT_EQ(memory_kernel::LiveBlocks(), 0) << c.what;
    }
}

TEST(Info, NoDirectoryBlockIsARefusal) {
    FileInfo info = Blank();
    const FileInfo before = info;
    memory_kernel::Reset();
    memory_kernel::PutFile("f", PageOf(Header(1, 1, 8, 8, 2)));
    // The steps of Query are spelled out in this test so that the fault can be set between storing
    // the file and the call.
    memory_kernel::SetFault(memory_kernel::RefuseAllocOfSize(4100));
    InfoRequest request{};
    request.File = memory_kernel::OpenForHost("f");
    request.Info = &info;
    request.Page = 1;
    EXPECT_EQ(fltInfo(&request), 0);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    // The directory block is obtained before the file is first read.
    EXPECT_TRUE(memory_kernel::CallsOf(memory_kernel::Op::Read).empty());
}

} // namespace
