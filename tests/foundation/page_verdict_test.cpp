/*
 * Checks what is judged about a single page: whether its header allows loading, querying and use
 * as an image, and where its rows end relative to the 256-colour block that may follow them. The
 * header table feeds encoded headers straight to JudgePage. The palette tests build whole files in
 * memory and pass them through JudgeInFile, which chains the row count, the block lookup and the
 * final verdict. Row bytes are filled with 0x01, below PCX's run codes, so one stored byte stands
 * for one byte of a line.
 */
#include <gtest/gtest.h>

#include "format/coded_rows.h"
#include "format/page_verdict.h"
#include "format_fixture.h"

namespace {

using fixture::Bytes;
using fixture::Header;

// 32 x 32 pixels of three 32-byte planes, in some coded bytes.
constexpr uint32_t Coded = 97;
// The arguments are planes, bits per plane, width, height and bytes per plane line.
PcxHeader Good() { return Header(3, 8, 32, 32, 32); }

// The header comes in by value, so the change reaches only the returned copy. The plain function
// pointer accepts lambdas that capture nothing.
PcxHeader With(PcxHeader h, void (*change)(PcxHeader&)) {
    change(h);
    return h;
}

// The three faults are kept apart because the operations differ in strictness: an empty window
// stops a load and an image but not a query, while version 6 loads and cannot be queried. A
// negative got is a failed read.
struct VerdictCase {
    const char* what;
    PcxHeader header;
    int32_t got;
    PageLocation page;
    PageFault load, query, image;
};

// Where a page breaks two rules, the table pins which one is reported: version 9 with no planes
// gives NewerVersion rather than NoPixelLayout, and a page that starts and ends at 500 gives
// PastEnd although no header bytes were read.
TEST(JudgePage, EachRuleByOperation) {
    using enum PageFault;
    const PageLocation whole{1, 0, 128 + Coded};
    const VerdictCase cases[] = {
        {"a whole page", Good(), 128, whole, None, None, None},
        {"a page inside a DCX file", Good(), 128, {2, 4100, 4100 + 128 + Coded}, None, None, None},
        // The header judges no data: CountRows does.
        {"a header and no data", Good(), 128, {1, 0, 128}, None, None, None},
        {"version 5 is the newest queried", With(Good(), [](PcxHeader& h) { h.Version = 5; }), 128, whole, None,
         None, None},
        {"version 6 loads but is not queried", With(Good(), [](PcxHeader& h) { h.Version = 6; }), 128, whole, None,
         NewerVersion, NewerVersion},
        {"version 255 likewise", With(Good(), [](PcxHeader& h) { h.Version = 255; }), 128, whole, None,
         NewerVersion, NewerVersion},
        {"127 header bytes", Good(), 127, whole, HeaderCutShort, HeaderCutShort, HeaderCutShort},
        {"a failed read", Good(), -1, whole, HeaderCutShort, HeaderCutShort, HeaderCutShort},
        {"an offset at the end of the file", Good(), 0, {1, 500, 500}, PastEnd, PastEnd, PastEnd},
        {"an offset past the end of the file", Good(), 0, {3, 5000, 990}, PastEnd, PastEnd, PastEnd},
        {"manufacturer 11", With(Good(), [](PcxHeader& h) { h.Manufacturer = 11; }), 128, whole, NotPcx, NotPcx,
         NotPcx},
        {"a DCX directory read as a header", With(Good(), [](PcxHeader& h) { h.Manufacturer = 0xB1; }), 128,
         {0, 0, 4100}, NotPcx, NotPcx, NotPcx},
        {"no planes", With(Good(), [](PcxHeader& h) { h.Planes = 0; }), 128, whole, None, None, NoPixelLayout},
        {"negative bits", With(Good(), [](PcxHeader& h) { h.BitsPerPlane = -1; }), 128, whole, None, None,
         NoPixelLayout},
        {"the version before the layout", With(Good(), [](PcxHeader& h) { h.Version = 9; h.Planes = 0; }), 128,
         whole, None, NewerVersion, NewerVersion},
        {"window right of its end", With(Good(), [](PcxHeader& h) { h.XMin = 10; h.XMax = 9; }), 128, whole,
         EmptyWindow, None, EmptyWindow},
        {"no rows", With(Good(), [](PcxHeader& h) { h.YMax = -1; }), 128, whole, EmptyWindow, None, EmptyWindow},
        {"30000 pixels in lines of 2 bytes", Header(1, 8, 30000, 3, 2), 128, whole, None, None, LinesTooShort},
        {"a negative line length", With(Good(), [](PcxHeader& h) { h.BytesPerPlaneLine = -32; }), 128, whole, None,
         None, LinesTooShort},
        {"16 pixels of 1 bit fill 2 bytes exactly", Header(1, 1, 16, 1, 2), 128, {1, 0, 129}, None, None, None},
        {"17 pixels of 1 bit do not", Header(1, 1, 17, 1, 2), 128, {1, 0, 129}, None, None, LinesTooShort},
    };
    for (const VerdictCase& c : cases) {
        uint8_t bytes[PcxHeaderSize];
        // All 128 bytes are encoded even for cases that claim fewer, so got alone has to bring
        // about HeaderCutShort.
        EncodePcxHeader(&c.header, bytes);
        const PageVerdict v = JudgePage(bytes, c.got, c.page);
        EXPECT_EQ(v.Load, c.load) << c.what;
        EXPECT_EQ(v.Query, c.query) << c.what;
        EXPECT_EQ(v.Image, c.image) << c.what;
        // Comparing the widths shows that the verdict carries the header it judged, which is
        // expected only after a full read.
        if (c.got == 128) {
            EXPECT_EQ(PcxWidth(v.Header), PcxWidth(c.header)) << c.what;
        }
    }
}

// A 256-colour page judged as a reader does: its rows counted over all its
// bytes, the block looked for at its place, and the bytes after the rows.
struct Judged {
    TrailingPaletteVerdict Palette;
    PageFault Fault;
    int32_t WholeRows;
};

// The first count runs over all the page's coded bytes, a palette block included, so PageRowsOf
// has to correct it with the palette verdict before the fault and the whole rows are taken. With
// 600 row bytes and a 769-byte block, the uncorrected count would find enough for ten lines of
// 100.
Judged JudgeInFile(const Bytes& file, const PageLocation& page, const PcxHeader& header) {
    const CodedRange range = CodedRangeOf(page);
    RowCount count = StartPageRowCount(header, BestKernelLevel(), page);
    CountRows(&count, file.data() + range.Start, range.Limit - range.Start);
    const int64_t block = TrailingPaletteOffset(page);
    // A page too short for a whole block gives offset -1, which must not be added to the data
    // pointer.
    const bool found = block >= 0 && IsTrailingPalette(file.data() + block, int32_t(page.EndOffset - block));
    const RowsEnd ends = RowsEndOf(count, range);
    // Yields -1 at or past the page's limit, so a marker among the next page's bytes cannot pass
    // for this page's.
    const auto byteAt = [&](uint64_t at) { return at < range.Limit ? int32_t{file[at]} : -1; };
    const TrailingPaletteVerdict palette =
        JudgeTrailingPalette(page, count, range, found, byteAt(ends.Full), byteAt(ends.Enough));
    const RowCount rows = PageRowsOf(count, palette);
    return {palette, DataFault(RowsComplete(rows), palette.Fit), WholeRows(rows)};
}

// What after counts depends on fit. Behind a marker it is the colour bytes, so a whole block of
// 769 bytes gives 768. Where no block is found it is everything behind the rows, so a block with 3
// more bytes gives 772.
struct PaletteCase {
    const char* what;
    int width;           // of 10 rows, in lines of 100 bytes
    Bytes tail;          // what follows the rows
    int64_t stray;       // the offset from the page's end of a byte 12 put inside the rows, or 0
    TrailingPaletteFit fit;
    int64_t at;          // from the end of the rows' bytes
    uint64_t after;
    PageFault fault;     // of the page, as a reader judges it
};

// The marker comes on top of colourBytes: Block(768) is 769 bytes long and Block(0) is the marker
// alone.
Bytes Block(size_t colourBytes) {
    Bytes block(1 + colourBytes, 0x33);
    block[0] = TrailingPaletteMarker;
    return block;
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(JudgeTrailingPalette, WhereTheRowsEnd) {
    using enum TrailingPaletteFit;
    using PageFault::None;
    using PageFault::PaletteCutShort;
    const PaletteCase cases[] = {
        {"a whole block", 100, Block(768), 0, Whole, 0, 768, None},
        {"no block", 100, {}, 0, Absent, 0, 0, None},
        {"the marker alone", 100, Block(0), 0, CutShort, 0, 0, PaletteCutShort},
        {"one colour byte", 100, Block(1), 0, CutShort, 0, 1, PaletteCutShort},
        {"one colour byte short", 100, Block(767), 0, CutShort, 0, 767, PaletteCutShort},
        // The byte 769 from the end is 12, inside the rows: no marker.
        {"cut, a 12 inside the rows where a block would start", 100, Block(400), 769, CutShort, 0, 400,
         PaletteCutShort},
        {"no block, a 12 inside the rows where one would start", 100, {}, 769, Absent, 0, 0, None},
        {"one colour byte short, a 12 at the block's place", 100, Block(767), 769, CutShort, 0, 767,
         PaletteCutShort},
        // Bytes between the rows and a whole block have always been read past.
        {"bytes before a whole block", 100, Join(Bytes(5, 0), Block(768)), 0, Whole, 5, 768, None},
        {"bytes that are no block", 100, Bytes(5, 0), 0, Absent, 0, 5, None},
        {"a whole block and more", 100, Join(Block(768), Bytes(3, 0)), 0, Absent, 3, 772, None},
        // 99 pixels in lines of 100 bytes: the last byte only pads.
        {"the padding left out, a whole block", 99, Block(768), 0, Whole, 0, 768, None},
        {"the padding left out, a cut block", 99, Block(200), 0, CutShort, 0, 200, PaletteCutShort},
    };
    for (const PaletteCase& c : cases) {
        const PcxHeader header = Header(1, 8, c.width, 10, 100);
        // Ten lines of 100 bytes take 1000. At 99 pixels the last line's padding byte is left out,
        // so the tail starts one byte earlier than the line length says.
        const size_t rowBytes = c.width == 100 ? 1000 : 999;
        // The page starts at 4100, so an offset counted from the page instead of the file gives a
        // wrong At.
        Bytes file(4100 + 128, 0);
        EncodePcxHeader(&header, file.data() + 4100);
        file.resize(file.size() + rowBytes, 0x01);
        const uint64_t rowsEnd = file.size();
        file = Join(file, c.tail);
        const PageLocation page{2, 4100, uint32_t(file.size())};
        if (c.stray != 0) {
            // The stray must hit a row byte and leave the tail intact. Behind the rows, Block(767)
            // takes 768 bytes, so 769 back from the end is the last row byte.
            ASSERT_LT(page.EndOffset - c.stray, rowsEnd) << c.what;
            file[size_t(page.EndOffset - c.stray)] = TrailingPaletteMarker;
        }
        file = Join(file, Block(768)); // the next page's bytes, which are not this page's
        const Judged j = JudgeInFile(file, page, header);
        EXPECT_EQ(j.Palette.Fit, c.fit) << c.what;
        EXPECT_EQ(int64_t(j.Palette.At), int64_t(rowsEnd) + c.at) << c.what;
        EXPECT_EQ(j.Palette.After, c.after) << c.what;
        EXPECT_EQ(j.Fault, c.fault) << c.what;
    }
}

TEST(JudgeTrailingPalette, DataCutShortBeforeOrWithoutABlock) {
    // 10 rows of 100 bytes, of which only `data` bytes are left.
    struct Case {
        const char* what;
        size_t data;
        Bytes tail;
        bool stray;     // a 12 inside the data where a block would start
        TrailingPaletteFit fit;
        uint64_t at;    // from the page's end
        int32_t rows;   // whole rows: those before the block where it is one
    };
    using enum TrailingPaletteFit;
    const Case cases[] = {
        // Counted over the block too, its colours complete the rows.
        {"a whole block whose colours would complete the rows", 600, Block(768), false, Whole, 769, 6},
        {"a whole block too short to complete the rows", 100, Block(768), false, Whole, 769, 1},
        {"no block", 900, {}, false, Absent, 0, 9},
        // The data's 12 is taken for the block's marker.
        {"no block, a 12 where one would start", 900, {}, true, Whole, 769, 1},
    };
    const PcxHeader header = Header(1, 8, 100, 10, 100);
    for (const Case& c : cases) {
        Bytes file(128, 0);
        EncodePcxHeader(&header, file.data());
        file.resize(file.size() + c.data, 0x01);
        file = Join(file, c.tail);
        // With 900 data bytes the marker lands at file offset 259, which leaves 131 data bytes
        // before it and so one whole row.
        if (c.stray) file[file.size() - 769] = TrailingPaletteMarker;
        const PageLocation page{1, 0, uint32_t(file.size())};
        const Judged j = JudgeInFile(file, page, header);
        EXPECT_EQ(j.Fault, PageFault::DataCutShort) << c.what;
        EXPECT_EQ(j.Palette.Fit, c.fit) << c.what;
        EXPECT_EQ(j.Palette.At, file.size() - c.at) << c.what;
        EXPECT_EQ(j.WholeRows, c.rows) << c.what;
    }
}

TEST(JudgeTrailingPalette, APageTooSmallForTheBlockMayHoldOneCutShort) {
    const PcxHeader small = Header(1, 8, 4, 1, 4);
    Bytes tiny(128 + 4, 0x01);
    EncodePcxHeader(&small, tiny.data());
    // The page is now 143 bytes: the header, one row of 4, a marker and 10 colour bytes. A whole
    // block would have to start before the file does, so the cut one is found by where the rows
    // end, at 132.
    tiny = Join(tiny, Block(10));
    const PageLocation page{1, 0, uint32_t(tiny.size())};
    ASSERT_EQ(TrailingPaletteOffset(page), -1);
    const Judged t = JudgeInFile(tiny, page, small);
    EXPECT_EQ(t.Palette.Fit, TrailingPaletteFit::CutShort);
    EXPECT_EQ(t.Palette.At, 132u);
    EXPECT_EQ(t.Palette.After, 10u);
}

// A signed 16-bit field ends at 32767, so a window starting at 0 is at most 32768 wide. At 8 bits
// a line of 32767 bytes would round up to 32768 and overflow its own field, which leaves 32766. At
// 24 bits each plane has that same length, and at 4 bits 32768 pixels take only 16384 bytes.
TEST(PcxLargestWidth, WindowAndLineLengthFitTheirFields) {
    EXPECT_EQ(PcxLargestWidth(1), 32768);
    EXPECT_EQ(PcxLargestWidth(4), 32768);
    EXPECT_EQ(PcxLargestWidth(8), 32766);
    EXPECT_EQ(PcxLargestWidth(24), 32766);
    EXPECT_EQ(PcxLargestHeight, 32768);
}

} // namespace
