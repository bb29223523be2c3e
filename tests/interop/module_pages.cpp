/*
 * Puts a file into the in-memory kernel, loads one page of it through the module and turns the
 * result into RGB pixels that a test can compare with the source picture. LoadWithModule also
 * expects the load to leave no handle or block behind, and ToPicture then works from the returned
 * page alone.
 */
#include "module_pages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "memory_kernel.h"

namespace interop {

load_host::LoadedPage LoadWithModule(const Bytes& file, int32_t page, int32_t readBufferSize) {
    memory_kernel::Reset();
    memory_kernel::PutFile("page.pcx", file);
    load_host::LoadOptions options;
    options.Page = page;
    options.ReadBufferSize = readBufferSize;
    load_host::LoadedPage out = load_host::LoadPage("page.pcx", options);
    // These checks must run before the second Reset, and they don't end the function, so a failed
    // one still hands back the page.
    EXPECT_EQ(memory_kernel::OpenHandles(), 0) << "file left open";
    EXPECT_EQ(memory_kernel::LiveBlocks(), 0) << "block left allocated";
    memory_kernel::Reset();
    return out;
}

Picture ToPicture(const load_host::LoadedPage& page) {
    const BitmapDesc& b = page.Bitmap;
    Picture p = Blank(std::max(b.Width, 0), page.Rows);
    auto colour = [&](size_t index) {
        if (index >= page.Palette.size()) return Rgb{1, 2, 3}; // shows up as a mismatch
        const PaletteEntry& e = page.Palette[index];
        return Rgb{e.Red, e.Green, e.Blue};
    };
    for (int y = 0; y < p.height; ++y) {
        Bytes row(page.Row(y), page.Row(y) + b.BytesPerLine);
        // Three bytes a pixel is the most that a case below reads, so the padding keeps every
        // index in bounds.
        row.resize(std::max<size_t>(row.size(), static_cast<size_t>(p.width) * 3)); // short rows read as zeros
        for (int x = 0; x < p.width; ++x) {
            switch (b.BitsPerPixel) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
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
