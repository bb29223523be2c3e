// Small RGB pictures for the interoperability tests: deterministic sources,
// PNM encoding for the tools that write PCX, PNM decoding of what the tools
// read back.
#ifndef PCXFILTER_TESTS_INTEROP_PICTURE_H
#define PCXFILTER_TESTS_INTEROP_PICTURE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace interop {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct Picture {
    int width = 0;
    int height = 0;
    Bytes rgb; // width * height triples, rows top to bottom

    Rgb At(int x, int y) const;
    void Set(int x, int y, Rgb c);
    bool operator==(const Picture&) const = default;
};

Picture Blank(int width, int height);

// Smooth gradients with noise on every channel: nearly every pixel distinct.
Picture Photo(int width, int height, uint32_t seed);
// Exactly the colours of `palette`, placed by a noisy diagonal gradient so
// that every colour occurs and runs of equal pixels are short but present.
Picture Indexed(int width, int height, const std::vector<Rgb>& palette, uint32_t seed);
// `count` well separated colours, none with a component of 1 (a two-colour
// map reads 1 as 255).
std::vector<Rgb> DistinctColours(int count, uint32_t seed);
// Every channel complemented: how a reader that inverts 1-bit pages sees one.
Picture Inverted(const Picture& picture);

// P6 for colour pictures; P4 for black-and-white ones (all pixels black or
// white), where 1 bits are black.
Bytes EncodePpm(const Picture& picture);
Bytes EncodePbm(const Picture& picture);
// Reads P4, P5 or P6 with a maxval of 255 (1 for P4); nothing on anything else.
std::optional<Picture> DecodePnm(const Bytes& bytes);

// The first pixel where two pictures differ, for failure messages.
std::string FirstDifference(const Picture& got, const Picture& want);

} // namespace interop

#endif
