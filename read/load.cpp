#include "filter/filter.h"

namespace {

bool IsLoadableDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
    }
}

} // namespace

extern "C" int32_t FLTAPI fltLoad(LoadRequest* request) {
    if (!IsLoadableDepth(request->Bitmap->BitsPerPixel)) return StatusBadBitsPerPixel;
    if (request->FileName == nullptr) return StatusNoFileName;
    return StatusOpenFailed;
}
