#include <cstring>

#include "filter/filter.h"
#include "filter/kernel.h"
#include "format/page_verdict.h"
#include "read/page_reader.h"

namespace {

constexpr char CompressionName[] = "Run Length"; // with its zero, 11 bytes

// Products 2 and 3 load as 4-bit pixels; every other product is reported as it is.
int32_t ReportedBitsPerPixel(int32_t product) { return product == 2 || product == 3 ? 4 : product; }

// Rows rounded up to 4 bytes, in unsigned 32-bit arithmetic: huge windows
// wrap, as hosts of this interface expect, without overflowing a signed value.
uint32_t DecodedSize(int32_t width, int32_t height, int32_t bitsPerPixel) {
    const uint32_t rowBytes = ((static_cast<uint32_t>(width) * static_cast<uint32_t>(bitsPerPixel) + 31u) >> 3) & ~3u;
    return rowBytes * static_cast<uint32_t>(height);
}

} // namespace

extern "C" int32_t FLTAPI fltInfo(InfoRequest* request) {
    const int32_t file = request->File;
    HostSeekFile(file, 0, HostSeekStart);

    // Every failure, of the file or of the page, is 0 here.
    PageLocation location;
    if (LocatePage(file, request->Page, &location) != StatusSuccess) return 0;
    PcxHeader header;
    if (ReadPcxHeader(file, location.StartOffset, &header) != StatusSuccess) return 0;
    if (QueryFault(header) != PageFault::None) return 0;

    FileInfo* info = request->Info;
    const int32_t width = PcxWidth(header);
    const int32_t height = PcxHeight(header);
    const int32_t bitsPerPixel = ReportedBitsPerPixel(PixelProduct(header));
    info->Format = PcxFormatCode;
    info->Width = width;
    info->Height = height;
    info->BitsPerPixel = bitsPerPixel;
    info->SizeMem = DecodedSize(width, height, bitsPerPixel);
    info->XResolution = header.HDpi;
    info->YResolution = header.VDpi;
    info->Reserved1 = 0;
    info->Reserved2 = 0;
    std::memcpy(info->Compression, CompressionName, sizeof CompressionName);
    info->Page = location.Page;
    return 1;
}
