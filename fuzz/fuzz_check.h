// Invariant checks for the fuzz targets: a broken invariant is a finding, so
// it stops the run with a message and a crash that libFuzzer records.
#ifndef PCXFILTER_FUZZ_FUZZ_CHECK_H
#define PCXFILTER_FUZZ_FUZZ_CHECK_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

// A harness's own loops need no coverage feedback: left out of it, they cost
// the fuzzer nothing but the sanitizers' checks.
#if defined(__clang__)
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_NO_COVERAGE
#endif

namespace fuzz {

// Folds every byte of a block into `digest`, a word at a time. The last byte
// is read once more on its own: AddressSanitizer checks an unaligned word
// only at its first byte, a single byte exactly, so the block's end is checked
// to the byte.
FUZZ_NO_COVERAGE inline uint64_t Digest(const uint8_t* bytes, size_t count, uint64_t digest = 0xCBF29CE484222325u) {
    constexpr uint64_t Prime = 0x100000001B3u;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        digest = (digest ^ word) * Prime;
    }
    for (; i < count; ++i) digest = (digest ^ bytes[i]) * Prime;
    if (count > 0) digest = (digest ^ bytes[count - 1]) * Prime;
    return digest;
}

} // namespace fuzz

#endif
