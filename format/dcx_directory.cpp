#include "format/dcx_directory.h"

#include <cstring>

#include "filter/kernel.h"
#include "format/bytes.h"

namespace {

uint32_t SlotValue(const uint8_t* block, uint32_t slot) { return LoadLe32(block + 4 + 4 * slot); }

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
        found.Page = 0;
        for (uint32_t slot = 0; slot < static_cast<uint32_t>(wanted); ++slot) {
            const uint32_t offset = SlotValue(block, slot);
            if (offset == 0) break;
            found.Page = static_cast<int32_t>(slot) + 1;
            found.StartOffset = offset;
        }
        // The page ends where the nearest page above it starts; offsets at or
        // past the end of the file never end a page.
        found.EndOffset = FileSize(file);
        for (uint32_t slot = 0; slot < static_cast<uint32_t>(DcxMaxPages); ++slot) {
            const uint32_t offset = SlotValue(block, slot);
            if (offset == 0) break;
            if (offset > found.StartOffset && offset < found.EndOffset) found.EndOffset = offset;
        }
    }

    HostFree(block);
    *location = found;
    return StatusSuccess;
}
