// Pages loaded by the module through the in-memory kernel, as pictures.
#ifndef PCXFILTER_TESTS_INTEROP_MODULE_PAGES_H
#define PCXFILTER_TESTS_INTEROP_MODULE_PAGES_H

#include <cstdint>
#include <vector>

#include "filter/filter.h"
#include "picture.h"

namespace interop {

struct LoadedPage {
    int32_t status = 0;
    BitmapDesc bitmap{};
    std::vector<Bytes> rows;            // BytesPerLine bytes each, as LineCallback delivered them
    std::vector<PaletteEntry> palette;  // ColorCount entries
    bool released = false;              // no file or block left behind
};

// Loads page `page` of `file` with fltLoad, the kernel allocating the bitmap.
LoadedPage LoadWithModule(const Bytes& file, int32_t page, int32_t readBufferSize = 4096);

// The pixels of a loaded page through its palette (24-bit rows hold red,
// green, blue in plane order).
Picture ToPicture(const LoadedPage& page);

} // namespace interop

#endif
