/*
 * Builds repeatable input images for a save and works out the picture they should read back as.
 * SavedImage sets the palette first, then fills the rows with seeded pseudo-random bytes and lays
 * the pixels over them. PictureOf decodes such rows through the same palette, so the two must
 * agree on bit order, channel order and row direction.
 */
#include "saved_images.h"

namespace interop {
namespace {

PaletteEntry Entry(Rgb c) { return PaletteEntry{c.b, c.g, c.r, 0}; }

} // namespace

save_host::SourceImage SavedImage(int32_t depth, int32_t width, int32_t height, uint32_t seed, TwoColours pair,
                                  int32_t viewPerspective) {
    save_host::SourceImage im = save_host::MakeImage(width, height, depth);
    im.XResolution = 150;
    im.YResolution = 75;
    im.ViewPerspective = viewPerspective;
    if (depth == 1) {
        const std::vector<Rgb> two = pair == TwoColours::BlackWhite   ? std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}}
                                     : pair == TwoColours::WhiteBlack ? std::vector<Rgb>{{255, 255, 255}, {0, 0, 0}}
                                                                      : std::vector<Rgb>{{200, 30, 90}, {20, 180, 240}};
        im.Palette = {Entry(two[0]), Entry(two[1])};
    } else if (depth != 24) {
        // Depth 4 gets 16 entries and depth 8 gets 256, so a pixel value masked to the depth is a
        // valid index.
        for (const Rgb& c : DistinctColours(1 << depth, seed)) im.Palette.push_back(Entry(c));
    }
    // Noisy runs: a picture of the right kind, turned into bytes.
    const Picture p = depth == 24 ? Photo(width, height, seed) : Picture{};
    uint32_t state = seed * 2654435761u + 7;
    auto noise = [&] { return (state = state * 1664525u + 1013904223u) >> 24; };
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = save_host::Row(im, y);
        // The whole row, padding included, is filled before the pixels go in; filling it later
        // would wipe them out.
        for (int32_t i = 0; i < im.BytesPerLine; ++i) row[i] = static_cast<uint8_t>(noise());
        if (depth == 24) {
            for (int32_t x = 0; x < width; ++x) {
                const Rgb c = p.At(x, y);
                row[3 * x] = c.r;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.b;
            }
            continue;
        }
        uint32_t value = noise();
        for (int32_t x = 0; x < width; ++x) {
            // About one pixel in five draws a new value, so equal neighbours form runs.
            if (noise() % 5 == 0) value = noise();
            const uint32_t v = value & ((1u << depth) - 1);
            if (depth == 8) {
                row[x] = static_cast<uint8_t>(v);
            } else {
                const int32_t bit = x * depth;
                // The leftmost pixel takes the highest bits. At depth 4, pixel 0 has shift 4 and
                // pixel 1 starts at bit 4, so its shift is 8 - 4 - 4 = 0.
                const int shift = 8 - depth - bit % 8;
                row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(((1 << depth) - 1) << shift)) | (v << shift));
            }
        }
    }
    return im;
}

Picture PictureOf(const save_host::SourceImage& im) {
    Picture p = Blank(im.Width, im.Height);
    for (int32_t y = 0; y < im.Height; ++y) {
        // Perspective 2 means bottom row first: with a height of 3, picture row 0 comes from
        // stored row 2.
        const int32_t from = im.ViewPerspective == 2 ? im.Height - 1 - y : y;
        const uint8_t* row = im.Rows.data() + size_t(from) * size_t(im.BytesPerLine);
        for (int32_t x = 0; x < im.Width; ++x) {
            if (im.BitsPerPixel == 24) {
                p.Set(x, y, {row[3 * x], row[3 * x + 1], row[3 * x + 2]});
                continue;
            }
            const int32_t bit = x * im.BitsPerPixel;
            const uint32_t index = im.BitsPerPixel == 8
                                       ? row[x]
                                       : (row[bit / 8] >> (8 - im.BitsPerPixel - bit % 8)) & ((1u << im.BitsPerPixel) - 1);
            const PaletteEntry& e = im.Palette[index];
            p.Set(x, y, {e.Red, e.Green, e.Blue});
        }
    }
    return p;
}

} // namespace interop
