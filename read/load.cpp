#include <cstring>

#include "filter/filter.h"
#include "filter/kernel.h"
#include "format/color_class.h"
#include "format/dcx_directory.h"
#include "format/page_verdict.h"
#include "format/pcx_header.h"
#include "read/load_layout.h"
#include "read/load_palette.h"
#include "read/page_reader.h"
#include "read/rle_decode.h"

namespace {

constexpr int64_t ReadBufferStep = 1024;

bool IsLoadableDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
    }
}

// Buffers start zeroed: the bytes a page never decodes must read as 0.
uint8_t* AllocZeroed(uint64_t size) {
    if (size == 0 || size > UINT32_MAX) return nullptr;
    auto* block = static_cast<uint8_t*>(HostAlloc(static_cast<uint32_t>(size)));
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

// The host names the size it prefers; smaller blocks are tried before giving up.
uint8_t* AllocReadBuffer(int32_t preferred, uint32_t* size) {
    for (int64_t s = preferred; s > 0; s -= ReadBufferStep) {
        if (auto* block = static_cast<uint8_t*>(HostAlloc(static_cast<uint32_t>(s)))) {
            *size = static_cast<uint32_t>(s);
            return block;
        }
    }
    return nullptr;
}

void WriteBitmapFields(const PcxHeader& header, BitmapDesc* bitmap) {
    bitmap->XResolution = header.HDpi;
    bitmap->YResolution = header.VDpi;
    bitmap->ViewPerspective = 0;
    if (bitmap->Order != 0 && bitmap->Order != 1) bitmap->Order = 0;
}

uint32_t RowFlags(int32_t row, int32_t height) {
    uint32_t flags = LineFlagsEveryRow;
    if (row == 0) flags |= LineFlagFirstRow;
    if (row == height - 1) flags |= LineFlagLastRow;
    return flags;
}

struct LineBuffers {
    uint8_t* Planes; // null unless the page has more than one plane
    uint8_t* Row;    // handed to the host
};

// What one load holds once its file is open, for the single release at the end.
struct HeldForLoad {
    LineBuffers Buffers;
    uint8_t* ReadBuffer;
    bool ReleaseBitmap; // the load failed after the bitmap was set up: its storage goes back
    bool Delivering;    // the rows' turn came: the buffers go before the file
};

// Decodes and hands over rows until the bitmap's height or the callback
// stops it. Returns the last callback result, 1 when there are no rows, or
// StatusReadFailed when a read of the data failed: the row it fell in is not
// handed over. *handed counts the rows that were.
int32_t DeliverRows(const LoadRequest& request, int32_t file, const LoadLayout& layout, LineBuffers buffers,
                    RleReadState* state, int32_t* handed) {
    BitmapDesc* bitmap = request.Bitmap;
    uint8_t* target = layout.Planar ? buffers.Planes : buffers.Row;
    // Once the data has ended and a whole row came out as zeros, the buffers
    // already hold every later row.
    bool rowsAreZero = layout.PlaneBytes == 0;
    int32_t status = StatusSuccess;
    for (int32_t row = 0; row < bitmap->Height; ++row) {
        if (!rowsAreZero) {
            const bool endedBefore = ReadingEnded(*state);
            for (int32_t k = 0; k < layout.PlaneLines; ++k) {
                layout.ReadLine(target + size_t{layout.PlaneBytes} * k, file, static_cast<int32_t>(layout.PlaneBytes),
                                state);
            }
            if (state->ReadFailed) return StatusReadFailed;
            if (layout.BuildRow != nullptr) layout.BuildRow(target, layout.PlaneBytes, buffers.Row);
            rowsAreZero = endedBefore;
        }
        ++*handed;
        status = request.LineCallback(request.CallbackContext, bitmap, buffers.Row, RowFlags(row, bitmap->Height), row,
                                      1, request.UserData);
        if (status != StatusSuccess) break;
    }
    return status;
}

// Storage the kernel was asked for and did not give: its contract leaves the
// result unexamined, so the bitmap's fields tell.
bool StorageRefused(const BitmapDesc& bitmap) { return bitmap.Height <= 0 || bitmap.BytesPerLine <= 0; }

// Everything between opening the file and releasing what the load holds.
// Returns the load's status; *held says what to release.
int32_t LoadOpenFile(const LoadRequest& request, int32_t file, HeldForLoad* held) {
    BitmapDesc* bitmap = request.Bitmap;
    PageLocation location;
    const int32_t located = LocatePage(file, request.Page, &location);
    if (located != StatusSuccess) return located;
    PcxHeader header;
    const int32_t read = ReadPcxHeader(file, location.StartOffset, &header);
    if (read != StatusSuccess) return read;
    // A window without pixels has no bitmap to load into.
    if (WindowFault(header) != PageFault::None) return StatusNotPcxPage;

    const int32_t product = PixelProduct(header);
    const ColorClass colorClass = SelectColorClass(product);
    const bool allocates = !(bitmap->Flags & BitmapStorageAllocated);
    if (allocates) HostAllocBitmap(bitmap, PcxWidth(header), PcxHeight(header), colorClass.BitsPerPixel);
    WriteBitmapFields(header, bitmap);
    held->ReleaseBitmap = true;
    if (allocates && StorageRefused(*bitmap)) return StatusNoMemory;

    PaletteEntry palette[256];
    std::memset(palette, 0, sizeof palette);
    const int32_t colours = BuildLoadPalette(colorClass, product, header, file, location, palette);
    if (colours != StatusSuccess) return colours;
    bitmap->ColorCount = colorClass.Colors;
    if (colorClass.Colors > 0) {
        bitmap->Palette = HostCreatePalette(palette, colorClass.Colors);
        if (bitmap->Palette == 0) return StatusNoMemory;
    }

    const LoadLayout layout = PlanLoadLayout(header, bitmap->BytesPerLine);
    LineBuffers& buffers = held->Buffers;
    if (layout.Planar) {
        buffers.Planes = AllocZeroed(layout.PlaneBufferSize);
        if (buffers.Planes == nullptr) return StatusNoMemory;
    }
    buffers.Row = AllocZeroed(layout.RowBufferSize);
    if (buffers.Row == nullptr) return StatusNoMemory;

    // Without a read buffer nothing of the page can be read: a failure, not an
    // image of zeros.
    uint32_t readSize = 0;
    held->ReadBuffer = AllocReadBuffer(request.ReadBufferSize, &readSize);
    if (held->ReadBuffer == nullptr) return StatusNoMemory;

    held->ReleaseBitmap = false;
    held->Delivering = true;
    RleReadState state = StartReading(held->ReadBuffer, readSize);
    int32_t handed = 0;
    const int32_t status = DeliverRows(request, file, layout, buffers, &state, &handed);
    // Once the host holds rows of the bitmap, it keeps its storage, as when
    // the callback stops the load; before that a failure is like any other.
    if (status == StatusReadFailed && handed == 0) {
        held->ReleaseBitmap = true;
        held->Delivering = false;
    }
    return status;
}

// A load that came to its rows frees its buffers, newest first, and then
// closes the file; one that failed before any row was handed over closes the
// file first and ends by giving back the bitmap's storage.
void ReleaseLoad(int32_t file, BitmapDesc* bitmap, const HeldForLoad& held) {
    if (!held.Delivering) HostCloseFile(file);
    if (held.ReadBuffer != nullptr) HostFree(held.ReadBuffer);
    if (held.Buffers.Row != nullptr) HostFree(held.Buffers.Row);
    if (held.Buffers.Planes != nullptr) HostFree(held.Buffers.Planes);
    if (held.Delivering) HostCloseFile(file);
    if (held.ReleaseBitmap) HostFreeBitmap(bitmap);
}

} // namespace

extern "C" int32_t FLTAPI fltLoad(LoadRequest* request) {
    if (!IsLoadableDepth(request->Bitmap->BitsPerPixel)) return StatusBadBitsPerPixel;
    if (request->FileName == nullptr) return StatusNoFileName;

    const int32_t file = HostOpenFile(request->FileName, HostOpenForLoad, HostModeRead);
    if (file < 0) return StatusOpenFailed;

    HeldForLoad held{{nullptr, nullptr}, nullptr, false, false};
    const int32_t status = LoadOpenFile(*request, file, &held);
    ReleaseLoad(file, request->Bitmap, held);
    return status;
}
