#include "filter/line_kernels.h"

namespace {

// Each level takes the fastest kernel of every operation that it runs; an
// operation without a kernel of its own at a level keeps the one below.
constexpr LineKernels Levels[] = {
    {KernelLevel::Scalar, RleDecodeLine, RleCodeLine, InterleaveThreePlanes, SplitPlane},
#if PCX_KERNELS_SSE2
    {KernelLevel::Sse2, RleDecodeLineSse2, RleCodeLineSse2, InterleaveThreePlanes, SplitPlane},
#endif
#if PCX_KERNELS_SSSE3
    {KernelLevel::Ssse3, RleDecodeLineSsse3, RleCodeLineSsse3, InterleaveThreePlanesSsse3, SplitPlaneSsse3},
#endif
#if PCX_KERNELS_AVX2
    {KernelLevel::Avx2, RleDecodeLineAvx2, RleCodeLineAvx2, InterleaveThreePlanesAvx2, SplitPlaneSsse3},
#endif
};

constexpr int32_t LevelsBuilt = static_cast<int32_t>(sizeof Levels / sizeof Levels[0]);

constexpr bool IndexedByLevel() {
    for (int32_t i = 0; i < LevelsBuilt; ++i) {
        if (static_cast<int32_t>(Levels[i].Level) != i) return false;
    }
    return true;
}
static_assert(IndexedByLevel(), "a level's record sits at its own index");

} // namespace

const LineKernels* KernelsOfLevel(KernelLevel level) {
    const auto index = static_cast<int32_t>(level);
    return index >= 0 && index < LevelsBuilt ? &Levels[index] : nullptr;
}

const LineKernels& SelectLineKernels() { return *KernelsOfLevel(BestKernelLevel()); }
