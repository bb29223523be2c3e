#include "filter/filter.h"

namespace {

bool IsSavableDepth(int32_t bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24;
}

} // namespace

extern "C" int32_t FLTAPI fltSave(SaveRequest* request) {
    if (!IsSavableDepth(request->BitsPerPixel)) return StatusBadBitsPerPixel;
    return StatusWriteOpenFailed;
}
