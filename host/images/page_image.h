// A decoded page as the tool passes it from the module to a writer: its
// size, depth, palette and resolution; rows follow one at a time.
#ifndef PCX_HOST_IMAGES_PAGE_IMAGE_H
#define PCX_HOST_IMAGES_PAGE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

struct Rgb {
    uint8_t Red, Green, Blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Row layouts, by depth: 1 bit MSB first, palette indices; 4 bits two pixels
// a byte, high nibble first; 8 bits one index a byte; 24 bits red, green,
// blue.
struct PageImage {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Depth = 0;
    std::vector<Rgb> Palette; // empty at 24 bits
    int32_t XResolution = 0;  // dots per inch; 0 or less when unknown
    int32_t YResolution = 0;
};

inline size_t RowBytes(int32_t width, int32_t depth) {
    return (static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8;
}

inline bool IsBlack(const Rgb& c) { return c == Rgb{0, 0, 0}; }
inline bool IsWhite(const Rgb& c) { return c == Rgb{255, 255, 255}; }
inline bool IsGrey(const Rgb& c) { return c.Red == c.Green && c.Green == c.Blue; }
inline bool IsBlackAndWhite(std::span<const Rgb> colours) {
    for (const Rgb& c : colours) {
        if (!IsBlack(c) && !IsWhite(c)) return false;
    }
    return true;
}

// A 1-bit page of black and white, in either order: a bilevel picture.
inline bool IsBlackAndWhitePage(const PageImage& page) {
    return page.Depth == 1 && page.Palette.size() == 2 && IsBlackAndWhite(page.Palette) &&
           page.Palette[0] != page.Palette[1];
}
// Entry i of the page's palette is the grey i * step: a grey page.
inline bool IsGreyRamp(const PageImage& page, int step) {
    for (size_t i = 0; i < page.Palette.size(); ++i) {
        const auto v = static_cast<uint8_t>(i * static_cast<size_t>(step));
        if (page.Palette[i] != Rgb{v, v, v}) return false;
    }
    return true;
}

// Receives a page: Begin once, then every row in order, then Finish.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void Begin(const PageImage& page) = 0;
    virtual void Row(std::span<const uint8_t> row) = 0;
    virtual void Finish() = 0;
    // The name the output took when the sink chose it (a .pnm output named
    // by the format it picked); empty when it is the name it was given.
    virtual std::filesystem::path ChosenName() const { return {}; }
};

#endif
