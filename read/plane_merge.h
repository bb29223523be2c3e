// Turning the decoded plane lines of one image line into a row of the
// bitmap's depth.
#ifndef PCXFILTER_READ_PLANE_MERGE_H
#define PCXFILTER_READ_PLANE_MERGE_H

#include <cstdint>

// Builds a row from the plane lines at `planes` (plane k at k * planeBytes).
using RowBuilder = void (*)(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);

// Bit planes to 4-bit pixels, two to a byte, left pixel high: pixel value =
// plane 0 bit + 2 * plane 1 bit (+ 4 * plane 2 bit (+ 8 * plane 3 bit)).
// Rows of 4 * planeBytes bytes.
void MergeTwoBitPlanes(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);
void MergeThreeBitPlanes(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);
void MergeFourBitPlanes(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);

// Bytes of planes 0, 1 and 2 side by side, 3 * planeBytes bytes; later planes
// are not used. The portable kernel, and those of byte shuffles; loading
// takes them from filter/line_kernels.h.
void InterleaveThreePlanes(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);
void InterleaveThreePlanesSsse3(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);
void InterleaveThreePlanesAvx2(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);

// One line of 2-bit pixels to 4-bit pixels, 2 * planeBytes bytes. `row` may
// be `planes` itself.
void ExpandTwoBitPixels(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);

// One line of 3-bit pixels (8 to every 3 bytes, most significant bits first)
// to 4-bit pixels: (planeBytes * 8 / 3 + 1) / 2 bytes. `row` may be `planes`
// itself.
void ExpandThreeBitPixels(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);
int64_t ThreeBitRowBytes(int64_t planeBytes);

// Two planes of 2-bit pixels to 4-bit pixels, 2 * planeBytes bytes: pixel
// value = plane 0 pixel + 4 * plane 1 pixel.
void MergeTwoPlanesOfTwoBits(const uint8_t* planes, uint32_t planeBytes, uint8_t* row);

// How many planes the merge for `product` reads, and its row length in bytes
// per byte of plane line.
int32_t PlanesMerged(int32_t product);
int32_t MergedBytesPerPlaneByte(int32_t product);

// The merge for a page of more than one plane: products 2, 3 and 4 as bit
// planes, every other product interleaved by `interleave`.
RowBuilder SelectPlaneMerge(int32_t product, RowBuilder interleave);

void MergePlaneLine(int32_t product, const uint8_t* planes, int32_t planeBytes, uint8_t* merged,
                    RowBuilder interleave);

#endif
