#include "format/dcx_directory.h"

#include <cstring>

#include "filter/kernel.h"
#include "format/bytes.h"

namespace {

// The seek result is the file size as the kernel reports it; it is not checked.
uint32_t FileSize(int32_t file) { return static_cast<uint32_t>(HostSeekFile(file, 0, HostSeekEnd)); }

} // namespace

int32_t LocatePage(int32_t file, int32_t requestedPage, PageLocation* location) {
    auto* block = static_cast<uint8_t*>(HostAlloc(DcxDirectorySize));
    if (block == nullptr) return StatusNoMemory;

    const int32_t wanted = requestedPage < 1 ? 1 : requestedPage > DcxMaxPages ? DcxMaxPages : requestedPage;

    // A short file or a failed read leaves zeros, so missing slots end the list.
    HostSeekFile(file, 0, HostSeekStart);
    std::memset(block, 0, DcxDirectorySize);
    HostReadFile(file, block, DcxDirectorySize);

    PageLocation found{1, 0, 0};
    if (LoadLe32(block) != DcxMagic) {
        found.EndOffset = FileSize(file);
    } else {
        // A request beyond the last page takes the last; no pages, page 0 at 0.
        const int32_t pages = DcxPageCount(block);
        found.Page = pages < wanted ? pages : wanted;
        found.StartOffset = found.Page > 0 ? DcxSlotValue(block, found.Page - 1) : 0;
        // The page ends where the nearest page above it starts; offsets at or
        // past the end of the file never end a page.
        found.EndOffset = FileSize(file);
        for (int32_t k = 0; k < pages; ++k) {
            const uint32_t offset = DcxSlotValue(block, k);
            if (offset > found.StartOffset && offset < found.EndOffset) found.EndOffset = offset;
        }
    }

    HostFree(block);
    *location = found;
    return StatusSuccess;
}

int32_t DcxPageCount(const uint8_t* block) {
    int32_t n = 0;
    while (n < DcxMaxPages && DcxSlotValue(block, n) != 0) ++n;
    return n;
}
