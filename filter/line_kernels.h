// The line kernels at each CPU level: decoding and coding a plane line, and
// merging and splitting the planes of a 24-bit line. One record holds every
// kernel of a level, so that one choice, made when a page's layout is
// planned, sets them all and no row asks the CPU.
#ifndef PCXFILTER_FILTER_LINE_KERNELS_H
#define PCXFILTER_FILTER_LINE_KERNELS_H

#include <cstdint>

#include "format/cpu_level.h"
#include "read/plane_merge.h"
#include "read/rle_decode.h"
#include "write/plane_split.h"
#include "write/rle_encode.h"

struct LineKernels {
    KernelLevel Level;
    PlaneLineReader DecodeLine;  // as RleDecodeLine
    RleLineCoder CodeLine;       // as RleCodeLine
    RowBuilder InterleaveThree;  // as InterleaveThreePlanes
    PlaneSplitter SplitPlane;    // as SplitPlane
};

// The kernels of `level`, or null when the build has none at that level.
const LineKernels* KernelsOfLevel(KernelLevel level);

// The kernels of BestKernelLevel(), for one page.
const LineKernels& SelectLineKernels();

#endif
