// Images to be saved as PCX pages, read row by row. Every source can be read
// twice: once to learn its colours, once to save it.
#ifndef PCX_HOST_IMAGES_IMAGE_SOURCE_H
#define PCX_HOST_IMAGES_IMAGE_SOURCE_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>

enum class SampleKind {
    Bilevel, // 1 bit a pixel, MSB first, 1 meaning white
    Grey,    // one byte a pixel
    Rgb,     // three bytes a pixel, red first
};

// The longest side of a picture the tool reads: far beyond any PCX page,
// small enough that a row's arithmetic never overflows.
inline constexpr int32_t MaxSourceSide = 1 << 20;

struct SourceInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    SampleKind Kind = SampleKind::Rgb;
    // Dots per inch; where the file gives none, the customary 72.
    int32_t XResolution = 72;
    int32_t YResolution = 72;
};

size_t SourceRowBytes(const SourceInfo& info);

// How a PNG or PNM file stores its image, as its header says: what `pcx
// info` shows of it.
struct StoredLayout {
    const char* Format = "";      // "PNG", "PBM", "PGM", "PPM" or "PAM"
    const char* Colour = "";      // "bilevel", "grey", "palette", "rgb", and those with "-alpha"
    int32_t BitsPerSample = 0;    // as stored, before any rounding to 8
    int32_t Channels = 0;         // samples a pixel, alpha included
    int32_t MaxValue = 0;         // a PNM sample's largest value; 0 for PNG
    const char* Compression = ""; // "deflate", "none" (raw PNM) or "text" (plain PNM)
    bool Interlaced = false;
    bool ResolutionGiven = false; // else SourceInfo's resolution is the customary 72 dpi
};

class ImageSource {
public:
    virtual ~ImageSource() = default;
    const SourceInfo& Info() const { return info_; }
    const StoredLayout& Stored() const { return stored_; }
    // Starts again at the top row.
    virtual void Rewind() = 0;
    // The next row; throws ToolError(BadInput) for damaged or short data.
    virtual std::span<const uint8_t> NextRow() = 0;
    // The rows read since the top.
    virtual int32_t RowsRead() const = 0;
    // Whether a row read so far had a pixel that is not fully opaque; PCX
    // has no transparency, so the rows give every pixel's colour alone.
    bool SawTransparency() const { return sawTransparency_; }

protected:
    SourceInfo info_;
    StoredLayout stored_;
    bool sawTransparency_ = false;
};

#endif
