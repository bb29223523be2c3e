// The bytes of one colour of a 24-bit row, taken out of its pixel triples
// for coding as a plane line of their own.
#ifndef PCXFILTER_WRITE_PLANE_SPLIT_H
#define PCXFILTER_WRITE_PLANE_SPLIT_H

#include <cstdint>

// Writes byte `plane` (0, 1 or 2) of each of the `width` pixels of `line` to
// out[0 .. width), as far as the `lineBytes` bytes of the line hold it; the
// pixels that the line cannot hold give 0. The portable kernel, and the one
// of byte shuffles; saving takes them from filter/line_kernels.h.
void SplitPlane(const uint8_t* line, uint32_t lineBytes, int32_t width, int32_t plane, uint8_t* out);
void SplitPlaneSsse3(const uint8_t* line, uint32_t lineBytes, int32_t width, int32_t plane, uint8_t* out);

using PlaneSplitter = void (*)(const uint8_t* line, uint32_t lineBytes, int32_t width, int32_t plane, uint8_t* out);

// Complements `count` bytes in place.
void Complement(uint8_t* bytes, uint32_t count);

#endif
