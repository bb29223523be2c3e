/*
 * Saves one bitmap as a PCX page, either in a new file or inserted into a DCX file, using
 * callbacks in the host's request. fltSave has the host prepare the bitmap, sizes and allocates
 * the buffers, and passes both down to SaveToFile and WritePage. Each row is fetched into the
 * host's line buffer, complemented if the header calls for it, then run-length coded by WriteRow.
 * Once preparation has been tried, control reaches the release and free calls at the end of
 * fltSave, whatever the status.
 */
#include <cstring>

#include "filter/filter.h"
#include "filter/kernel.h"
#include "format/pcx_header.h"
#include "write/dcx_insert.h"
#include "write/plane_split.h"
#include "write/rle_encode.h"
#include "write/save_layout.h"

namespace {

constexpr int32_t RowsPerCall = 1;
constexpr int32_t BottomUpRows = 2; // ViewPerspective of a source whose rows run last to first

bool IsSavableDepth(int32_t bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24;
}

// What PrepareBitmap hands over; the host's, given back through ReleaseBitmap.
struct PreparedBitmap {
    BitmapDesc* bitmap;
    uint8_t* line;
    PaletteBlock* palette;
};

// Owned by fltSave and null at the start. A null plane after allocation means the host's line can
// be coded directly.
struct SaveBuffers {
    uint8_t* coding;
    uint8_t* plane;
};

// A failure leaves the coding buffer allocated if only the second request failed, so the caller
// must run FreeSaveBuffers on failure too.
int32_t AllocateSaveBuffers(const SaveLayout& layout, SaveBuffers* buffers) {
    buffers->coding = static_cast<uint8_t*>(HostAlloc(layout.CodingBytes));
    if (buffers->coding == nullptr) return StatusNoMemory;
    if (layout.PlaneBufferBytes > 0) {
        buffers->plane = static_cast<uint8_t*>(HostAlloc(layout.PlaneBufferBytes));
        if (buffers->plane == nullptr) return StatusNoMemory;
        // Bytes a row never fills (the pad after the pixels) stay zero.
        std::memset(buffers->plane, 0, layout.PlaneBufferBytes);
    }
    return StatusSuccess;
}

void FreeSaveBuffers(SaveBuffers* buffers) {
    if (buffers->plane != nullptr) HostFree(buffers->plane);
    if (buffers->coding != nullptr) HostFree(buffers->coding);
}

int32_t WriteRow(int32_t file, const uint8_t* line, const SaveLayout& layout, const SaveBuffers& buffers) {
    if (layout.Planes == 3) {
        // The three planes share one buffer, so each must be coded before the next split
        // overwrites it.
        for (int32_t plane = 0; plane < 3; ++plane) {
            layout.SplitPlane(line, layout.LineBytes, layout.Width, plane, buffers.plane);
            const int32_t status =
                RleEncodeLine(file, buffers.plane, layout.PlaneLineBytes, buffers.coding, layout.CodeLine);
            if (status != StatusSuccess) return status;
        }
        return StatusSuccess;
    }
    // Here a plane buffer exists only when the host's line is shorter than the plane line. With 5
    // host bytes and a plane line of 6, five are copied and the sixth keeps its zero from
    // allocation, so the coder never reads past the host's bytes.
    if (buffers.plane != nullptr) {
        std::memcpy(buffers.plane, line, layout.LineBytes);
        line = buffers.plane;
    }
    return RleEncodeLine(file, line, layout.PlaneLineBytes, buffers.coding, layout.CodeLine);
}

int32_t WriteTrailingPalette(int32_t file, const PaletteBlock* palette) {
    const uint8_t marker = TrailingPaletteMarker;
    if (HostWriteFile(file, &marker, 1) != 1) return StatusWriteFailed;
    uint8_t colors[sizeof(TrailingPalette::Colors)];
    // All 256 entries are written, three bytes each: entry 255 lands at offsets 765 to 767.
    for (int i = 0; i < 256; ++i) TripleFromEntry(palette->Entries[i], colors + 3 * i);
    if (HostWriteFile(file, colors, sizeof colors) != int32_t{sizeof colors}) return StatusWriteFailed;
    return StatusSuccess;
}

// Header, rows and trailing palette of one page, from the current position.
// `status` is what a page without rows returns at 1, 4 and 24 bits.
int32_t WritePage(int32_t file, const SaveRequest* request, const PreparedBitmap& prepared,
                  const SaveLayout& layout, const SaveBuffers& buffers, int32_t status) {
    const int32_t depth = request->BitsPerPixel;
    uint8_t header[PcxHeaderSize];
    const int32_t invertLines = MakePcxHeader(prepared.bitmap, prepared.palette, depth, header);
    if (HostWriteFile(file, header, PcxHeaderSize) != int32_t{PcxHeaderSize}) return StatusWriteFailed;

    const BitmapDesc* source = request->Bitmap;
    const int32_t height = source->Height;
    const bool bottomUp = source->ViewPerspective == BottomUpRows;
    for (int32_t k = 0; k < height; ++k) {
        // With height 3, a bottom-up source is asked for rows 2, 1, 0.
        const int32_t row = bottomUp ? height - 1 - k : k;
        status = request->GetLine(request->Bitmap, prepared.bitmap, prepared.line, row, RowsPerCall,
                                  request->Flags, request->ConvertParam1, request->ConvertParam2,
                                  prepared.palette);
        // Stricter than the check after PrepareBitmap: even a status above StatusSuccess ends the
        // page here.
        if (status != StatusSuccess) return status;
        if (invertLines) Complement(prepared.line, layout.LineBytes);
        status = WriteRow(file, prepared.line, layout, buffers);
        if (status != StatusSuccess) return status;
    }
    if (depth == 8) status = WriteTrailingPalette(file, prepared.palette);
    return status;
}

// Opens the file (a new one, or the DCX file with room made for the page),
// writes the page and closes the file again.
int32_t SaveToFile(const SaveRequest* request, const PreparedBitmap& prepared, const SaveLayout& layout,
                   const SaveBuffers& buffers, int32_t status) {
    int32_t file = -1;
    // On this path the status from InsertDcxPage replaces the one from PrepareBitmap.
    if (request->Page > 1 || (request->Flags & SaveAsDcxPage) != 0) {
        status = InsertDcxPage(request, &file);
        if (file < 0) return status;
    } else {
        file = HostOpenFile(request->FileName, HostOpenForNewFile, HostModeWrite);
        if (file < 0) return StatusWriteOpenFailed;
    }
    // InsertDcxPage can hand back an open file with a failing status; the page is then skipped,
    // but the file is still closed.
    if (status >= StatusSuccess) status = WritePage(file, request, prepared, layout, buffers, status);
    HostCloseFile(file);
    return status;
}

} // namespace

extern "C" int32_t FLTAPI fltSave(SaveRequest* request) {
    if (!IsSavableDepth(request->BitsPerPixel)) return StatusBadBitsPerPixel;

    PreparedBitmap prepared{};
    int32_t status = request->PrepareBitmap(request->Bitmap, &prepared.bitmap, request->BitsPerPixel,
                                            &request->Flags, &prepared.line, RowsPerCall,
                                            request->ConvertParam1, request->ConvertParam2,
                                            &prepared.palette);
    SaveBuffers buffers{};
    if (status >= StatusSuccess) {
        // Set after PrepareBitmap, which may change Flags itself, and before the first GetLine,
        // which receives them.
        if (request->Bitmap->BitsPerPixel == 24 && request->BitsPerPixel == 24) request->Flags |= SaveRgbSource;
        SaveLayout layout;
        int32_t ready = PlanSaveLayout(prepared.bitmap, request->BitsPerPixel, &layout);
        if (ready == StatusSuccess) ready = AllocateSaveBuffers(layout, &buffers);
        status = ready == StatusSuccess ? SaveToFile(request, prepared, layout, buffers, status) : ready;
    }
    // The file is closed by now; the buffers go only after the host has let go.
    request->ReleaseBitmap(request->Bitmap, &prepared.bitmap, &request->Flags, &prepared.line,
                           &prepared.palette);
    FreeSaveBuffers(&buffers);
    return status;
}
