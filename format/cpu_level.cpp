#include "format/cpu_level.h"

#if PCX_KERNELS_SSE2
#include <cpuid.h>
#endif

// The CPU is asked directly rather than through __builtin_cpu_supports,
// whose runtime probes every feature it knows when each binary that uses it
// is loaded: a long run of CPUID instructions, which a hypervisor traps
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
