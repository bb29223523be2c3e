// The CPU levels that vector code is built and chosen at, shared by the
// module's line kernels and the kernel-free walk of a page's coded data.
#ifndef PCXFILTER_FORMAT_CPU_LEVEL_H
#define PCXFILTER_FORMAT_CPU_LEVEL_H

#include <cstdint>

enum class KernelLevel : int32_t { Scalar = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3 };

// The highest level built in: the build's cap (the PCX_KERNEL_LEVEL option),
// and the portable kernels alone off x86. Each level's instruction set is
// asked of the CPU at run time, SSE2 too: a 32-bit x86 build assumes none.
#ifndef PCX_KERNEL_LEVEL_CAP
#define PCX_KERNEL_LEVEL_CAP 3
#endif
#if defined(__x86_64__) || defined(__i386__)
#define PCX_KERNELS_SSE2 (PCX_KERNEL_LEVEL_CAP >= 1)
#define PCX_KERNELS_SSSE3 (PCX_KERNEL_LEVEL_CAP >= 2)
#define PCX_KERNELS_AVX2 (PCX_KERNEL_LEVEL_CAP >= 3)
#else
#define PCX_KERNELS_SSE2 0
#define PCX_KERNELS_SSSE3 0
#define PCX_KERNELS_AVX2 0
#endif

// The one spelling of the instruction set a function is compiled for. A
// kernel's body, written once for every level, carries none: it is inlined
// (PCX_SHARED_BY_LEVELS) into each level's entry, so that it and the level's
// vector helpers that it calls are compiled for that level's set.
#define PCX_TARGET_SSE2 [[gnu::target("sse2")]]
#define PCX_TARGET_SSSE3 [[gnu::target("ssse3")]]
// BMI1, BMI2 and POPCNT come with every AVX2 CPU and are asked of it with AVX2.
#define PCX_TARGET_AVX2 [[gnu::target("avx2,bmi,bmi2,popcnt")]]
#define PCX_SHARED_BY_LEVELS [[gnu::always_inline]] inline

// The highest level that the build has and this CPU runs. Nothing keeps
// state: with glibc it reads what the loader found, elsewhere it asks the CPU
// each time (three CPUID instructions, a few microseconds under a
// hypervisor), so a caller that needs the level for many pages asks once.
KernelLevel BestKernelLevel();

#endif
