#include "format/page_reader.h"

#include <cstring>

#include "filter/kernel.h"
#include "format/page_verdict.h"

int32_t LocatePage(int32_t file, int32_t requestedPage, PageLocation* location) {
    auto* block = static_cast<uint8_t*>(HostAlloc(DcxDirectorySize));
    if (block == nullptr) return StatusNoMemory;

    // A short file or a failed read leaves zeros, so missing slots end the list.
    HostSeekFile(file, 0, HostSeekStart);
    std::memset(block, 0, DcxDirectorySize);
    HostReadFile(file, block, DcxDirectorySize);
    // The seek's result is the file size as the kernel reports it; it is not checked.
    const auto fileSize = static_cast<uint32_t>(HostSeekFile(file, 0, HostSeekEnd));

    *location = LocateInDirectory(block, fileSize, requestedPage);
    HostFree(block);
    return StatusSuccess;
}

int32_t ReadPcxHeader(int32_t file, uint32_t startOffset, PcxHeader* header) {
    // Offsets above 2^31 cannot be reached by a signed seek; the seek's result
    // is not examined and the short read that follows refuses the page.
    HostSeekFile(file, static_cast<int32_t>(startOffset), HostSeekStart);
    uint8_t bytes[PcxHeaderSize];
    if (HeaderBytesFault(bytes, HostReadFile(file, bytes, PcxHeaderSize)) != PageFault::None) return 0;
    DecodePcxHeader(bytes, header);
    return 1;
}
