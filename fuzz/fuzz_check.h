// Invariant checks for the fuzz targets: a broken invariant is a finding, so
// it stops the run with a message and a crash that libFuzzer records.
#ifndef PCXFILTER_FUZZ_FUZZ_CHECK_H
#define PCXFILTER_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

#endif
