#include "format/cpu_level.h"

// With glibc, the loader has already asked the CPU, and the system for the
// vector registers' state, once for the whole process: reading its answers
// costs no CPUID instruction, which a hypervisor traps (a few microseconds
// each here). The answers also follow the glibc.cpu.hwcaps tunable.
#if PCX_KERNELS_SSE2 && __has_include(<sys/platform/x86.h>)
#define PCX_CPU_FROM_LOADER 1
#ifdef __clang__
// The header spells its answers' type _Bool, which clang's C++ lacks.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#elif PCX_KERNELS_SSE2
#include <cpuid.h>
#endif

#ifdef PCX_CPU_FROM_LOADER
KernelLevel BestKernelLevel() {
#if PCX_KERNELS_AVX2
    if (CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) &&
        CPU_FEATURE_ACTIVE(POPCNT))
        return KernelLevel::Avx2;
#endif
#if PCX_KERNELS_SSSE3
    if (CPU_FEATURE_ACTIVE(SSSE3)) return KernelLevel::Ssse3;
#endif
    return CPU_FEATURE_ACTIVE(SSE2) ? KernelLevel::Sse2 : KernelLevel::Scalar;
}
#else
// Elsewhere the CPU is asked directly rather than through
// __builtin_cpu_supports, whose runtime probes every feature it knows when
// each binary that uses it is loaded: a long run of CPUID instructions
// (about 25 µs a binary here). This asks three.
KernelLevel BestKernelLevel() {
#if PCX_KERNELS_SSE2
    const unsigned maxLeaf = __get_cpuid_max(0, nullptr); // 0 where there is no CPUID
    if (maxLeaf < 1) return KernelLevel::Scalar;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
#if PCX_KERNELS_AVX2
    // AVX2 also needs the system to save the YMM registers (XCR0 bits 1
    // and 2), which it can say only with OSXSAVE.
    if (maxLeaf >= 7 && (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0) {
        unsigned xcr0 = 0, xcr0High = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
        unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
        __cpuid_count(7, 0, eax7, ebx7, ecx7, edx7);
        constexpr unsigned avx2 = bit_AVX2 | bit_BMI | bit_BMI2;
        if ((xcr0 & 6) == 6 && (ebx7 & avx2) == avx2 && (ecx & bit_POPCNT) != 0) return KernelLevel::Avx2;
    }
#endif
#if PCX_KERNELS_SSSE3
    if ((ecx & bit_SSSE3) != 0) return KernelLevel::Ssse3;
#endif
    if ((edx & bit_SSE2) != 0) return KernelLevel::Sse2;
#endif
    return KernelLevel::Scalar;
}
#endif
