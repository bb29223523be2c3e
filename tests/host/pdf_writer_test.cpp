/*
 * Checks how pixel sizes become PDF page sizes, how SOURCE_DATE_EPOCH is parsed, and that the PDF
 * writer's output is reproducible. The writer tests share a fixture that gives each a temporary
 * folder and clears the variable before and after, since the environment belongs to the whole
 * process and would leak into the next test. Its helper takes a writer through the full sequence,
 * which is NextPage, then Begin, the rows and Finish for each page, and one Commit at the end, and
 * returns the finished file's bytes for comparison.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/images/pdf_page_size.h"
#include "host/images/pdf_writer.h"
#include "host/source_date_epoch.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// Points holds the expected width and height, in that order, in units of 1/72 inch.
struct SizeCase {
    int32_t Width, Height, XDpi, YDpi;
    double Points[2];
    bool ScaledDown;
};

TEST(PdfPageSize, IsThePhysicalSizeWithinPdfsBounds) {
    // A side is pixels * 72 / dpi: 2550 * 72 / 300 = 612. The 30000-pixel side is scaled by 0.48
    // to reach 14400, which takes 1500 to 720. The sliver is scaled by 0.36, and its short side,
    // now 0.36, is raised to 3.
    const SizeCase cases[] = {
        {2550, 3300, 300, 300, {612, 792}, false},     // letter at 300 dpi
        {200, 100, 0, -5, {200, 100}, false},          // unknown resolutions are 72 dpi
        {100, 100, 200, 50, {36, 144}, false},         // each axis its own
        {30000, 1500, 72, 72, {14400, 720}, true},     // beyond 200 inches: the shape kept
        {1, 2, 72, 72, {3, 6}, false},                 // below 1/24 inch: scaled up
        {1, 40000, 72, 72, {3, 14400}, true},          // a sliver: its short side widened
    };
    for (const SizeCase& c : cases) {
        const PdfPageSize size = PdfPageSizeOf({c.Width, c.Height, 1, {}, c.XDpi, c.YDpi});
        EXPECT_DOUBLE_EQ(size.Width, c.Points[0]) << c.Width << " x " << c.Height;
        EXPECT_DOUBLE_EQ(size.Height, c.Points[1]) << c.Width << " x " << c.Height;
        EXPECT_EQ(size.ScaledDown, c.ScaledDown) << c.Width << " x " << c.Height;
    }
}

TEST(SourceDateEpoch, TakesDecimalSecondsUpToYear9999) {
    EXPECT_FALSE(ParseSourceDateEpoch(nullptr));
    EXPECT_FALSE(ParseSourceDateEpoch(""));
    // Zero is a valid time and must differ from the empty result for an unset or empty variable.
    EXPECT_EQ(ParseSourceDateEpoch("0"), 0);
    EXPECT_EQ(ParseSourceDateEpoch("1700000000"), 1700000000);
    EXPECT_EQ(ParseSourceDateEpoch("253402300799"), LatestSourceDate);
    // A sign, trailing text, a leading space, an exponent, one second past the limit, and a number
    // too large for 64 bits.
    for (const char* bad : {"-1", "12x", " 12", "1e9", "253402300800", "99999999999999999999"}) {
        try {
            ParseSourceDateEpoch(bad);
            ADD_FAILURE() << bad;
        } catch (const ToolError& error) {
            EXPECT_EQ(error.Code(), ExitCode::Usage) << bad;
        }
    }
}

class PdfWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pdf-writer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::unsetenv("SOURCE_DATE_EPOCH");
    }
    void TearDown() override {
        ::unsetenv("SOURCE_DATE_EPOCH");
        fs::remove_all(folder_);
    }

    // A black-and-white page, a two-colour one and a 24-bit one, whose rows
    // all differ.
    std::string Write(const std::string& name) {
        const fs::path target = folder_ / name;
        auto writer = MakePdfWriter(target, Existing::Keep, [](const std::string&) {});
        // Thirteen pixels of one bit do not fill their last byte, so rows with unused bits are
        // covered.
        const PageImage pages[] = {
            {13, 5, 1, {{255, 255, 255}, {0, 0, 0}}, 200, 200},
            {13, 5, 1, {{10, 20, 30}, {200, 100, 0}}, 0, 0},
            {3, 5, 24, {}, 72, 72},
        };
        for (const PageImage& page : pages) {
            RowSink& sink = writer->NextPage();
            sink.Begin(page);
            for (int32_t y = 0; y < page.Height; ++y) {
                // The rows are filled with 1, 38, 75, 112 and 149, so a lost or swapped row would
                // change the image.
                std::vector<uint8_t> row(RowBytes(page.Width, page.Depth), static_cast<uint8_t>(y * 37 + 1));
                sink.Row(row);
            }
            sink.Finish();
        }
        writer->Commit();
        std::ifstream in(target, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path folder_;
};

TEST_F(PdfWriterTest, GivesTheSameBytesForTheSamePagesDatedOnlyBySourceDateEpoch) {
    const std::string first = Write("a.pdf");
    EXPECT_EQ(first.rfind("%PDF-", 0), 0u);
    EXPECT_EQ(first.find("Date"), std::string::npos);
    // The files have different names, so equal bytes also show that the name does not get into the
    // output.
    EXPECT_EQ(Write("b.pdf"), first);

    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const std::string dated = Write("c.pdf");
    EXPECT_NE(dated.find("/CreationDate (D:20231114221320Z"), std::string::npos);
    EXPECT_NE(dated.find("/ModDate (D:20231114221320Z"), std::string::npos);
    EXPECT_EQ(Write("d.pdf"), dated);
}

TEST_F(PdfWriterTest, LeavesNothingWithoutCommit) {
    {
        // The inner block destroys the writer, with a page begun but no row given, before the
        // folder is looked at. An empty folder means that no temporary file is left either.
        auto writer = MakePdfWriter(folder_ / "x.pdf", Existing::Keep, [](const std::string&) {});
        RowSink& sink = writer->NextPage();
        sink.Begin({8, 1, 1, {{0, 0, 0}, {255, 255, 255}}, 0, 0});
    }
    EXPECT_TRUE(fs::is_empty(folder_));
}

} // namespace
