#include <gtest/gtest.h>

#include "format/page_verdict.h"
#include "format_fixture.h"

namespace {

using fixture::Header;

// 32 x 32 pixels of three 32-byte planes, in some coded bytes.
constexpr uint32_t Coded = 97;
PcxHeader Good() { return Header(3, 8, 32, 32, 32); }

PcxHeader With(PcxHeader h, void (*change)(PcxHeader&)) {
    change(h);
    return h;
}

struct VerdictCase {
    const char* what;
    PcxHeader header;
    int32_t got;
    PageLocation page;
    PageFault load, query, image;
};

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
        EncodePcxHeader(&c.header, bytes);
        const PageVerdict v = JudgePage(bytes, c.got, c.page);
        EXPECT_EQ(v.Load, c.load) << c.what;
        EXPECT_EQ(v.Query, c.query) << c.what;
        EXPECT_EQ(v.Image, c.image) << c.what;
        if (c.got == 128) {
            EXPECT_EQ(PcxWidth(v.Header), PcxWidth(c.header)) << c.what;
        }
    }
}

TEST(PcxLargestWidth, WindowAndLineLengthFitTheirFields) {
    EXPECT_EQ(PcxLargestWidth(1), 32768);
    EXPECT_EQ(PcxLargestWidth(4), 32768);
    EXPECT_EQ(PcxLargestWidth(8), 32766);
    EXPECT_EQ(PcxLargestWidth(24), 32766);
    EXPECT_EQ(PcxLargestHeight, 32768);
}

} // namespace
