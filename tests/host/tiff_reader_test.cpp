#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/images/tiff_reader.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t Width = 5;
constexpr uint32_t Height = 4;

uint8_t Pixel(int page, uint32_t x, uint32_t y) { return static_cast<uint8_t>(page * 7 + x * 3 + y * 50); }

// Grey pages of one-row strips, so that a pass over a page reads several.
void WritePages(const fs::path& path, int pages) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
        for (uint32_t y = 0; y < Height; ++y) {
            uint8_t row[Width];
            for (uint32_t x = 0; x < Width; ++x) row[x] = Pixel(page, x, y);
            ASSERT_EQ(TIFFWriteScanline(tiff, row, y, 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
}

size_t OpenFiles() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// An append opens every page of a file before it reads any, then reads
// them in turn, twice each: the pages share the file's one handle, and each
// gives its own rows on every pass, whichever page was read before it.
TEST(TiffReaderTest, PagesOpenTogetherShareOneHandleAndReadTheSameOnEveryPass) {
    std::string pattern = (fs::temp_directory_path() / "tiff-reader-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path file = fs::path(pattern) / "pages.tif";
    constexpr int Pages = 40;
    WritePages(file, Pages);

    const size_t before = OpenFiles();
    std::vector<std::unique_ptr<ImageSource>> sources;
    {
        const std::shared_ptr<TiffFile> tiff = OpenTiffFile(file);
        ASSERT_EQ(TiffPageCount(*tiff), Pages);
        for (int page = 1; page <= Pages; ++page) sources.push_back(OpenTiffSource(tiff, page, DamagedPages::Refuse, [](const std::string&) {}));
    }
    EXPECT_EQ(OpenFiles(), before + 1);

    // The first pass reads the pages in order, the second backwards; each
    // pass reads the top half of every page before the rest.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& source : sources) source->Rewind();
        for (uint32_t half = 0; half < 2; ++half) {
            for (int k = 0; k < Pages; ++k) {
                const int page = pass == 0 ? k : Pages - 1 - k;
                for (uint32_t y = half * Height / 2; y < (half + 1) * Height / 2; ++y) {
                    const std::span<const uint8_t> row = sources[page]->NextRow();
                    ASSERT_EQ(row.size(), Width);
                    for (uint32_t x = 0; x < Width; ++x) ASSERT_EQ(row[x], Pixel(page, x, y)) << page << " " << pass;
                }
            }
        }
        EXPECT_EQ(OpenFiles(), before + 1);
    }
    sources.clear();
    EXPECT_EQ(OpenFiles(), before);
    fs::remove_all(pattern);
}

} // namespace
