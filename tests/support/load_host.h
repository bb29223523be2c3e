// A minimal host for fltLoad over the memory kernel: loads one page of a file
// held by memory_kernel::PutFile and keeps every row the module delivers.
//
//   memory_kernel::PutFile("a.pcx", bytes);
//   load_host::LoadedPage page = load_host::LoadPage("a.pcx");
//   if (page.Status == 1) use(page.Row(0), page.RowBytes(), page.Palette);
//
// The bitmap's storage comes from HostAllocBitmap as a real host's would, and
// is released with HostFreeBitmap once fltLoad has returned, so the kernel's
// live counters are back to zero afterwards; that HostFreeBitmap call is the
// last entry in memory_kernel::Log().
#ifndef PCXFILTER_TESTS_LOAD_HOST_H
#define PCXFILTER_TESTS_LOAD_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/filter.h"

namespace load_host {

struct LoadOptions {
    int32_t Page = 1;              // LoadRequest.Page
    int32_t BitsPerPixel = 24;     // the depth asked for; only 1, 4, 8, 16, 24 and 32 are accepted
    int32_t ReadBufferSize = 16384; // LoadRequest.ReadBufferSize
};

struct LoadedPage {
    int32_t Status = 0;                // what fltLoad returned
    BitmapDesc Bitmap{};               // the bitmap's fields as fltLoad left them
    std::vector<PaletteEntry> Palette; // the colours of Bitmap.Palette; empty when ColorCount is 0
    std::vector<uint8_t> Frame;        // the rows delivered, Bitmap.BytesPerLine bytes each, in row order
    int32_t Rows = 0;                  // how many rows the callback received

    // Bytes of one row that hold pixels: Width * BitsPerPixel bits, rounded
    // up to a byte. The rest of each Bitmap.BytesPerLine is padding.
    size_t RowBytes() const;
    const uint8_t* Row(int32_t row) const;
};

LoadedPage LoadPage(const std::string& fileName, const LoadOptions& options = {});

} // namespace load_host

#endif
