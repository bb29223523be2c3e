// Turning the rows of a save's source into rows of the depth and palette its
// plan chose: exact colours by table, reduced ones by the plan's lookup or
// by error diffusion.
#ifndef PCX_HOST_IMAGES_ROW_CONVERTER_H
#define PCX_HOST_IMAGES_ROW_CONVERTER_H

#include <cstdint>
#include <span>
#include <vector>

#include "host/images/colour_plan.h"
#include "host/images/image_source.h"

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
