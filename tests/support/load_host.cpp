/*
 * Runs fltLoad as a host would and keeps what it delivers. LoadPage passes its LoadedPage through
 * the callback context, KeepRow copies each delivered row into the frame, and the bitmap
 * description and palette are collected once the load returns.
 */
#include "load_host.h"

#include <cstring>

#include "filter/kernel.h"
#include "memory_kernel.h"

namespace load_host {
namespace {

int32_t FLTAPI KeepRow(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t, int32_t row, int32_t,
                       uintptr_t) {
    auto* page = reinterpret_cast<LoadedPage*>(context);
    const size_t stride = bitmap->BytesPerLine > 0 ? static_cast<size_t>(bitmap->BytesPerLine) : 0;
    const size_t end = (static_cast<size_t>(row) + 1) * stride;
    // Growing only when needed lets rows come in any order; rows not yet delivered hold zeros.
    if (page->Frame.size() < end) page->Frame.resize(end);
    if (stride > 0) std::memcpy(page->Frame.data() + static_cast<size_t>(row) * stride, line, stride);
    ++page->Rows;
    return 1;
}

} // namespace

size_t LoadedPage::RowBytes() const {
    if (Bitmap.Width <= 0 || Bitmap.BitsPerPixel <= 0) return 0;
    // Rounds up to whole bytes: 9 pixels of 1 bit take 2 bytes. This can be less than
    // BytesPerLine.
    return (static_cast<size_t>(Bitmap.Width) * static_cast<size_t>(Bitmap.BitsPerPixel) + 7) / 8;
}

const uint8_t* LoadedPage::Row(int32_t row) const {
    return Frame.data() + static_cast<size_t>(row) * static_cast<size_t>(Bitmap.BytesPerLine);
}

LoadedPage LoadPage(const std::string& fileName, const LoadOptions& options) {
    LoadedPage page;
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = options.BitsPerPixel;
    LoadRequest request{};
    request.FileName = fileName.c_str();
    request.Bitmap = &bitmap;
    request.LineCallback = KeepRow;
    request.CallbackContext = reinterpret_cast<uintptr_t>(&page);
    request.Page = options.Page;
    request.ReadBufferSize = options.ReadBufferSize;
    page.Status = fltLoad(&request);
    page.Bitmap = bitmap;
    if (bitmap.ColorCount > 0 && bitmap.Palette != 0) {
        // The palette is fetched through its handle before the bitmap is freed below.
        page.Palette = memory_kernel::PaletteOf(bitmap.Palette);
    }
    HostFreeBitmap(&bitmap);
    return page;
}

} // namespace load_host
