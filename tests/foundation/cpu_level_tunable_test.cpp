#include <gtest/gtest.h>

#include "format/cpu_level.h"

// Run with GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2: where glibc's loader
// answers, a user can take AVX2 away without another build.
TEST(CpuLevel, FollowsTheLoadersHwcapsTunable) {
    EXPECT_LT(static_cast<int>(BestKernelLevel()), static_cast<int>(KernelLevel::Avx2));
}
