// The directory at the start of a DCX file, and where each page of a PCX or
// DCX file lies, worked out from the directory's bytes.
#ifndef PCXFILTER_FORMAT_DCX_DIRECTORY_H
#define PCXFILTER_FORMAT_DCX_DIRECTORY_H

#include <cstdint>

#include "format/bytes.h"

constexpr uint32_t DcxMagic = 0x3ADE68B1; // stored as B1 68 DE 3A
constexpr int32_t DcxMaxPages = 1023;     // the last of the 1024 slots only ever ends a full list
constexpr uint32_t DcxSlotCount = 1024;
constexpr uint32_t DcxDirectorySize = 4 + 4 * DcxSlotCount; // 4100

// Bytes that a directory of `pages` pages needs: the magic, their slots and
// the zero slot that ends them.
constexpr int64_t DcxDirectoryBytes(int64_t pages) { return 4 + 4 * pages + 4; }
static_assert(DcxDirectoryBytes(DcxMaxPages) == DcxDirectorySize);

// The first 4100 bytes of a DCX file: the magic number, then the file offset
// of page k + 1 in slot k; the used slots end at the first zero slot. Files
// hold these little-endian; read them with LoadLe32.
struct DcxDirectory {
    uint32_t Magic;
    uint32_t PageOffset[DcxSlotCount];
};

// Every function below takes a directory block: the first DcxDirectorySize
// bytes of a file, zero wherever the file ended or the read brought nothing.

// Whether the block starts with the magic number; a file that does not is a
// plain PCX file of one page at offset 0.
inline bool IsDcxDirectory(const uint8_t* block) { return LoadLe32(block) == DcxMagic; }

// Slot k of a directory block as the file holds it, and the number of used
// slots: those before the first zero slot, at most DcxMaxPages.
inline uint8_t* DcxSlot(uint8_t* block, int64_t k) { return block + 4 + 4 * k; }
inline uint32_t DcxSlotValue(const uint8_t* block, int64_t k) { return LoadLe32(block + 4 + 4 * k); }
int32_t DcxPageCount(const uint8_t* block);

// The used slots' offsets in ascending order, so that every page's end is
// found by one search instead of a look at every other page.
struct SortedPageOffsets {
    int32_t Count;
    uint32_t Offsets[DcxMaxPages];
};
void SortPageOffsets(const uint8_t* block, SortedPageOffsets* sorted);

// Where a page starting at `start` ends: at the nearest page offset above it,
// unless that lies at or past the end of the file, which then ends it.
// Offsets compare as unsigned 32-bit values.
uint32_t PageEnd(const SortedPageOffsets& sorted, uint32_t start, uint32_t fileSize);

struct PageLocation {
    int32_t Page;         // the page actually located, from 1 (0 for a DCX file without pages)
    uint32_t StartOffset; // where its PcxHeader lies
    uint32_t EndOffset;   // one past its last byte: the next higher page offset, or the file size
};

// The kernel's seek takes a signed 32-bit offset: bytes past it hold nothing
// for the module, nor for a host that reads through the kernel.
inline bool BeyondKernelReach(uint64_t offset) { return offset > INT32_MAX; }

// Bytes from a page's start to its end; none for a page at or past the end
// of the file.
inline uint32_t PageBytes(const PageLocation& page) {
    return page.EndOffset > page.StartOffset ? page.EndOffset - page.StartOffset : 0;
}

// The requested page (clamped to 1..1023; a request beyond the last page
// yields the last; a DCX file without pages yields page 0 at offset 0).
PageLocation LocateInDirectory(const uint8_t* block, uint32_t fileSize, int32_t requestedPage);

// Every page of a file, in the order of their numbers.
struct PageTable {
    bool Dcx;                        // the file starts with a DCX directory
    uint32_t FileSize;               // as far as 32-bit offsets reach
    int32_t Count;                   // 1 for a plain PCX file; 0 for a DCX directory listing none
    PageLocation Pages[DcxMaxPages]; // page k + 1 in Pages[k]
};
void ReadPageTable(const uint8_t* block, uint32_t fileSize, PageTable* table);

// Bytes before the lowest page, where a directory can be rewritten without
// moving any page: at most a full directory, and no more than the file holds.
uint32_t DirectoryAreaBytes(const PageTable& table);

#endif
