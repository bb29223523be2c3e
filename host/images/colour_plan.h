// Choosing the depth and palette of a page to be saved, and turning source
// rows into rows of that depth.
//
// Default depth: the smallest that holds the image exactly (2 colours: 1 bit,
// up to 16: 4 bits, up to 256: 8 bits, else 24). A depth that cannot hold the
// image's colours reduces them: Floyd-Steinberg error diffusion to black and
// white at 1 bit; at 4 and 8 bits a palette chosen by median cut over the
// image's colours (5 bits a channel), each pixel taking the nearest entry.
#ifndef PCX_HOST_IMAGES_COLOUR_PLAN_H
#define PCX_HOST_IMAGES_COLOUR_PLAN_H

#include <cstdint>
#include <optional>
#include <span>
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

class RowConverter {
public:
    RowConverter(const SavePlan& plan, const SourceInfo& info);
    // Writes one row at the plan's depth: RowBytes(width, depth) bytes, the
    // pad bits after the last pixel 0.
    void Convert(std::span<const uint8_t> source, uint8_t* out);

private:
    uint8_t IndexOf(const uint8_t* pixel) const;
    void Dither(std::span<const uint8_t> source, uint8_t* out);

    const SavePlan& plan_;
    SourceInfo info_;
    std::vector<uint32_t> colourKeys_; // exact RGB palettes: open-addressed colour -> index
    std::vector<uint8_t> colourIndex_;
    std::vector<uint8_t> greyIndex_;   // grey sources: index by grey value
    std::vector<int32_t> error_, nextError_;
};

#endif
