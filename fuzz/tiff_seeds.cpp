// The TIFF seeds, apart from the others so that only the programs that link
// libtiff need it.
#include "seed_corpus.h"

#include <sys/mman.h>
#include <unistd.h>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// One page to write. TiffSeeds fills it by position, so a field put in between would shift the
// values that follow it. The first three fields have no default and are given for each page.
struct PageShape {
    uint16_t photometric;
    uint16_t bits;
    uint16_t samples;
    uint16_t compression = COMPRESSION_NONE;
    bool planar = false;
    // Sets both sides of a tile, which TIFF wants in multiples of 16. When it is not 0,
    // rowsPerStrip is not read.
    uint32_t tileSide = 0;     // 0: strips
    // With the default height of 7 this gives strips of 3, 3 and 1 rows, so the last one is short.
    uint32_t rowsPerStrip = 3;
    uint32_t width = 19;       // not a whole number of bytes at 1, 2 and 4 bits
    uint32_t height = 7;
    bool alpha = false;        // the last sample is unassociated alpha
};

// A seed that cannot be built ends the program, so no half-written file is handed out.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "tiff seeds: %s\n", what);
    std::abort();
}

void Set(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// Writes one page as the current directory, its samples a pattern drawn
// from `seed`.
void WritePage(TIFF* tiff, const PageShape& s, uint32_t seed) {
    // The chain stops at the first tag refused. These tags come first because later calls build on
    // them: libtiff knows the JPEG colour mode only once the JPEG codec is chosen, and works out
    // tile and row sizes from the width, bits and samples.
    Set(TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, s.width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, s.height) &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, s.bits) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, s.samples) &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, s.photometric) &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, s.compression) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, s.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 120.0f) && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 80.0f) &&
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER),
        "tags");
    // JPEG-coded YCbCr, written from RGB rows as the reader takes them back.
    if (s.compression == COMPRESSION_JPEG) Set(TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), "JPEG colours");
    if (s.alpha) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        Set(TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra), "extra samples");
    }
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        // One entry for each value a sample can take, stored as all reds, all greens, then all
        // blues: 4 bits give 16 entries and a map of 48 values.
        const size_t entries = size_t{1} << s.bits;
        std::vector<uint16_t> map(3 * entries);
        for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>((i * 40503u + seed) & 0xFFFF);
        Set(TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries),
            "colour map");
    }
    const uint16_t planes = s.planar ? s.samples : 1;
    uint32_t state = seed * 2654435761u + 1;
    // Steps a linear congruential generator once per byte, modulo 2^32. A byte changes only when
    // the top four bits of the state are zero, about once in 16; otherwise it keeps what the
    // buffer held from the row or tile before. So the repeats run down the image, and the same
    // buffer must be passed each time.
    auto fill = [&state](Bytes& bytes) {
        for (uint8_t& b : bytes) {
            state = state * 1103515245u + 12345u;
            // Runs, so that the coders have something to shorten.
            b = static_cast<uint8_t>((state >> 24) & 0xF0 ? b : state >> 16);
        }
    };
    if (s.tileSide != 0) {
        Set(TIFFSetField(tiff, TIFFTAG_TILEWIDTH, s.tileSide) && TIFFSetField(tiff, TIFFTAG_TILELENGTH, s.tileSide),
            "tile size");
        // Each tile is written at full size, even where it hangs over the edge. The tile count
        // covers separate planes too: 21 by 18 pixels in tiles of 16 make 2 by 2 tiles, times 3
        // planes, so 12, and no loop over planes is needed.
        Bytes tile(static_cast<size_t>(TIFFTileSize(tiff)));
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tiff); ++t) {
            fill(tile);
            Set(TIFFWriteEncodedTile(tiff, t, tile.data(), static_cast<tmsize_t>(tile.size())) >= 0, "tile");
        }
    } else {
        Set(TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip), "rows per strip");
        Bytes row(static_cast<size_t>(TIFFScanlineSize(tiff)));
        // Separate planes are written one after the other, each from its top row down, since
        // libtiff cannot step back within a compressed strip.
        for (uint16_t plane = 0; plane < planes; ++plane) {
            for (uint32_t y = 0; y < s.height; ++y) {
                fill(row);
                Set(TIFFWriteScanline(tiff, row.data(), y, plane) == 1, "row");
            }
        }
    }
    // Ends the page and leaves a fresh directory, so the next page sets all its tags again.
    Set(TIFFWriteDirectory(tiff) == 1, "directory");
}

// A TIFF file of `pages`, written through libtiff into memory.
Bytes TiffFile(const std::vector<PageShape>& pages, bool bigTiff = false) {
    // An anonymous file in memory, gone once closed. libtiff opens it a second time through /proc,
    // so TIFFClose leaves `fd` usable for reading the bytes back.
    const int fd = memfd_create("tiff-seed", 0);
    if (fd < 0) Fail("memfd_create");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    TIFF* tiff = TIFFOpen(path.c_str(), bigTiff ? "w8" : "w");
    if (tiff == nullptr) Fail("open");
    uint32_t seed = 1;
    for (const PageShape& page : pages) WritePage(tiff, page, seed++);
    // Closing flushes what libtiff still holds, so the size is taken only afterwards.
    TIFFClose(tiff);
    Bytes bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) Fail("read back");
    close(fd);
    return bytes;
}

} // namespace

std::vector<Seed> TiffSeeds() {
    const PageShape bilevel{PHOTOMETRIC_MINISWHITE, 1, 1};
    const PageShape grey8{PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW};
    const PageShape palette4{PHOTOMETRIC_PALETTE, 4, 1, COMPRESSION_PACKBITS};
    const PageShape rgb{PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE};
    std::vector<Seed> seeds = {
        {"tiff-bilevel-none", TiffFile({bilevel})},
        {"tiff-bilevel-g4", TiffFile({{PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4, false, 0, 7, 40, 7}})},
        {"tiff-bilevel-g3", TiffFile({{PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_CCITTFAX3, false, 0, 2, 33, 6}})},
        {"tiff-grey-2", TiffFile({{PHOTOMETRIC_MINISBLACK, 2, 1}})},
        {"tiff-grey-8", TiffFile({grey8})},
        {"tiff-grey-16", TiffFile({{PHOTOMETRIC_MINISWHITE, 16, 1, COMPRESSION_ADOBE_DEFLATE}})},
        {"tiff-grey-alpha", TiffFile({{PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_NONE, false, 0, 7, 9, 5, true}})},
        {"tiff-palette-4", TiffFile({palette4})},
        {"tiff-palette-8", TiffFile({{PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_LZW}})},
        {"tiff-rgb-8", TiffFile({rgb})},
        {"tiff-rgb-16", TiffFile({{PHOTOMETRIC_RGB, 16, 3, COMPRESSION_NONE, false, 0, 2, 6, 4}})},
        {"tiff-ycbcr-jpeg", TiffFile({{PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, false, 0, 16, 19, 16}})},
        {"tiff-rgba-planar", TiffFile({{PHOTOMETRIC_RGB, 8, 4, COMPRESSION_PACKBITS, true, 0, 4, 11, 6, true}})},
        {"tiff-rgb-planar-tiled", TiffFile({{PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, true, 16, 0, 21, 18}})},
        {"tiff-grey-tiled", TiffFile({{PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW, false, 16, 0, 35, 17}})},
        {"tiff-bilevel-tiled", TiffFile({{PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_NONE, false, 16, 0, 20, 16}})},
        {"tiff-pages", TiffFile({bilevel, grey8, palette4, rgb})},
        {"tiff-big", TiffFile({grey8, rgb}, true)},
        // Refused pages beside taken ones.
        {"tiff-cmyk-then-grey", TiffFile({{PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_NONE, false, 0, 7, 5, 3}, grey8})},
    };
    return seeds;
}

} // namespace fuzz
