// The known exception alone passes.
#include "filter/line_kernels.h"
#include "format/bytes.h"
