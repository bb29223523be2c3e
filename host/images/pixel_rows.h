// Turning a row in the module's layout into the bytes an output format
// wants: palette indices of 1, 4 or 8 bits to greys or RGB, bilevel rows to
// either bit sense.
#ifndef PCX_HOST_IMAGES_PIXEL_ROWS_H
#define PCX_HOST_IMAGES_PIXEL_ROWS_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "host/images/page_image.h"

// The palette index of pixel x in a row of `depth` bits per pixel (1, 4, 8).
inline uint8_t IndexAt(std::span<const uint8_t> row, int32_t depth, int32_t x) {
    const auto i = static_cast<size_t>(x);
    switch (depth) {
    case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1;
    case 4: return (i & 1) ? (row[i >> 1] & 0x0F) : (row[i >> 1] >> 4);
    default: return row[i];
    }
}

class RowExpander {
public:
    RowExpander() = default;
    explicit RowExpander(const PageImage& page);

    // Bilevel rows, packed MSB first, with 1 meaning black (PBM); the pad
    // bits after the last pixel are 0.
    std::span<const uint8_t> BlackIsOne(std::span<const uint8_t> row, bool rowBlackIsOne);
    // Bilevel rows packed 1 bit a pixel with 1 meaning white (PNG grey).
    std::span<const uint8_t> WhiteIsOne(std::span<const uint8_t> row, bool rowBlackIsOne);
    // One byte a pixel, 0 black and 1 white (PAM BLACKANDWHITE).
    std::span<const uint8_t> BilevelBytes(std::span<const uint8_t> row, bool rowBlackIsOne);
    // One grey byte a pixel, from a grey palette.
    std::span<const uint8_t> Grey(std::span<const uint8_t> row);
    // Three bytes a pixel, red first.
    std::span<const uint8_t> Colour(std::span<const uint8_t> row);

private:
    std::span<const uint8_t> Packed(std::span<const uint8_t> row, bool invert);

    // Per byte of a 1-, 4- or 8-bit row, its pixels as RGB and as greys,
    // built once per page: a 1-bit byte is 8 pixels, the most a byte holds.
    static constexpr size_t ColourStride = 24;
    static constexpr size_t GreyStride = 8;

    int32_t width_ = 0;
    int32_t depth_ = 0;
    std::vector<Rgb> palette_;
    std::vector<uint8_t> colourTable_;
    std::vector<uint8_t> greyTable_;
    std::vector<uint8_t> out_;
};

#endif
