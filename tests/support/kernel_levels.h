// The kernel levels a test or benchmark can run here: those the build has
// and this CPU runs.
#ifndef PCXFILTER_TESTS_KERNEL_LEVELS_H
#define PCXFILTER_TESTS_KERNEL_LEVELS_H

#include <ostream>
#include <string>
#include <vector>

#include "filter/line_kernels.h"

// Lowest level first.
std::vector<const LineKernels*> RunnableKernels();

// As the build's PCX_KERNEL_LEVEL option spells it.
const char* LevelName(KernelLevel level);

// Shows a test's kernels by their level, and names each instance of a test
// suite over RunnableKernels() after it.
inline void PrintTo(const LineKernels* kernels, std::ostream* os) { *os << LevelName(kernels->Level); }

struct LevelParamName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return LevelName(info.param->Level);
    }
};

#endif
