// Pages loaded by the module through the in-memory kernel, as pictures.
#ifndef PCXFILTER_TESTS_INTEROP_MODULE_PAGES_H
#define PCXFILTER_TESTS_INTEROP_MODULE_PAGES_H

#include <cstdint>

#include "load_host.h"
#include "picture.h"

namespace interop {

// Loads page `page` of `file` with fltLoad, the kernel allocating the bitmap,
// and expects every file and block released afterwards.
load_host::LoadedPage LoadWithModule(const Bytes& file, int32_t page, int32_t readBufferSize = 4096);

// The pixels of a loaded page through its palette (24-bit rows hold red,
// green, blue in plane order).
Picture ToPicture(const load_host::LoadedPage& page);

} // namespace interop

#endif
