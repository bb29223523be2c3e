// Images to be saved as PCX pages, read row by row. Every source can be read
// twice: once to learn its colours, once to save it.
#ifndef PCX_HOST_IMAGES_IMAGE_SOURCE_H
#define PCX_HOST_IMAGES_IMAGE_SOURCE_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "host/module/damaged_pages.h"

class Container;
class FilterModule;

enum class SampleKind {
    Bilevel, // 1 bit a pixel, MSB first, 1 meaning white
    Grey,    // one byte a pixel
    Rgb,     // three bytes a pixel, red first
};

struct SourceInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    SampleKind Kind = SampleKind::Rgb;
    // Dots per inch; where the file gives none, the customary 72.
    int32_t XResolution = 72;
    int32_t YResolution = 72;
};

size_t SourceRowBytes(const SourceInfo& info);

class ImageSource {
public:
    virtual ~ImageSource() = default;
    const SourceInfo& Info() const { return info_; }
    // Starts again at the top row.
    virtual void Rewind() = 0;
    // The next row; throws ToolError(BadInput) for damaged or short data.
    virtual std::span<const uint8_t> NextRow() = 0;
    // Whether a row read so far had a pixel that is not fully opaque; PCX
    // has no transparency, so the rows give every pixel's colour alone.
    bool SawTransparency() const { return sawTransparency_; }

protected:
    SourceInfo info_;
    bool sawTransparency_ = false;
};

// Opens a PNG, PNM, TIFF (that page) or PCX/DCX (that page, whose damage `damaged` decides on)
// file as a source, by what its first bytes say it is.
std::unique_ptr<ImageSource> OpenImageSource(const Container& file, const FilterModule& module, int32_t page,
                                             DamagedPages damaged = DamagedPages::Refuse);

#endif
