#include "format/cpu_level.h"

KernelLevel BestKernelLevel() {
#if PCX_KERNELS_SSE2
    // Idempotent; it makes the answer right even before the C runtime's own
    // start-up code has looked at the CPU.
    __builtin_cpu_init();
#endif
#if PCX_KERNELS_AVX2
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt")) {
        return KernelLevel::Avx2;
    }
#endif
#if PCX_KERNELS_SSSE3
    if (__builtin_cpu_supports("ssse3")) return KernelLevel::Ssse3;
#endif
#if PCX_KERNELS_SSE2
    if (__builtin_cpu_supports("sse2")) return KernelLevel::Sse2;
#endif
    return KernelLevel::Scalar;
}
