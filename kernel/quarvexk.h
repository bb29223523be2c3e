/* The stand-in kernel's services beyond those the module calls, for hosts. */
#ifndef QUARVEXK_QUARVEXK_H
#define QUARVEXK_QUARVEXK_H

#include "filter/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Storage that HostAllocBitmap gave the bitmap, or null: Height rows of
 * BytesPerLine bytes, top row first. A BitmapDesc starts zeroed; storage is
 * released with HostFreeBitmap before the bitmap is allocated again. */
FLTEXPORT uint8_t* FLTAPI HostBitmapBits(const BitmapDesc* bitmap);

/* The entries of a palette from HostCreatePalette, and its release. */
FLTEXPORT const PaletteEntry* FLTAPI HostPaletteEntries(uintptr_t palette, int32_t* count);
FLTEXPORT void FLTAPI HostFreePalette(uintptr_t palette);

/* 1 when, on this thread since the last call, bytes that HostWriteFile had
 * accepted could not be stored, else 0. The loss shows at a later write,
 * read or seek (whose result then tells of an earlier write) or at
 * HostCloseFile, which has no result at all; so a host asks after a save
 * before it trusts the file or names the cause of a failure. */
FLTEXPORT int32_t FLTAPI HostTakeWriteFailure(void);

#ifdef __cplusplus
}
#endif

#endif
