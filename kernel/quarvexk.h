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

/* 1 when a HostCloseFile on this thread, since the last call, could not
 * store bytes that HostWriteFile had accepted, else 0. Closing has no result
 * to report it with, so a host asks after a save before it trusts the file. */
FLTEXPORT int32_t FLTAPI HostTakeCloseFailure(void);

#ifdef __cplusplus
}
#endif

#endif
