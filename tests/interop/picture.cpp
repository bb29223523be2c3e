/*
 * Makes repeatable test pictures, writes them as PNM, reads PNM back and reports how two pictures
 * differ. Photo and Indexed start from a Blank picture and fill it from a Noise generator seeded
 * by the caller, so equal arguments give equal pixels. The encoders share one header writer, while
 * DecodePnm reads its header fields in order through HeaderNumber, which moves a common position
 * forward. Pixels are stored as tightly packed triples, and At and Set don't check their
 * coordinates.
 */
#include "picture.h"

#include <cctype>
#include <cstdio>

namespace interop {
namespace {

// A fixed linear congruential generator, so that every run and every machine
// sees the same pictures.
struct Noise {
    uint32_t state;
    uint32_t Next() {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        return state >> 8;
    }
};

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Reads one decimal header field of a PNM file, skipping blanks and comments.
std::optional<int> HeaderNumber(const Bytes& b, size_t& at) {
    while (at < b.size()) {
        if (b[at] == '#') {
            while (at < b.size() && b[at] != '\n') ++at;
        } else if (std::isspace(b[at])) {
            ++at;
        } else {
            break;
        }
    }
    // The end of the data or anything but a digit means no number. Otherwise digits are taken
    // until the value reaches 1,000,000, so it has at most seven digits and fits an int. The
    // position is left just behind the last digit taken.
    if (at >= b.size() || !std::isdigit(b[at])) return std::nullopt;
    long v = 0;
    while (at < b.size() && std::isdigit(b[at]) && v < 1'000'000) v = v * 10 + (b[at++] - '0');
    return static_cast<int>(v);
}

Bytes Header(const char* magic, const Picture& p, bool withMaxval) {
    std::string h = std::string(magic) + "\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    if (withMaxval) h += "255\n";
    return Bytes(h.begin(), h.end());
}

} // namespace

Rgb Picture::At(int x, int y) const {
    // Widening y first keeps the whole product in size_t. In a picture 10 wide, pixel (2,1) starts
    // at byte 36.
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

void Picture::Set(int x, int y, Rgb c) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    rgb[i] = c.r;
    rgb[i + 1] = c.g;
    rgb[i + 2] = c.b;
}

Picture Blank(int width, int height) {
    // The bytes start as zero, so a blank picture is black.
    return Picture{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
}

Picture Photo(int width, int height, uint32_t seed) {
    Picture p = Blank(width, height);
    Noise n{seed};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A width of 1 would divide by zero, so the divisor is then 1. The ramp runs from 0 in
            // the first column to 255 in the last.
            const int r = x * 255 / (width > 1 ? width - 1 : 1);
            const int g = y * 255 / (height > 1 ? height - 1 : 1);
            const int b = (x + y) * 4;
            // Braces evaluate their members left to right, which fixes which noise value goes to
            // which channel. Red and green vary by -8 to 8 and are clamped; blue gets 0 to 8 added
            // and wraps, so its ramp starts again at x + y = 64.
            p.Set(x, y, {Clamp(r + int(n.Next() % 17) - 8), Clamp(g + int(n.Next() % 17) - 8),
                         static_cast<uint8_t>(b + n.Next() % 9)});
        }
    }
    return p;
}

Picture Indexed(int width, int height, const std::vector<Rgb>& palette, uint32_t seed) {
    Picture p = Blank(width, height);
    Noise n{seed};
    // The palette must not be empty, since k is a divisor below. A picture with fewer pixels than
    // colours can't show them all.
    const int k = static_cast<int>(palette.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Runs of a few equal pixels, then a noisy step.
            const int base = ((x / 3) + y) % k;
            // About one pixel in four may leave the gradient. With four colours, x = 7 and y = 3
            // give base (2 + 3) % 4 = 1, and a jitter of 3 turns that into colour 0.
            const int jitter = n.Next() % 4 == 0 ? int(n.Next() % k) : 0;
            p.Set(x, y, palette[static_cast<size_t>((base + jitter) % k)]);
        }
    }
    // Make sure every colour occurs, so that writers keep the whole palette.
    for (int i = 0; i < k && i < width * height; ++i) p.Set(i % width, i / width, palette[static_cast<size_t>(i)]);
    return p;
}

std::vector<Rgb> DistinctColours(int count, uint32_t seed) {
    // A two-colour request is always black then white, whatever the seed.
    if (count == 2) return {{0, 0, 0}, {255, 255, 255}};
    std::vector<Rgb> out;
    Noise n{seed};
    while (static_cast<int>(out.size()) < count) {
        Rgb c{static_cast<uint8_t>(n.Next()), static_cast<uint8_t>(n.Next()), static_cast<uint8_t>(n.Next())};
        // A rejected candidate has still used up three noise values, so the sequence moves on.
        if (c.r == 1 || c.g == 1 || c.b == 1) continue;
        bool seen = false;
        for (const Rgb& o : out) seen = seen || o == c;
        if (!seen) out.push_back(c);
    }
    return out;
}

Picture Inverted(const Picture& picture) {
    Picture p = picture;
    for (uint8_t& v : p.rgb) v = static_cast<uint8_t>(~v);
    return p;
}

Bytes EncodePpm(const Picture& p) {
    Bytes out = Header("P6", p, true);
    out.insert(out.end(), p.rgb.begin(), p.rgb.end());
    return out;
}

Bytes EncodePbm(const Picture& p) {
    Bytes out = Header("P4", p, false);
    const int rowBytes = (p.width + 7) / 8;
    for (int y = 0; y < p.height; ++y) {
        Bytes row(static_cast<size_t>(rowBytes));
        for (int x = 0; x < p.width; ++x) {
            // Only pure black sets a bit; every other colour becomes white. For x = 10 the mask is
            // 0x20 in byte 1.
            if (p.At(x, y) == Rgb{0, 0, 0}) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::optional<Picture> DecodePnm(const Bytes& b) {
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '4' && b[1] != '5' && b[1] != '6')) return std::nullopt;
    const char kind = static_cast<char>(b[1]);
    size_t at = 2;
    const auto w = HeaderNumber(b, at);
    const auto h = HeaderNumber(b, at);
    // P4 has no maxval field, so reading one would eat into the pixel data.
    const auto maxval = kind == '4' ? std::optional<int>(1) : HeaderNumber(b, at);
    if (!w || !h || !maxval || *w <= 0 || *h <= 0 || (kind != '4' && *maxval != 255)) return std::nullopt;
    ++at; // the single blank after the header
    Picture p = Blank(*w, *h);
    // P4 rows are padded to whole bytes: 37 pixels take 5 bytes.
    const size_t rowBytes = kind == '4' ? (*w + 7) / 8 : kind == '5' ? size_t(*w) : size_t(*w) * 3;
    // Too little data is refused, while bytes after the last row are ignored.
    if (b.size() < at + rowBytes * *h) return std::nullopt;
    for (int y = 0; y < *h; ++y) {
        const uint8_t* row = b.data() + at + rowBytes * y;
        for (int x = 0; x < *w; ++x) {
            if (kind == '6') {
                p.Set(x, y, {row[3 * x], row[3 * x + 1], row[3 * x + 2]});
            } else if (kind == '5') {
                p.Set(x, y, {row[x], row[x], row[x]});
            } else {
                const uint8_t v = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
                p.Set(x, y, {v, v, v});
            }
        }
    }
    return p;
}

std::string FirstDifference(const Picture& got, const Picture& want) {
    // Sizes must match before pixels are compared, because the loops below use one picture's
    // bounds for both.
    if (got.width != want.width || got.height != want.height) {
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    }
    int differing = 0;
    std::string first;
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            const Rgb a = got.At(x, y), e = want.At(x, y);
            if (a == e) continue;
            if (differing++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d,%d) is %d,%d,%d, want %d,%d,%d", x, y, a.r, a.g, a.b, e.r,
                              e.g, e.b);
                first = text;
            }
        }
    }
    // Equal pictures give exactly "same", the text the tests compare against.
    return differing == 0 ? "same" : first + " (" + std::to_string(differing) + " pixels differ)";
}

} // namespace interop
