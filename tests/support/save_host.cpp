/*
 * Drives fltSave with callbacks that serve rows from an in-memory image and record how they were
 * called. SavePage derives the source bitmap from the image and makes the host current;
 * PrepareBitmap then hands out a bitmap, line buffer and palette owned by the host, GetLine fills
 * that buffer one row at a time, and ReleaseBitmap takes them back. Unexpected arguments do not
 * stop a callback but are noted in its CallRecord.
 */
#include "save_host.h"

#include <algorithm>
#include <cstring>

#include "memory_kernel.h"

namespace save_host {
namespace {

// fltSave hands these on unchanged; the callbacks check that they arrive.
constexpr uintptr_t ConvertParam1 = 0x11111111;
constexpr uintptr_t ConvertParam2 = 0x22222222;

// Null outside SavePage. The callbacks use it unchecked, so they may run only while SavePage is
// calling fltSave.
SaveHost* g_active = nullptr;

// The addresses PrepareBitmap received, which ReleaseBitmap must get again.
struct PreparedAddresses {
    BitmapDesc** prepared;
    uint32_t* flags;
    uint8_t** lineBuffer;
    PaletteBlock** palette;
};
// Holds the addresses from the latest PrepareBitmap; they are compared, never followed.
PreparedAddresses g_addresses{};

void Record(Callback which, int32_t row, uint32_t flags, bool ok) {
    g_active->Calls.push_back(CallRecord{which, row, flags, ok});
}

int32_t FLTAPI FileExists(const char* fileName, int32_t* exists) {
    *exists = memory_kernel::HasFile(fileName) ? 1 : 0;
    Record(Callback::FileExists, -1, 0, true);
    return g_active->FileExistsResult;
}

int32_t FLTAPI PrepareBitmap(BitmapDesc* bitmap, BitmapDesc** prepared, int32_t, uint32_t* flags,
                             uint8_t** lineBuffer, int32_t rowCount, uintptr_t cp1, uintptr_t cp2,
                             PaletteBlock** palette) {
    SaveHost& h = *g_active;
    g_addresses = PreparedAddresses{prepared, flags, lineBuffer, palette};
    // Recorded before the result is looked at, so a refused preparation still shows in Calls, with
    // the flags as they were before PrepareSetsFlags is added.
    Record(Callback::PrepareBitmap, -1, *flags,
           bitmap == &h.Source && rowCount == 1 && cp1 == ConvertParam1 && cp2 == ConvertParam2);
    // On refusal the output pointers are left as the caller set them.
    if (h.PrepareResult < 1) return h.PrepareResult;

    const SourceImage& im = h.Image;
    h.Prepared = BitmapDesc{};
    h.Prepared.Width = h.PreparedWidth.value_or(im.Width);
    h.Prepared.Height = h.PreparedHeight.value_or(im.Height);
    h.Prepared.BitsPerPixel = h.PreparedBitsPerPixel != 0 ? h.PreparedBitsPerPixel : im.BitsPerPixel;
    h.Prepared.BytesPerLine = im.BytesPerLine;
    h.Prepared.XResolution = im.XResolution;
    h.Prepared.YResolution = im.YResolution;
    // The trailing parentheses zero the buffer. One byte is the minimum, even for an image with
    // empty rows.
    h.LineBuffer.reset(new uint8_t[std::max(im.BytesPerLine, 1)]());
    h.Palette = PaletteBlock{};
    std::copy_n(im.Palette.begin(), std::min<size_t>(im.Palette.size(), 256), h.Palette.Entries);

    *prepared = &h.Prepared;
    *lineBuffer = h.LineBuffer.get();
    *palette = &h.Palette;
    *flags |= h.PrepareSetsFlags;
    return h.PrepareResult;
}

int32_t FLTAPI GetLine(BitmapDesc* bitmap, BitmapDesc* prepared, uint8_t* lineBuffer, int32_t row,
                       int32_t rowCount, uint32_t flags, uintptr_t cp1, uintptr_t cp2,
                       PaletteBlock* palette) {
    SaveHost& h = *g_active;
    const SourceImage& im = h.Image;
    const bool inside = row >= 0 && row < im.Height;
    Record(Callback::GetLine, row, flags,
           inside && bitmap == &h.Source && prepared == &h.Prepared &&
               lineBuffer == h.LineBuffer.get() && rowCount == 1 && cp1 == ConvertParam1 &&
               cp2 == ConvertParam2 && palette == &h.Palette);
    // Comes before the range check and the copy, so a stopped row leaves the previous contents in
    // the line buffer.
    if (row == h.StopAtRow) return h.StopResult;
    if (!inside) return -100;
    if (im.BytesPerLine > 0) {
        // The length comes from the image, so overriding PreparedWidth does not change how much is
        // copied.
        std::memcpy(lineBuffer, im.Rows.data() + size_t(row) * size_t(im.BytesPerLine),
                    size_t(im.BytesPerLine));
    }
    return 1;
}

int32_t FLTAPI ReleaseBitmap(BitmapDesc* bitmap, BitmapDesc** prepared, uint32_t* flags,
                             uint8_t** lineBuffer, PaletteBlock** palette) {
    SaveHost& h = *g_active;
    // Sampled while fltSave is still running, so a test can tell what it had closed and freed
    // before releasing the bitmap.
    h.OpenHandlesAtRelease = memory_kernel::OpenHandles();
    h.LiveBlocksAtRelease = memory_kernel::LiveBlocks();
    const PreparedAddresses& a = g_addresses;
    Record(Callback::ReleaseBitmap, -1, *flags,
           bitmap == &h.Source && prepared == a.prepared && flags == a.flags &&
               lineBuffer == a.lineBuffer && palette == a.palette);
    // Freed at once, so that a sanitizer catches any later use of the line buffer.
    h.LineBuffer.reset();
    *prepared = nullptr;
    *lineBuffer = nullptr;
    *palette = nullptr;
    return 1;
}

} // namespace

int32_t PaddedRowBytes(int32_t width, int32_t depth) {
    // The product is formed in 64 bits. For 17 pixels of 24 bits, (408 + 31) / 32 = 13 words,
    // which is 52 bytes.
    return static_cast<int32_t>((int64_t{width} * depth + 31) / 32 * 4);
}

SourceImage MakeImage(int32_t width, int32_t height, int32_t depth) {
    SourceImage im;
    im.Width = width;
    im.Height = height;
    im.BitsPerPixel = depth;
    im.BytesPerLine = PaddedRowBytes(width, depth);
    // A negative height gives no rows rather than a huge size.
    im.Rows.assign(size_t(std::max(height, 0)) * size_t(im.BytesPerLine), 0);
    return im;
}

uint8_t* Row(SourceImage& image, int32_t row) {
    // The row is not checked: it must lie in 0 to Height - 1, and the pointer lasts only until
    // Rows is resized.
    return image.Rows.data() + size_t(row) * size_t(image.BytesPerLine);
}

int SaveHost::Count(Callback which) const {
    // SavePage does not clear Calls, so the count spans all saves made with this host.
    return static_cast<int>(std::count_if(Calls.begin(), Calls.end(),
                                          [&](const CallRecord& c) { return c.Which == which; }));
}

std::vector<int32_t> SaveHost::RowsRequested() const {
    std::vector<int32_t> rows;
    for (const CallRecord& c : Calls) {
        if (c.Which == Callback::GetLine) rows.push_back(c.Row);
    }
    return rows;
}

int32_t SavePage(SaveHost& host, const std::string& fileName, int32_t bitsPerPixel, int32_t page,
                 uint32_t flags) {
    // Rebuilt for each save from Image, so edits to Source made beforehand are lost. The palette
    // is not set here; it reaches fltSave through PrepareBitmap.
    host.Source = BitmapDesc{};
    host.Source.Width = host.Image.Width;
    host.Source.Height = host.Image.Height;
    host.Source.BitsPerPixel =
        host.SourceBitsPerPixel != 0 ? host.SourceBitsPerPixel : host.Image.BitsPerPixel;
    host.Source.BytesPerLine = host.Image.BytesPerLine;
    host.Source.ViewPerspective = host.Image.ViewPerspective;
    host.Source.XResolution = host.Image.XResolution;
    host.Source.YResolution = host.Image.YResolution;

    SaveRequest request{};
    request.FileName = fileName.c_str();
    request.Bitmap = &host.Source;
    request.BitsPerPixel = bitsPerPixel;
    request.Flags = flags;
    request.ConvertParam1 = ConvertParam1;
    request.ConvertParam2 = ConvertParam2;
    request.Page = page;
    request.FileExists = FileExists;
    request.PrepareBitmap = PrepareBitmap;
    request.ReleaseBitmap = ReleaseBitmap;
    request.GetLine = GetLine;

    // The previous host is put back afterwards, so a save started from within another leaves the
    // outer one current.
    SaveHost* outer = g_active;
    g_active = &host;
    const int32_t status = fltSave(&request);
    g_active = outer;
    host.FlagsAfter = request.Flags;
    return status;
}

} // namespace save_host
