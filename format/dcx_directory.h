// The directory at the start of a DCX file, and the location of one page in
// a PCX or DCX file.
#ifndef PCXFILTER_FORMAT_DCX_DIRECTORY_H
#define PCXFILTER_FORMAT_DCX_DIRECTORY_H

#include <cstdint>

#include "format/bytes.h"

constexpr uint32_t DcxMagic = 0x3ADE68B1; // stored as B1 68 DE 3A
constexpr int32_t DcxMaxPages = 1023;     // the last of the 1024 slots only ever ends a full list
constexpr uint32_t DcxSlotCount = 1024;
constexpr uint32_t DcxDirectorySize = 4 + 4 * DcxSlotCount; // 4100

// The first 4100 bytes of a DCX file: the magic number, then the file offset
// of page k + 1 in slot k; the used slots end at the first zero slot. Files
// hold these little-endian; read them with LoadLe32.
struct DcxDirectory {
    uint32_t Magic;
    uint32_t PageOffset[DcxSlotCount];
};

// Slot k of a directory block as the file holds it, and the number of used
// slots: those before the first zero slot, at most DcxMaxPages.
inline uint8_t* DcxSlot(uint8_t* block, int64_t k) { return block + 4 + 4 * k; }
inline uint32_t DcxSlotValue(const uint8_t* block, int64_t k) { return LoadLe32(block + 4 + 4 * k); }
int32_t DcxPageCount(const uint8_t* block);

struct PageLocation {
    int32_t Page;         // the page actually located, from 1 (0 for a DCX file without pages)
    uint32_t StartOffset; // where its PcxHeader lies
    uint32_t EndOffset;   // one past its last byte: the next higher page offset, or the file size
};

// Finds the requested page (clamped to 1..1023; a request beyond the last
// page yields the last) and leaves the file at its end. Returns 1 with
// *location filled, or StatusNoMemory without touching the file or *location.
int32_t LocatePage(int32_t file, int32_t requestedPage, PageLocation* location);

#endif
