// Files written by independent tools, loaded by fltLoad and judged pixel by
// pixel against the source and against what the other tools read back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agreement.h"
#include "format/bytes.h"
#include "module_pages.h"
#include "oracles.h"
#include "picture.h"

namespace interop {
namespace {


enum class Source { Photo, Bilevel, Colours };

struct Layout {
    int planes;
    int bitsPerPlane;
    int encoding;
};

struct WrittenFile {
    const char* name;
    Tool writer;
    Source source;
    int colours;         // Source::Colours: how many distinct colours
    const char* command; // reads src.ppm or src.pbm, writes out.pcx
    Layout layout;       // what the writer must have produced for the case to mean anything
    bool lossless;
    bool writerInverts;        // ImageMagick stores 1-bit pixels against its own colour map
    std::vector<Tool> misread; // readers known to refuse or misread this layout
    int width = 37;
    int height = 23;
};

Picture MakeSource(const WrittenFile& c) {
    switch (c.source) {
    case Source::Photo: return Photo(c.width, c.height, 7);
    case Source::Bilevel: return Indexed(c.width, c.height, DistinctColours(2, 0), 11);
    case Source::Colours: break;
    }
    std::vector<Rgb> colours = DistinctColours(c.colours == 2 ? 3 : c.colours, 5);
    if (c.colours == 2) colours.resize(2); // two colours that are not black and white
    return Indexed(c.width, c.height, colours, 13);
}

Layout LayoutOf(const Bytes& page) {
    if (page.size() < 128) return {-1, -1, -1};
    return {static_cast<int8_t>(page[65]), static_cast<int8_t>(page[3]), page[2]};
}

// A loaded page as the readers must see it.
void ExpectReadersAgree(const Workspace& work, const std::string& name, int pageIndex, const load_host::LoadedPage& page,
                        const std::vector<Tool>& misread) {
    load_host::LoadedPage drawn = page;
    drawn.Palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const Picture blackWhite = ToPicture(drawn);
    ExpectReadersAgree(work, name, pageIndex, ToPicture(page), page.Bitmap.BitsPerPixel == 1 ? &blackWhite : nullptr,
                       misread);
}

void PrintTo(const WrittenFile& c, std::ostream* os) { *os << c.name; }

class FilesOfOtherWriters : public ::testing::TestWithParam<WrittenFile> {};

TEST_P(FilesOfOtherWriters, LoadAsTheSourceAndAsTheOtherReadersSeeThem) {
    const WrittenFile& c = GetParam();
    REQUIRE_TOOLS(IM, GM, NB, PIL);
    Workspace work;
    const Picture source = MakeSource(c);
    work.Write("src.ppm", EncodePpm(source));
    work.Write("src.pbm", EncodePbm(source));
    ASSERT_TRUE(work.Run(c.command)) << c.command;
    const Bytes file = work.Read("out.pcx");
    const Layout got = LayoutOf(file);
    ASSERT_TRUE(got.planes == c.layout.planes && got.bitsPerPlane == c.layout.bitsPerPlane &&
                got.encoding == c.layout.encoding)
        << ToolName(c.writer) << " wrote " << got.planes << " planes of " << got.bitsPerPlane
        << " bits, encoding " << got.encoding;

    const load_host::LoadedPage page = LoadWithModule(file, 1);
    ASSERT_EQ(page.Status, StatusSuccess);
    const Picture module = ToPicture(page);
    // The same pixels whatever the read buffer: refills after every byte, and
    // the whole file in one read.
    EXPECT_EQ(FirstDifference(ToPicture(LoadWithModule(file, 1, 1)), module), "same") << "1-byte read buffer";
    EXPECT_EQ(FirstDifference(ToPicture(LoadWithModule(file, 1, 1 << 16)), module), "same") << "64 KiB read buffer";

    if (c.lossless) {
        EXPECT_EQ(FirstDifference(module, c.writerInverts ? Inverted(source) : source), "same") << "against the source";
    }
    ExpectReadersAgree(work, "out.pcx", 0, page, c.misread);
}

const WrittenFile WrittenFiles[] = {
    // One plane of 1 bit.
    {"NetpbmBilevel", NB, Source::Bilevel, 2, "ppmtopcx src.pbm > out.pcx", {1, 1, 1}, true, false, {}},
    {"NetpbmBilevelOneColumn", NB, Source::Bilevel, 2, "ppmtopcx src.pbm > out.pcx", {1, 1, 1}, true, false, {}, 1, 9},
    {"NetpbmTwoColours", NB, Source::Colours, 2, "ppmtopcx src.ppm > out.pcx", {1, 1, 1}, true, false, {}},
    {"GraphicsMagickBilevel", GM, Source::Bilevel, 2, "gm convert src.pbm out.pcx", {1, 1, 1}, true, false, {}},
    {"ImageMagickBilevel", IM, Source::Bilevel, 2, "convert src.pbm gif:- | convert gif:- out.pcx", {1, 1, 1}, true,
     true, {}},
    {"PillowBilevel", PIL, Source::Bilevel, 2,
     "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"src.pbm\").save(\"out.pcx\")'", {1, 1, 1}, true,
     false, {}},
    // Packed pixels of 2 and 4 bits in one plane; Pillow refuses both.
    {"NetpbmPacked2Bit", NB, Source::Colours, 4, "ppmtopcx -packed src.ppm > out.pcx", {1, 2, 1}, true, false, {PIL}},
    {"NetpbmPacked4Bit", NB, Source::Colours, 16, "ppmtopcx -packed src.ppm > out.pcx", {1, 4, 1}, true, false,
     {PIL}},
    // Planes of 1 bit: 8 and 16 colours.
    {"NetpbmThreePlanes", NB, Source::Colours, 8, "ppmtopcx src.ppm > out.pcx", {3, 1, 1}, true, false, {PIL}},
    {"NetpbmFourPlanes", NB, Source::Colours, 16, "ppmtopcx src.ppm > out.pcx", {4, 1, 1}, true, false, {}},
    // 256 colours with the trailing palette.
    {"Netpbm256Colours", NB, Source::Colours, 200, "ppmtopcx -8bit src.ppm > out.pcx", {1, 8, 1}, true, false, {}},
    {"ImageMagick256Colours", IM, Source::Colours, 200, "convert src.ppm -type palette out.pcx", {1, 8, 1}, true,
     false, {}},
    {"GraphicsMagick256Colours", GM, Source::Colours, 200, "gm convert src.ppm -type palette out.pcx", {1, 8, 1},
     true, false, {}},
    {"PillowGrey", PIL, Source::Photo, 0,
     "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"src.ppm\").convert(\"L\").save(\"out.pcx\")'",
     {1, 8, 1}, false, false, {}},
    // Three planes of 8 bits.
    {"Netpbm24Bit", NB, Source::Photo, 0, "ppmtopcx -24bit src.ppm > out.pcx", {3, 8, 1}, true, false, {}},
    {"ImageMagick24Bit", IM, Source::Photo, 0, "convert src.ppm out.pcx", {3, 8, 1}, true, false, {}},
    {"ImageMagick24BitThreeColumns", IM, Source::Photo, 0, "convert src.ppm out.pcx", {3, 8, 1}, true, false, {PIL},
     3, 5},
    {"GraphicsMagick24Bit", GM, Source::Photo, 0, "gm convert src.ppm out.pcx", {3, 8, 1}, true, false, {}},
    {"Pillow24Bit", PIL, Source::Photo, 0,
     "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"src.ppm\").save(\"out.pcx\")'", {3, 8, 1}, true,
     false, {}},
    // Four planes of 8 bits: the fourth (alpha) is dropped. pcxtoppm and
    // Pillow do not read the layout.
    {"ImageMagick32Bit", IM, Source::Photo, 0,
     "convert src.ppm -alpha set -channel A -evaluate set 50% +channel out.pcx", {4, 8, 1}, true, false, {NB, PIL}},
    // Uncompressed pages: pcxtoppm and Pillow refuse them.
    {"GraphicsMagickUncompressed24Bit", GM, Source::Photo, 0, "gm convert src.ppm -compress none out.pcx",
     {3, 8, 0}, true, false, {NB, PIL}},
    {"GraphicsMagickUncompressed256Colours", GM, Source::Colours, 200,
     "gm convert src.ppm -type palette -compress none out.pcx", {1, 8, 0}, true, false, {NB, PIL}},
    {"GraphicsMagickUncompressedBilevel", GM, Source::Bilevel, 2, "gm convert src.pbm -compress none out.pcx",
     {1, 1, 0}, true, false, {NB, PIL}},
    {"ImageMagickUncompressed24Bit", IM, Source::Photo, 0, "convert src.ppm -compress none out.pcx", {3, 8, 0}, true,
     false, {NB, PIL}},
};

INSTANTIATE_TEST_SUITE_P(Interop, FilesOfOtherWriters, ::testing::ValuesIn(WrittenFiles),
                         [](const auto& info) { return std::string(info.param.name); });

struct WrittenDcx {
    const char* name;
    const char* command; // reads p0.ppm, p1.ppm, p2.ppm, writes out.dcx
    Source source;
    int pageLayoutBits;        // bits per plane of every page
    std::vector<Tool> misread; // netpbm reads no DCX files; Pillow takes every 8-bit page's palette from the file's end
};

void PrintTo(const WrittenDcx& c, std::ostream* os) { *os << c.name; }

class DcxOfOtherWriters : public ::testing::TestWithParam<WrittenDcx> {};

TEST_P(DcxOfOtherWriters, LoadEveryPageAsTheSourceAndTheOtherReaders) {
    const WrittenDcx& c = GetParam();
    REQUIRE_TOOLS(IM, GM, NB, PIL);
    Workspace work;
    std::vector<Picture> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(c.source == Source::Photo ? Photo(37 - 4 * i, 23 + i, 100 + i)
                                                    : Indexed(37 - 4 * i, 23 + i, DistinctColours(60 + i, 30 + i), 40 + i));
        work.Write("p" + std::to_string(i) + ".ppm", EncodePpm(sources.back()));
    }
    ASSERT_TRUE(work.Run(c.command)) << c.command;
    const Bytes file = work.Read("out.dcx");
    ASSERT_GE(file.size(), 4u);
    ASSERT_EQ(LoadLe32(file.data()), 0x3ADE68B1u) << "not a DCX file";
    const std::vector<Bytes> pages = DcxPageBytes(file);
    ASSERT_EQ(pages.size(), 3u);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        ASSERT_EQ(LayoutOf(pages[static_cast<size_t>(i)]).bitsPerPlane, c.pageLayoutBits);
        const load_host::LoadedPage page = LoadWithModule(file, i + 1);
        ASSERT_EQ(page.Status, StatusSuccess);
        const Picture module = ToPicture(page);
        EXPECT_EQ(FirstDifference(module, sources[static_cast<size_t>(i)]), "same") << "against the source";
        ExpectReadersAgree(work, "out.dcx", i, page, c.misread);
        // netpbm reads each page cut out on its own.
        const std::string single = "page" + std::to_string(i) + ".pcx";
        work.Write(single, pages[static_cast<size_t>(i)]);
        const std::optional<Picture> cut = ReadWith(NB, work, single);
        ASSERT_TRUE(cut.has_value());
        EXPECT_EQ(FirstDifference(*cut, module), "same") << "netpbm on the page alone";
    }
    // A request beyond the last page loads the last page.
    EXPECT_EQ(ToPicture(LoadWithModule(file, 9)), sources[2]);
}

const WrittenDcx WrittenDcxFiles[] = {
    {"ImageMagick24Bit", "convert p0.ppm p1.ppm p2.ppm out.dcx", Source::Photo, 8, {NB}},
    {"ImageMagick256Colours", "convert p0.ppm p1.ppm p2.ppm -type palette out.dcx", Source::Colours, 8, {NB, PIL}},
    {"GraphicsMagick24Bit", "gm convert p0.ppm p1.ppm p2.ppm out.dcx", Source::Photo, 8, {NB}},
};

INSTANTIATE_TEST_SUITE_P(Interop, DcxOfOtherWriters, ::testing::ValuesIn(WrittenDcxFiles),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace interop
