// Pages written by fltSave: loaded back by fltLoad, and read by independent
// tools, with the same pixels as the image saved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agreement.h"
#include "format/bytes.h"
#include "memory_kernel.h"
#include "module_pages.h"
#include "oracles.h"
#include "saved_images.h"

namespace interop {
namespace {


// One saved image and how to make it. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores. The depth both shapes the image and is the
// depth asked of the save.
struct SavedCase {
    const char* name;
    int32_t depth;
    int32_t width;
    int32_t height;
    TwoColours pair = TwoColours::BlackWhite;
    int32_t viewPerspective = 0;
};

// GoogleTest finds this by the argument's type and then prints the case's name instead of its raw
// bytes.
void PrintTo(const SavedCase& c, std::ostream* os) { *os << c.name; }

// Saves `image` as a new PCX file and hands back its bytes.
Bytes SaveWithModule(const save_host::SourceImage& image, int32_t depth, int32_t page = 1, uint32_t flags = 0,
                     Bytes existing = {}) {
    memory_kernel::Reset();
    // Without earlier bytes the kernel holds no such file, and the save has to create it.
    if (!existing.empty()) memory_kernel::PutFile("out", existing);
    save_host::SaveHost host;
    host.Image = image;
    const int32_t status = save_host::SavePage(host, "out", depth, page, flags);
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(memory_kernel::OpenHandles(), 0);
    EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
    // The bytes are taken before the Reset below, which readies the kernel for the next load or
    // save. A failed status doesn't stop this, so the caller still gets whatever was written.
    Bytes file = memory_kernel::FileBytes("out");
    memory_kernel::Reset();
    return file;
}

save_host::SourceImage ImageFor(const SavedCase& c) {
    // The seed depends on width and depth alone, so both tests see the same image for a case. At
    // 37 pixels and 1 bit it is 37 * 31 + 1 = 1148, also for the cases that differ only in their
    // colour pair.
    return SavedImage(c.depth, c.width, c.height, static_cast<uint32_t>(c.width * 31 + c.depth), c.pair,
                      c.viewPerspective);
}

// Carries the case and nothing else; each TEST_P below runs once for every entry of SavedCases.
class SavedPages : public ::testing::TestWithParam<SavedCase> {};

TEST_P(SavedPages, LoadBackWithTheSamePixels) {
    const SavedCase& c = GetParam();
    const save_host::SourceImage image = ImageFor(c);
    const Bytes file = SaveWithModule(image, c.depth);
    const load_host::LoadedPage page = LoadWithModule(file, 1);
    // The checks below mean nothing without a loaded page, so a failed load ends the test here.
    ASSERT_EQ(page.Status, StatusSuccess);
    EXPECT_EQ(page.Bitmap.BitsPerPixel, c.depth);
    // The two resolutions differ, so a save or load that swapped them would fail.
    EXPECT_EQ(page.Bitmap.XResolution, 150);
    EXPECT_EQ(page.Bitmap.YResolution, 75);
    EXPECT_EQ(FirstDifference(ToPicture(page), PictureOf(image)), "same");
}

// The bits of a saved 1-bit page drawn black for 0 and white for 1. A
// white-then-black image is stored complemented under a black-then-white
// map, so there the bits drawn so are the image itself.
std::optional<Picture> BlackWhite(save_host::SourceImage image) {
    // Other depths have no such second reading, and callers then pass a null pointer on.
    if (image.BitsPerPixel != 1) return std::nullopt;
    const PaletteEntry& a = image.Palette[0];
    const PaletteEntry& b = image.Palette[1];
    const bool whiteFirst = a.Red == 255 && a.Green == 255 && a.Blue == 255 && b.Red == 0 && b.Green == 0 && b.Blue == 0;
    // The image is a copy, so its palette can be replaced without touching the caller's. A
    // coloured pair thus comes out as black for index 0 and white for index 1, while a
    // black-and-white pair stays as it was.
    if (!whiteFirst) image.Palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    return PictureOf(image);
}

TEST_P(SavedPages, ReadByTheOtherTools) {
    const SavedCase& c = GetParam();
    // The macro returns from the test when a tool is absent, so it comes before any saving.
    REQUIRE_TOOLS(IM, GM, NB, PIL);
    const save_host::SourceImage image = ImageFor(c);
    Workspace work;
    work.Write("out.pcx", SaveWithModule(image, c.depth));
    // Pillow refuses 4-bit pixels packed in one plane, and misreads 24-bit
    // pages 1 or 3 pixels wide.
    std::vector<Tool> misread;
    if (c.depth == 4 || (c.depth == 24 && (c.width == 1 || c.width == 3))) misread.push_back(PIL);
    const std::optional<Picture> blackWhite = BlackWhite(image);
    // The pointer refers to the local optional above, which outlives the call.
    ExpectReadersAgree(work, "out.pcx", 0, PictureOf(image), blackWhite ? &*blackWhite : nullptr, misread);
}

// Widths of 1, 3 and 37 leave rows that don't fill their last byte at the low depths: 37 pixels
// take 4 bytes and 5 bits at 1 bit, or 18 and a half bytes at 4 bits. The bottom-up cases set the
// view perspective to 2.
const SavedCase SavedCases[] = {
    {"Bilevel", 1, 37, 23},
    {"BilevelWhiteThenBlack", 1, 37, 23, TwoColours::WhiteBlack},
    {"BilevelColoured", 1, 37, 23, TwoColours::Coloured},
    {"BilevelOneColumn", 1, 1, 5},
    {"BilevelThreeColumnsWhiteThenBlack", 1, 3, 4, TwoColours::WhiteBlack},
    {"BilevelBottomUp", 1, 64, 6, TwoColours::BlackWhite, 2},
    {"Colours16", 4, 37, 23},
    {"Colours16OneColumn", 4, 1, 3},
    {"Colours16BottomUp", 4, 3, 5, TwoColours::BlackWhite, 2},
    {"Colours256", 8, 37, 23},
    {"Colours256OneColumn", 8, 1, 4},
    {"Colours256ThreeColumns", 8, 3, 2},
    {"Colours256BottomUp", 8, 256, 3, TwoColours::BlackWhite, 2},
    {"Rgb", 24, 37, 23},
    {"RgbOneColumn", 24, 1, 3},
    {"RgbThreeColumns", 24, 3, 5},
    {"RgbBottomUp", 24, 38, 4, TwoColours::BlackWhite, 2},
};

// The generated names end in the case's name, as in
// Interop/SavedPages.LoadBackWithTheSamePixels/Bilevel.
INSTANTIATE_TEST_SUITE_P(Interop, SavedPages, ::testing::ValuesIn(SavedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pages of each depth appended one after another to a DCX file that the
// first save creates.
struct DcxPages {
    // Images are in the order they were saved, and pages are cut from the finished file. Entry i
    // of both belongs together, unless the file began with an earlier page: then image i is at
    // pages[i + 1].
    std::vector<save_host::SourceImage> images;
    Bytes file;
    std::vector<Bytes> pages;
};

DcxPages AppendPages(Bytes existing = {}) {
    DcxPages out;
    out.images = {SavedImage(1, 37, 23, 1), SavedImage(4, 20, 10, 2, TwoColours::BlackWhite, 2),
                  SavedImage(8, 33, 7, 3), SavedImage(24, 3, 5, 4), SavedImage(1, 9, 4, 5, TwoColours::WhiteBlack)};
    // The kernel is reset only before the first save and after the last, because each save has to
    // find the file that the one before it left.
    memory_kernel::Reset();
    if (!existing.empty()) memory_kernel::PutFile("out.dcx", existing);
    for (size_t i = 0; i < out.images.size(); ++i) {
        // Each page gets a fresh host. Even indexes ask for page 7 without a flag, odd ones for
        // page 0 with SaveAsDcxPage, so the first save creates the file through the page number
        // alone.
        save_host::SaveHost host;
        host.Image = out.images[i];
        // Both ways of asking for a DCX page.
        const int32_t status = i % 2 ? save_host::SavePage(host, "out.dcx", out.images[i].BitsPerPixel, 0, SaveAsDcxPage)
                                     : save_host::SavePage(host, "out.dcx", out.images[i].BitsPerPixel, 7);
        EXPECT_EQ(status, StatusSuccess) << "page " << i + 1;
    }
    EXPECT_EQ(memory_kernel::OpenHandles(), 0);
    EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
    out.file = memory_kernel::FileBytes("out.dcx");
    memory_kernel::Reset();

    out.pages = DcxPageBytes(out.file);
    return out;
}

TEST(SavedDcx, EveryAppendedPageLoadsBack) {
    const DcxPages dcx = AppendPages();
    // Guards the 4-byte read that follows.
    ASSERT_GE(dcx.file.size(), 4u);
    EXPECT_EQ(LoadLe32(dcx.file.data()), 0x3ADE68B1u);
    ASSERT_EQ(dcx.pages.size(), dcx.images.size());
    // The directory is 1023 offsets and a closing zero, so the first page starts at 4 + 1024 * 4 =
    // 4100. Reading the entry is in bounds because the assertion above has already found pages
    // through it.
    EXPECT_EQ(LoadLe32(&dcx.file[4]), 4100u) << "first page right after a full directory";
    for (size_t i = 0; i < dcx.images.size(); ++i) {
        // The module counts pages from 1, the vectors from 0.
        const load_host::LoadedPage page = LoadWithModule(dcx.file, static_cast<int32_t>(i + 1));
        ASSERT_EQ(page.Status, StatusSuccess) << "page " << i + 1;
        EXPECT_EQ(FirstDifference(ToPicture(page), PictureOf(dcx.images[i])), "same") << "page " << i + 1;
    }
}

TEST(SavedDcx, AppendingToAPlainFileKeepsItAsPageOne) {
    const save_host::SourceImage first = SavedImage(8, 30, 9, 9);
    const Bytes plain = SaveWithModule(first, 8);
    const DcxPages dcx = AppendPages(plain);
    // One page was there and five are appended, so six are expected, and image i is page i + 2.
    ASSERT_EQ(dcx.pages.size(), dcx.images.size() + 1);
    // Compares bytes, not pixels: turning the file into a DCX must move the old page without
    // changing it.
    EXPECT_EQ(dcx.pages[0], plain);
    // Page 1 still finds its trailing palette, now at the start of page 2.
    EXPECT_EQ(FirstDifference(ToPicture(LoadWithModule(dcx.file, 1)), PictureOf(first)), "same");
    for (size_t i = 0; i < dcx.images.size(); ++i) {
        EXPECT_EQ(FirstDifference(ToPicture(LoadWithModule(dcx.file, static_cast<int32_t>(i + 2))),
                                  PictureOf(dcx.images[i])),
                  "same")
            << "page " << i + 2;
    }
}

TEST(SavedDcx, ReadPageByPageByTheOtherTools) {
    REQUIRE_TOOLS(IM, GM, NB, PIL);
    const DcxPages dcx = AppendPages();
    // The loop indexes pages and images together, so their counts must agree first.
    ASSERT_EQ(dcx.pages.size(), dcx.images.size());
    Workspace work;
    work.Write("out.dcx", dcx.file);
    for (size_t i = 0; i < dcx.images.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const save_host::SourceImage& image = dcx.images[i];
        const Picture want = PictureOf(image);
        // Pillow refuses 4-bit pages, takes every 8-bit page's palette from
        // the end of the file, and misreads 24-bit pages 3 pixels wide;
        // netpbm reads no DCX files.
        std::vector<Tool> misread{NB};
        if (image.BitsPerPixel == 4 || image.BitsPerPixel == 8 || (image.BitsPerPixel == 24 && image.Width == 3)) {
            misread.push_back(PIL);
        }
        const std::optional<Picture> blackWhite = BlackWhite(image);
        // The readers take a page index from 0, unlike LoadWithModule.
        ExpectReadersAgree(work, "out.dcx", static_cast<int>(i), want, blackWhite ? &*blackWhite : nullptr, misread);
        const std::string single = "page" + std::to_string(i) + ".pcx";
        // Cut out, the page is a plain PCX file that netpbm can read. The cut runs up to the next
        // page's offset, so an 8-bit page keeps the palette at its end.
        work.Write(single, dcx.pages[i]);
        const std::optional<Picture> cut = ReadWith(NB, work, single);
        // Must be fatal, since the next line dereferences the result.
        ASSERT_TRUE(cut.has_value());
        EXPECT_EQ(FirstDifference(*cut, want), "same") << "netpbm on the page alone";
    }
}

} // namespace
} // namespace interop
