// Choosing the depth and palette of a page to be saved.
//
// Default depth: the smallest that holds the image exactly and that common
// readers show right (black and white: 1 bit; two other colours: 8 bits; up
// to 16: 4 bits; up to 256: 8 bits; else 24). A depth that cannot hold the
// image's colours reduces them: Floyd-Steinberg error diffusion to black and
// white at 1 bit; at 4 and 8 bits a palette chosen by median cut over the
// image's colours (5 bits a channel), each pixel taking the nearest entry.
#ifndef PCX_HOST_IMAGES_COLOUR_PLAN_H
#define PCX_HOST_IMAGES_COLOUR_PLAN_H

#include <cstdint>
#include <optional>
#include <vector>

#include "host/images/image_source.h"
#include "host/images/page_image.h"

enum class Reduction { None, Dither, MedianCut };

struct SavePlan {
    int32_t Depth = 24;
    std::vector<Rgb> Palette; // 1 << Depth entries below 24 bits
    Reduction Method = Reduction::None;
    std::vector<uint8_t> Lookup; // median cut: palette index by colour cell
};

// Reads the source once (stopping early where it can) and decides. The
// source is left wherever the reading stopped.
SavePlan PlanSave(ImageSource& source, std::optional<int32_t> depth);

#endif
