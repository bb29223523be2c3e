#include "module_pages.h"

#include <algorithm>

#include "memory_kernel.h"

namespace interop {
namespace {

int32_t FLTAPI KeepRow(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t, int32_t, int32_t,
                       uintptr_t) {
    auto* page = reinterpret_cast<LoadedPage*>(context);
    page->rows.emplace_back(line, line + (bitmap->BytesPerLine > 0 ? bitmap->BytesPerLine : 0));
    return 1;
}

} // namespace

LoadedPage LoadWithModule(const Bytes& file, int32_t page, int32_t readBufferSize) {
    memory_kernel::Reset();
    memory_kernel::PutFile("page.pcx", file);
    LoadedPage out;
    out.bitmap.BitsPerPixel = 24;
    LoadRequest request{};
    request.FileName = "page.pcx";
    request.Bitmap = &out.bitmap;
    request.LineCallback = KeepRow;
    request.CallbackContext = reinterpret_cast<uintptr_t>(&out);
    request.Page = page;
    request.ReadBufferSize = readBufferSize;
    out.status = fltLoad(&request);
    if (out.status == StatusSuccess && out.bitmap.ColorCount > 0) {
        out.palette = memory_kernel::PaletteOf(out.bitmap.Palette);
    }
    out.released = memory_kernel::OpenHandles() == 0 && memory_kernel::LiveBlocks() == 0;
    memory_kernel::Reset();
    return out;
}

Picture ToPicture(const LoadedPage& page) {
    const BitmapDesc& b = page.bitmap;
    Picture p = Blank(b.Width, static_cast<int>(page.rows.size()));
    auto colour = [&](size_t index) {
        if (index >= page.palette.size()) return Rgb{1, 2, 3}; // shows up as a mismatch
        const PaletteEntry& e = page.palette[index];
        return Rgb{e.Red, e.Green, e.Blue};
    };
    for (int y = 0; y < p.height; ++y) {
        Bytes row = page.rows[static_cast<size_t>(y)];
        row.resize(std::max<size_t>(row.size(), static_cast<size_t>(p.width) * 3)); // short rows read as zeros
        for (int x = 0; x < p.width; ++x) {
            switch (b.BitsPerPixel) {
            case 1: p.Set(x, y, colour((row[x / 8] >> (7 - x % 8)) & 1)); break;
            case 4: p.Set(x, y, colour((row[x / 2] >> (x % 2 ? 0 : 4)) & 15)); break;
            case 8: p.Set(x, y, colour(row[x])); break;
            default: p.Set(x, y, {row[3 * x], row[3 * x + 1], row[3 * x + 2]}); break;
            }
        }
    }
    return p;
}

} // namespace interop
