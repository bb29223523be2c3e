// Choosing a palette for an image of more colours than it holds.
#ifndef PCX_HOST_IMAGES_MEDIAN_CUT_H
#define PCX_HOST_IMAGES_MEDIAN_CUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/images/page_image.h"

// The pixels of one colour cell: how many, the sums of their channels, and
// (filled in before the cut) the cell's number and mean colour.
struct HistogramCell {
    uint64_t Count = 0;
    uint64_t Sum[3] = {0, 0, 0};
    uint32_t Id = 0;
    uint8_t Mean[3] = {0, 0, 0};
};

// Splits the cells into at most `colours` boxes, always cutting the box with
// the widest channel range at the median of its pixel count; each box gives
// the mean of its pixels. Reorders `cells`.
std::vector<Rgb> MedianCut(std::vector<HistogramCell>& cells, size_t colours);

// By cell number (of `cellCount`), the palette entry nearest each cell's
// mean; cells not listed get entry 0.
std::vector<uint8_t> NearestEntries(const std::vector<HistogramCell>& cells, size_t cellCount,
                                    const std::vector<Rgb>& palette);

#endif
