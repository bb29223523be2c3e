#include "filter/filter.h"

extern "C" int32_t FLTAPI fltInfo(InfoRequest*) { return 0; }
