// What a TIFF page holds, as its tags say, and whether the tool takes it:
// bilevel, grey and palette pages of 1 to 8 bits, grey and RGB pages of 8 or
// 16 bits a sample (an alpha sample after them is dropped), in strips or
// tiles, planes interleaved or apart, in any compression libtiff decodes;
// JPEG-coded YCbCr pages are read as RGB.
#ifndef PCX_HOST_IMAGES_TIFF_LAYOUT_H
#define PCX_HOST_IMAGES_TIFF_LAYOUT_H

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

enum class TiffKind { Bilevel, Grey, Palette, Rgb, Other };

struct TiffLayout {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t BitsPerSample = 1;
    uint16_t SamplesPerPixel = 1;
    uint16_t Photometric = 0;
    TiffKind Kind = TiffKind::Other;
    std::string KindName;      // "bilevel", "grey", "palette", "RGB", "CMYK", ...
    bool WhiteIsZero = false;  // min-is-white grey and bilevel
    uint16_t ColourSamples = 0; // 1 or 3: the samples that make the colour
    bool Alpha = false;         // the next sample is opacity
    bool Planar = false;        // each sample in a plane of its own
    int32_t XResolution = 0;    // dots per inch; 0 where the page gives none
    int32_t YResolution = 0;
    std::string Refusal;        // why the page is not taken; empty when it is
    // What of the page is lost, e.g. "its colour map is missing or damaged
    // (libtiff: ...)": such a page is refused unless damaged pages are kept,
    // and is then read as libtiff reads it; with a Refusal too, it is
    // refused all the same. Empty for a sound page.
    std::string Damage;
};

class TiffHandle;

// Makes page `index` (from 0) the handle's current directory and reads its
// tags; a JPEG-coded YCbCr page is set to decode as RGB. Returns nullopt
// when libtiff cannot read the directory, and Message() says why.
std::optional<TiffLayout> ReadTiffPage(TiffHandle& handle, int32_t index);

// Every page of a TIFF file as it is described, for info. Throws
// ToolError(BadInput) when the file cannot be read as TIFF.
std::vector<TiffLayout> DescribeTiffPages(const std::filesystem::path& path);

// The number of pages of a TIFF file; throws as DescribeTiffPages does, also
// for a chain of pages that breaks off.
int32_t CountTiffPages(const std::filesystem::path& path, const TiffHandle& handle);

#endif
