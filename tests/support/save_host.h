// A small fake host for saving: an in-memory image and the PrepareBitmap,
// GetLine, ReleaseBitmap and FileExists callbacks over it, for tests and
// benchmarks that drive fltSave against the memory kernel.
//
// Typical use:
//
//     save_host::SaveHost host;
//     host.Image = save_host::MakeImage(16, 2, 1);      // zeroed rows
//     host.Image.Palette = {{255, 255, 255, 0}, {0, 0, 0, 0}};
//     save_host::Row(host.Image, 0)[0] = 0x0F;
//     int32_t status = save_host::SavePage(host, "out.pcx", 1);
//     memory_kernel::FileBytes("out.pcx");               // the file written
//
// The callbacks find the host through a pointer that SavePage sets for the
// duration of the call, so one save runs at a time (tests are single-threaded).
#ifndef PCXFILTER_TESTS_SAVE_HOST_H
#define PCXFILTER_TESTS_SAVE_HOST_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filter/filter.h"

namespace save_host {

// The rows exactly as GetLine delivers them: Height rows of BytesPerLine
// bytes, row 0 first, in the layout of the depth being saved (1 and 4 bits
// packed high bits first, 8 bits one index per pixel, 24 bits red, green,
// blue per pixel).
struct SourceImage {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 8;  // the depth of Rows, and of the prepared bitmap
    int32_t BytesPerLine = 0;  // also the size of the line buffer handed to fltSave
    int32_t XResolution = 0;
    int32_t YResolution = 0;
    int32_t ViewPerspective = 0; // 2 asks fltSave for the rows last to first
    std::vector<PaletteEntry> Palette; // up to 256 entries; the rest of the block is zero
    std::vector<uint8_t> Rows;
};

// Bytes one row of `width` pixels needs at `depth`, rounded up to 4 as host
// bitmaps are.
int32_t PaddedRowBytes(int32_t width, int32_t depth);
// An image of zeroed rows with PaddedRowBytes per row.
SourceImage MakeImage(int32_t width, int32_t height, int32_t depth);
uint8_t* Row(SourceImage& image, int32_t row);

enum class Callback { FileExists, PrepareBitmap, GetLine, ReleaseBitmap };

struct CallRecord {
    Callback Which;
    int32_t Row;          // GetLine: the row asked for; else -1
    uint32_t Flags;       // GetLine: the flags value it received; else the Flags field at the call
    bool ArgumentsAsExpected; // row counts of 1, ConvertParams and addresses as PrepareBitmap got them
};

struct SaveHost {
    SourceImage Image;

    // The source BitmapDesc's BitsPerPixel (decides bit 0x400); 0 means
    // Image.BitsPerPixel.
    int32_t SourceBitsPerPixel = 0;
    // The prepared BitmapDesc's BitsPerPixel (decides the header's colour
    // map); 0 means Image.BitsPerPixel.
    int32_t PreparedBitsPerPixel = 0;
    // The prepared bitmap's Width and Height, where they differ from the image's.
    std::optional<int32_t> PreparedWidth;
    std::optional<int32_t> PreparedHeight;

    int32_t PrepareResult = 1;      // what PrepareBitmap returns
    uint32_t PrepareSetsFlags = 0;  // bits PrepareBitmap ORs into the request's Flags
    int32_t StopAtRow = -1;         // GetLine returns StopResult for this row
    int32_t StopResult = 0;
    int32_t FileExistsResult = 1;   // FileExists' result; its flag says whether the memory kernel has the file

    // Recorded by the callbacks and SavePage.
    std::vector<CallRecord> Calls;
    uint32_t FlagsAfter = 0;        // the request's Flags when fltSave returned
    int OpenHandlesAtRelease = -1;  // memory_kernel::OpenHandles() inside ReleaseBitmap
    int LiveBlocksAtRelease = -1;   // memory_kernel::LiveBlocks() inside ReleaseBitmap

    // Host-owned while prepared: the prepared bitmap, a line buffer of exactly
    // Image.BytesPerLine bytes (so sanitizers catch reads past it) and the
    // palette block.
    BitmapDesc Source{};
    BitmapDesc Prepared{};
    std::unique_ptr<uint8_t[]> LineBuffer;
    PaletteBlock Palette{};

    int Count(Callback which) const;
    std::vector<int32_t> RowsRequested() const;
};

// Fills a SaveRequest (FileName, Bitmap, BitsPerPixel, Flags, Page, the four
// callbacks) and runs fltSave over `host`, which must outlive the call.
int32_t SavePage(SaveHost& host, const std::string& fileName, int32_t bitsPerPixel,
                 int32_t page = 1, uint32_t flags = 0);

} // namespace save_host

#endif
