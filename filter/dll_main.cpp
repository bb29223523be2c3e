#include "filter/filter.h"

// The module needs no set-up or tear-down, per process or per thread.
#if defined(_WIN32)
extern "C" int32_t __stdcall DllMain(void*, uint32_t, void*) { return 1; }
#else
extern "C" int32_t DllMain(void*, uint32_t, void*) { return 1; }
#endif
