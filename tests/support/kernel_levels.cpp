/*
 * Lists the line kernels from level 0 up to the best level reported, and names levels; the loop
 * relies on the KernelLevel values being consecutive from 0.
 */
#include "kernel_levels.h"

std::vector<const LineKernels*> RunnableKernels() {
    std::vector<const LineKernels*> kernels;
    const auto best = static_cast<int32_t>(BestKernelLevel());
    for (int32_t level = 0; level <= best; ++level) kernels.push_back(KernelsOfLevel(static_cast<KernelLevel>(level)));
    return kernels;
}

const char* LevelName(KernelLevel level) {
    switch (level) {
    case KernelLevel::Scalar: return "scalar";
    case KernelLevel::Sse2: return "sse2";
    case KernelLevel::Ssse3: return "ssse3";
    case KernelLevel::Avx2: return "avx2";
    }
    return "unknown";
}
