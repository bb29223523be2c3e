/*
 * Runs whole page saves against a scripted host and an in-memory kernel, then checks the bytes
 * written, the callbacks made and what was left open or allocated. A test describes the bitmap and
 * the callback results in a SaveHost, may plant a fault in memory_kernel, and calls SavePage; the
 * host records its calls and the kernel its operations. The kernel's state is global, so it has to
 * be reset before each save that is judged on its own, and a fault must be set after that reset.
 * Expected lines are in PCX run-length form, where a byte of 0xC0 or above cannot stand alone as a
 * literal.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "memory_kernel.h"
#include "save_host.h"

namespace {

using memory_kernel::Bytes;
using memory_kernel::Op;
using save_host::Callback;
using save_host::SaveHost;

constexpr const char* Name = "out.pcx";
const PaletteEntry White{255, 255, 255, 0};
const PaletteEntry Black{0, 0, 0, 0};

class SaveTest : public ::testing::Test {
protected:
    // This runs once per test, not once per case, so the tests that loop over cases call Reset
    // again themselves; otherwise files, logs and faults of one case would reach the next.
    void SetUp() override { memory_kernel::Reset(); }

    // Every path after PrepareBitmap: one ReleaseBitmap, with the file
    // already closed, and the module's buffers freed after it.
    static void ExpectReleased(const SaveHost& host) {
        EXPECT_EQ(host.Count(Callback::PrepareBitmap), 1);
        EXPECT_EQ(host.Count(Callback::ReleaseBitmap), 1);
        // The release must be the last callback of all, so no row may be asked for after it. This
        // also needs at least one recorded call, as back() has no meaning on an empty list.
        EXPECT_EQ(host.Calls.back().Which, Callback::ReleaseBitmap);
        EXPECT_EQ(host.OpenHandlesAtRelease, 0);
        EXPECT_EQ(memory_kernel::OpenHandles(), 0);
        EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
        for (const auto& c : host.Calls) EXPECT_TRUE(c.ArgumentsAsExpected) << int(c.Which) << " row " << c.Row;
    }
};

// The start is clamped to the file's size, so a file that ends before `from` gives an empty result
// and a failed comparison instead of an iterator past the end.
Bytes After(const Bytes& file, size_t from) { return Bytes(file.begin() + std::min(from, file.size()), file.end()); }

SaveHost EightBitFourByTwo() {
    SaveHost host;
    host.Image = save_host::MakeImage(4, 2, 8);
    // The first row codes to four literals. The second codes to three bytes, C3 C5 07: a run of
    // three, then a literal.
    const uint8_t rows[2][4] = {{1, 2, 3, 4}, {0xC5, 0xC5, 0xC5, 7}};
    for (int y = 0; y < 2; ++y) std::copy_n(rows[y], 4, save_host::Row(host.Image, y));
    for (int i = 0; i < 256; ++i) {
        // Entries hold blue first, so entry i has red i, green i + 1 and blue i + 2. The three
        // differ, which exposes swapped channels, and the sums wrap at 256: entry 255 is red 255,
        // green 0, blue 1.
        host.Image.Palette.push_back(PaletteEntry{uint8_t(i + 2), uint8_t(i + 1), uint8_t(i), 0});
    }
    return host;
}

TEST_F(SaveTest, EightBitPageLayoutAndCallbackOrder) {
    SaveHost host = EightBitFourByTwo();
    ASSERT_EQ(save_host::SavePage(host, Name, 8), StatusSuccess);
    ExpectReleased(host);
    EXPECT_EQ(host.LiveBlocksAtRelease, 1); // the coding buffer is freed after ReleaseBitmap

    std::vector<Callback> order;
    for (const auto& c : host.Calls) order.push_back(c.Which);
    EXPECT_EQ(order, (std::vector<Callback>{Callback::PrepareBitmap, Callback::GetLine, Callback::GetLine,
                                            Callback::ReleaseBitmap}));

    const Bytes file = memory_kernel::FileBytes(Name);
    // Header, the two coded lines, then the palette: one marker byte and 256 x 3 colour bytes. The
    // total is 904.
    ASSERT_EQ(file.size(), 128u + 4 + 3 + 769);
    EXPECT_EQ(file[0], 10);
    EXPECT_EQ(file[3], 8);
    EXPECT_EQ(file[65], 1);
    EXPECT_EQ(LoadLe16(&file[66]), 4);
    EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 135), (Bytes{1, 2, 3, 4, 0xC3, 0xC5, 7}));
    EXPECT_EQ(file[135], 12);
    EXPECT_EQ(Bytes(file.begin() + 136, file.begin() + 142), (Bytes{0, 1, 2, 1, 2, 3})); // red, green, blue
    EXPECT_EQ(Bytes(file.end() - 3, file.end()), (Bytes{255, 0, 1}));
    // One write each for the header, every plane line, the marker and the colours.
    const auto writes = memory_kernel::CallsOf(Op::Write);
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[3].value, 1);
    EXPECT_EQ(writes[4].value, 768);
}

TEST_F(SaveTest, RowOrderFollowsViewPerspective) {
    // Only perspective 2 asks for rows from the last to the first; the other values tried, 0
    // included, go from row 0 up.
    for (int32_t perspective : {0, 1, 2, 3}) {
        memory_kernel::Reset();
        SaveHost host;
        host.Image = save_host::MakeImage(2, 3, 8);
        host.Image.ViewPerspective = perspective;
        for (int y = 0; y < 3; ++y) save_host::Row(host.Image, y)[0] = uint8_t(0x10 + y);
        ASSERT_EQ(save_host::SavePage(host, Name, 8), StatusSuccess);
        const bool reversed = perspective == 2;
        EXPECT_EQ(host.RowsRequested(), reversed ? (std::vector<int32_t>{2, 1, 0}) : (std::vector<int32_t>{0, 1, 2}));
        const Bytes file = memory_kernel::FileBytes(Name);
        // The first row asked for is the top line of the page.
        EXPECT_EQ(file[128], reversed ? 0x12 : 0x10) << perspective;
        // Each two-pixel row codes to two bytes, so the third line starts at 128 + 2 x 2 = 132.
        EXPECT_EQ(file[132], reversed ? 0x10 : 0x12) << perspective;
    }
}

TEST_F(SaveTest, TwoColourMapsAndInvertedLines) {
    // Complementing happens only when the prepared bitmap and the save are both 1 bit deep and
    // white comes first. Then 0F F0 becomes F0 0F, and F0 needs the pair C1 F0. Swapping the map
    // without complementing the lines, or the reverse, would turn the picture into its negative.
    struct Case {
        const char* what;
        PaletteEntry first, second;
        int32_t depth, preparedDepth, width;
        Bytes row;
        Bytes map;   // the first two header triples
        Bytes coded; // the line as written
    } cases[] = {
        {"white then black is swapped and the lines complemented", White, Black, 1, 1, 16, {0x0F, 0xF0},
         {0, 0, 0, 255, 255, 255}, {0xC1, 0xF0, 0x0F}},
        {"black then white is kept", Black, White, 1, 1, 16, {0x0F, 0xF0}, {0, 0, 0, 255, 255, 255}, {0x0F, 0xC1, 0xF0}},
        // A 1-bit bitmap saved at 4 bits keeps its map, and its 4-bit pixels
        // stay as they were delivered.
        {"a 1-bit bitmap saved deeper", White, Black, 4, 1, 4, {0x01, 0x10}, {255, 255, 255, 0, 0, 0}, {0x01, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memory_kernel::Reset();
        SaveHost host;
        host.Image = save_host::MakeImage(c.width, 1, c.depth);
        host.PreparedBitsPerPixel = c.preparedDepth;
        host.Image.Palette = {c.first, c.second};
        std::copy(c.row.begin(), c.row.end(), save_host::Row(host.Image, 0));
        ASSERT_EQ(save_host::SavePage(host, Name, c.depth), StatusSuccess);
        const Bytes file = memory_kernel::FileBytes(Name);
        // The header's colour map starts at byte 16, three bytes to a colour.
        EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 22), c.map);
        EXPECT_EQ(After(file, 128), c.coded);
    }
}

TEST_F(SaveTest, TwentyFourBitRowsSplitIntoThreePlanes) {
    SaveHost host;
    host.Image = save_host::MakeImage(3, 1, 24);
    uint8_t* row = save_host::Row(host.Image, 0);
    // Each byte's value is its position in the row, so the expected planes show where every byte
    // came from: plane 0 takes 0, 3, 6, plane 1 takes 1, 4, 7 and plane 2 takes 2, 5, 8.
    for (int i = 0; i < 9; ++i) row[i] = uint8_t(i);
    row[9] = row[10] = row[11] = 0x77; // the host's padding is no pixel
    ASSERT_EQ(save_host::SavePage(host, Name, 24), StatusSuccess);
    ExpectReleased(host);
    // A 24-bit save holds a plane buffer as well as the coding buffer, and both outlive the
    // release.
    EXPECT_EQ(host.LiveBlocksAtRelease, 2);

    const Bytes file = memory_kernel::FileBytes(Name);
    EXPECT_EQ(file[65], 3);
    EXPECT_EQ(LoadLe16(&file[66]), 4);
    // An odd width leaves one byte after the pixels of each plane line: zero.
    EXPECT_EQ(After(file, 128), (Bytes{0, 3, 6, 0, 1, 4, 7, 0, 2, 5, 8, 0}));
    EXPECT_EQ(memory_kernel::CallsOf(Op::Write).size(), 4u);
}

TEST_F(SaveTest, RgbBitOnlyForA24BitSourceSavedAt24Bits) {
    struct Case {
        int32_t source, depth;
        bool set;
    } cases[] = {{24, 24, true}, {8, 24, false}, {24, 8, false}};
    for (const Case& c : cases) {
        memory_kernel::Reset();
        SaveHost host;
        host.Image = save_host::MakeImage(2, 2, c.depth);
        host.SourceBitsPerPixel = c.source;
        ASSERT_EQ(save_host::SavePage(host, Name, c.depth, 1, 0x1000), StatusSuccess);
        // The unrelated bit 0x1000 must survive, and 0x400 is added only when source and saved
        // depth are both 24.
        EXPECT_EQ(host.FlagsAfter, c.set ? 0x1400u : 0x1000u) << c.source << " at " << c.depth;
        for (const auto& call : host.Calls) {
            if (call.Which == Callback::GetLine) {
                // The bit has to be in place before the first row is asked for, not just when the
                // save returns.
                EXPECT_EQ((call.Flags & SaveRgbSource) != 0, c.set);
            }
        }
    }
}

// A positive result other than success lets the save go on. With 5 from PrepareBitmap, an 8-bit
// page and a DCX page still end in success; only the 1-bit page in a plain file, with neither
// palette nor directory to write, returns the 5.
TEST_F(SaveTest, PagesWithoutRows) {
    struct Case {
        int32_t depth, page, prepareResult, status;
        size_t size;
    } cases[] = {
        {8, 1, 1, StatusSuccess, 128 + 769}, // the palette still ends the page
        {8, 1, 5, StatusSuccess, 128 + 769},
        {1, 1, 5, 5, 128},                   // the result of PrepareBitmap stands
        {1, 2, 5, StatusSuccess, 4100 + 128},
    };
    for (const Case& c : cases) {
        memory_kernel::Reset();
        SaveHost host;
        host.Image = save_host::MakeImage(4, 0, c.depth);
        host.PrepareResult = c.prepareResult;
        EXPECT_EQ(save_host::SavePage(host, Name, c.depth, c.page), c.status) << c.depth;
        EXPECT_EQ(memory_kernel::FileBytes(Name).size(), c.size) << c.depth;
        EXPECT_EQ(host.Count(Callback::GetLine), 0);
        ExpectReleased(host);
    }
}

TEST_F(SaveTest, PrepareBitmapFailureEndsTheSaveAtOnce) {
    // Zero and negative results both end the save and are handed back unchanged.
    for (int32_t result : {0, -3}) {
        memory_kernel::Reset();
        SaveHost host;
        host.Image = save_host::MakeImage(4, 2, 24);
        host.PrepareResult = result;
        EXPECT_EQ(save_host::SavePage(host, Name, 24, 2), result);
        // The two calls are PrepareBitmap and ReleaseBitmap. Page 2 asks for a DCX page, yet
        // FileExists is not reached.
        EXPECT_EQ(host.Calls.size(), 2u);
        EXPECT_EQ(host.FlagsAfter & SaveRgbSource, 0u);
        EXPECT_TRUE(memory_kernel::Log().empty()); // no file, no memory
        ExpectReleased(host);
    }
}

// The image is 3 x 2 at 24 bits, so the coding buffer has 2 x 3 + 4 = 10 bytes and the plane
// buffer 12, the host's line length. The sizes differ, which lets a fault refuse one and not the
// other. Faults count operations from 0: write 0 is the header and write 2 the second plane of the
// first row.
TEST_F(SaveTest, EveryFailureReleasesEverything) {
    const Bytes existing = {1, 2, 3, 4, 5};
    struct Case {
        const char* what;
        memory_kernel::Fault fault;
        int32_t page;
        int32_t status;
        int32_t stopResult = 0;
        std::optional<int32_t> preparedWidth = std::nullopt;
        int32_t fileExistsResult = 1;
    } cases[] = {
        {"no coding buffer", memory_kernel::RefuseAllocOfSize(2 * 3 + 4), 1, StatusNoMemory},
        {"no plane buffer", memory_kernel::RefuseAllocOfSize(12), 1, StatusNoMemory},
        {"the file cannot be created", memory_kernel::FailNth(Op::Open, 0), 1, StatusWriteOpenFailed},
        {"short header write", memory_kernel::FailNth(Op::Write, 0, 100), 1, StatusWriteFailed},
        {"short plane line write", memory_kernel::FailNth(Op::Write, 2, 0), 1, StatusWriteFailed},
        {"GetLine stops", nullptr, 1, -3, -3},
        {"no directory block", memory_kernel::RefuseAllocOfSize(4100), 2, StatusNoMemory},
        {"the DCX file cannot be opened", memory_kernel::FailNth(Op::Open, 0), 2, StatusWriteOpenFailed},
        {"FileExists fails", nullptr, 2, StatusWriteOpenFailed, 0, std::nullopt, 0},
        {"a negative width", nullptr, 1, StatusNoMemory, 0, -5},
        {"a width of -1", nullptr, 1, StatusNoMemory, 0, -1},
        {"a width no buffer fits", nullptr, 1, StatusNoMemory, 0, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memory_kernel::Reset();
        memory_kernel::PutFile(Name, existing);
        if (c.fault) memory_kernel::SetFault(c.fault);
        SaveHost host;
        host.Image = save_host::MakeImage(3, 2, 24);
        // Row 1 is the second row, so the stop comes after a full row has been written; -1 matches
        // no row.
        host.StopAtRow = c.stopResult != 0 ? 1 : -1;
        host.StopResult = c.stopResult;
        host.PreparedWidth = c.preparedWidth;
        host.FileExistsResult = c.fileExistsResult;
        EXPECT_EQ(save_host::SavePage(host, Name, 24, c.page), c.status);
        // PrepareBitmap succeeded in every case here, so the bit is set even though the save
        // failed later.
        EXPECT_NE(host.FlagsAfter & SaveRgbSource, 0u);
        ExpectReleased(host);
        if (c.status == StatusNoMemory && c.page == 1) {
            // The buffers are therefore obtained before the file is created, which would empty it.
            // The DCX case is left out of this check.
            EXPECT_EQ(memory_kernel::FileBytes(Name), existing); // failed before the file was touched
        }
        if (c.preparedWidth) {
            EXPECT_TRUE(memory_kernel::CallsOf(Op::Alloc).empty()); // never a wrapped size
        }
        if (c.fileExistsResult != 1) {
            EXPECT_TRUE(memory_kernel::CallsOf(Op::Open).empty());
            EXPECT_EQ(memory_kernel::FileBytes(Name), existing);
        }
    }
}

TEST_F(SaveTest, GetLineResultEndsTheSave) {
    // Unlike PrepareBitmap, GetLine has no positive results that let the save go on: 2 ends it and
    // is returned. Only the header is in the file, with no palette after it.
    SaveHost host = EightBitFourByTwo();
    host.StopAtRow = 0;
    host.StopResult = 2;
    EXPECT_EQ(save_host::SavePage(host, Name, 8), 2);
    EXPECT_EQ(memory_kernel::FileBytes(Name).size(), 128u);
    ExpectReleased(host);
}

TEST_F(SaveTest, FailedPaletteWrites) {
    // Writes: header, two lines, the marker, the colours.
    for (int failing : {3, 4}) {
        memory_kernel::Reset();
        memory_kernel::SetFault(memory_kernel::FailNth(Op::Write, failing, 0));
        SaveHost host = EightBitFourByTwo();
        EXPECT_EQ(save_host::SavePage(host, Name, 8), StatusWriteFailed);
        // When the marker fails at write 3 the colours are not tried, leaving four writes; when
        // the colours fail there are five.
        EXPECT_EQ(memory_kernel::CallsOf(Op::Write).size(), size_t(failing + 1)); // nothing after the marker
        ExpectReleased(host);
    }
}

TEST_F(SaveTest, DcxPagesOnlyWhenAsked) {
    // A page goes into a DCX file when its number is above 1 or when SaveAsDcxPage is set,
    // whatever the number. Zero and negative numbers alone give a plain PCX file.
    struct Case {
        int32_t page;
        uint32_t flags, preparedSets;
        bool dcx;
    } cases[] = {
        {1, 0, 0, false}, {0, 0, 0, false}, {-4, 0, 0, false},
        {2, 0, 0, true}, {0, SaveAsDcxPage, 0, true},
        {1, 0, SaveAsDcxPage, true}, // the bit counts once PrepareBitmap has returned
    };
    for (const Case& c : cases) {
        memory_kernel::Reset();
        SaveHost host = EightBitFourByTwo();
        host.PrepareSetsFlags = c.preparedSets;
        ASSERT_EQ(save_host::SavePage(host, Name, 8, c.page, c.flags), StatusSuccess);
        EXPECT_EQ(host.Count(Callback::FileExists), c.dcx ? 1 : 0) << c.page;
        if (c.dcx) {
            // FileExists comes directly after PrepareBitmap, before any row is requested.
            EXPECT_EQ(host.Calls[1].Which, Callback::FileExists);
        }
        const Bytes file = memory_kernel::FileBytes(Name);
        EXPECT_EQ(LoadLe32(file.data()) == DcxMagic, c.dcx) << c.page;
    }
}

TEST_F(SaveTest, PageNumberNeverChoosesTheSlot) {
    SaveHost host = EightBitFourByTwo();
    ASSERT_EQ(save_host::SavePage(host, Name, 8, 2), StatusSuccess);
    ASSERT_EQ(save_host::SavePage(host, Name, 8, 2), StatusSuccess);
    const size_t before = memory_kernel::FileBytes(Name).size();
    // Page 7 is asked for while the file holds two pages, and it becomes the third with no gap in
    // the list. At 904 bytes a page, the offsets are 4100, 5004 and 5908.
    ASSERT_EQ(save_host::SavePage(host, Name, 8, 7), StatusSuccess);
    const Bytes file = memory_kernel::FileBytes(Name);
    EXPECT_EQ(LoadLe32(&file[4]), 4100u);
    EXPECT_EQ(LoadLe32(&file[12]), before); // page 3, the last
    EXPECT_EQ(LoadLe32(&file[16]), 0u);
    EXPECT_EQ(file[before], 10);
    // The same image was saved each time, so the third page must be exactly as long as the second.
    EXPECT_EQ(file.size() - before, before - LoadLe32(&file[8]));
}

// In the 1-bit case the one host byte, 00, is complemented to FF and written as C1 FF, while the
// missing second byte stays 0 and is not complemented. In the 24-bit case byte 8 is missing, so
// plane 2 holds 2, 5 and two zeros, and the zeros become the run C2 00.
TEST_F(SaveTest, HostLinesShorterThanAPlaneLine) {
    // Lines are read only as far as the host's BytesPerLine reaches (the line
    // buffer is exactly that long); the rest of a plane line is zero.
    struct Case {
        const char* what;
        int32_t depth, width, bytesPerLine;
        std::vector<PaletteEntry> palette;
        Bytes coded;
    } cases[] = {
        {"8 bits, unpadded odd width", 8, 5, 5, {}, {0, 1, 2, 3, 4, 0}},
        {"1 bit, inverted", 1, 16, 1, {White, Black}, {0xC1, 0xFF, 0}},
        {"24 bits, last pixel cut short", 24, 3, 8, {}, {0, 3, 6, 0, 1, 4, 7, 0, 2, 5, 0xC2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memory_kernel::Reset();
        SaveHost host;
        host.Image.Width = c.width;
        host.Image.Height = 1;
        host.Image.BitsPerPixel = c.depth;
        host.Image.BytesPerLine = c.bytesPerLine;
        host.Image.Palette = c.palette;
        // The rows are filled by hand to get a line of exactly `bytesPerLine` bytes.
        for (int i = 0; i < c.bytesPerLine; ++i) host.Image.Rows.push_back(uint8_t(i));
        ASSERT_EQ(save_host::SavePage(host, Name, c.depth), StatusSuccess);
        const Bytes written = After(memory_kernel::FileBytes(Name), 128);
        // An 8-bit page ends with all 769 palette bytes even though its case supplies no colours.
        ASSERT_EQ(written.size(), c.coded.size() + (c.depth == 8 ? 769 : 0));
        EXPECT_EQ(Bytes(written.begin(), written.begin() + c.coded.size()), c.coded);
        ExpectReleased(host);
    }
}

TEST_F(SaveTest, ZeroWidthWritesNoLineBytes) {
    for (int32_t depth : {1, 8, 24}) {
        memory_kernel::Reset();
        SaveHost host;
        host.Image = save_host::MakeImage(0, 2, depth);
        ASSERT_EQ(save_host::SavePage(host, Name, depth), StatusSuccess) << depth;
        const Bytes file = memory_kernel::FileBytes(Name);
        ASSERT_EQ(file.size(), 128u + (depth == 8 ? 769 : 0)) << depth;
        // XMax is stored as the width less 1 in 16 bits.
        EXPECT_EQ(LoadLe16(&file[8]), 0xFFFF) << depth; // XMax = -1: a width of 0
        // Both rows are still requested, though neither adds a byte to the file.
        EXPECT_EQ(host.Count(Callback::GetLine), 2) << depth;
        ExpectReleased(host);
    }
}

} // namespace
