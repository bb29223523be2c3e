#include "read/page_reader.h"

#include <cstring>

#include "filter/kernel.h"
#include "format/page_verdict.h"

int32_t ReadFully(int32_t file, void* buffer, uint32_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const int32_t got = HostReadFile(file, bytes + done, count - done);
        if (got < 0) return -1;
        if (got == 0) break;
        // A kernel that reports more than was asked is held to the buffer.
        done += static_cast<uint32_t>(got) < count - done ? static_cast<uint32_t>(got) : count - done;
    }
    return static_cast<int32_t>(done);
}

int32_t LocatePage(int32_t file, int32_t requestedPage, PageLocation* location) {
    auto* block = static_cast<uint8_t*>(HostAlloc(DcxDirectorySize));
    if (block == nullptr) return StatusNoMemory;

    // A short file leaves zeros, so missing slots end the list. The file was
    // just opened, or the caller has sought to its start: this seek only
    // makes sure.
    HostSeekFile(file, 0, HostSeekStart);
    std::memset(block, 0, DcxDirectorySize);
    int32_t status = StatusSuccess;
    if (ReadFully(file, block, DcxDirectorySize) < 0) status = StatusReadFailed;
    if (status == StatusSuccess) {
        // The end is where the last page ends, and its palette with it. A
        // file whose end the kernel cannot tell (a failed seek, or one past
        // its signed reach) runs to the last 32-bit offset: its pages within
        // reach still load, and a palette looked for at that end lies beyond
        // the reach, so its seek fails the load rather than read elsewhere.
        const int32_t end = HostSeekFile(file, 0, HostSeekEnd);
        const uint32_t fileSize = end < 0 ? UINT32_MAX : static_cast<uint32_t>(end);
        *location = LocateInDirectory(block, fileSize, requestedPage);
    }
    HostFree(block);
    return status;
}

int32_t ReadPcxHeader(int32_t file, uint32_t startOffset, PcxHeader* header) {
    // No signed seek reaches an offset above 2^31: the page cannot be read.
    if (BeyondKernelReach(startOffset)) return StatusNotPcxPage;
    if (HostSeekFile(file, static_cast<int32_t>(startOffset), HostSeekStart) != static_cast<int32_t>(startOffset)) {
        return StatusSeekFailed;
    }
    uint8_t bytes[PcxHeaderSize];
    const int32_t got = ReadFully(file, bytes, PcxHeaderSize);
    if (got < 0) return StatusReadFailed;
    if (HeaderBytesFault(bytes, got) != PageFault::None) return StatusNotPcxPage;
    DecodePcxHeader(bytes, header);
    return StatusSuccess;
}
