/* Services of the host imaging kernel (QUARVEXK) that the module calls.
 *
 * The module imports these and never defines them: the host's kernel library,
 * the project's stand-in kernel, or a test's own kernel supplies them. */
#ifndef PCXFILTER_KERNEL_H
#define PCXFILTER_KERNEL_H

#include "filter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags and permission modes, in the host platform's low-level
 * convention. */
enum {
    HostOpenBinary = 0x8000,
    HostOpenReadWrite = 0x2,
    HostOpenAppend = 0x8, /* carried by the DCX insertion, yet seeks still place every write */
    HostOpenCreate = 0x100,
    HostOpenTruncate = 0x200
};
enum { HostModeRead = 0x100, HostModeWrite = 0x80 };

enum { HostOpenForLoad = HostOpenBinary };
enum { HostOpenForNewFile = HostOpenBinary | HostOpenReadWrite | HostOpenCreate | HostOpenTruncate };
enum { HostOpenForUpdate = HostOpenBinary | HostOpenReadWrite | HostOpenAppend };

/* Seek origins. */
enum { HostSeekStart = 0, HostSeekCurrent = 1, HostSeekEnd = 2 };

int32_t FLTAPI HostOpenFile(const char* name, int32_t flags, int32_t mode);
int32_t FLTAPI HostReadFile(int32_t file, void* buffer, uint32_t count);
int32_t FLTAPI HostWriteFile(int32_t file, const void* buffer, uint32_t count);
int32_t FLTAPI HostSeekFile(int32_t file, int32_t offset, int32_t origin);
void FLTAPI HostCloseFile(int32_t file);
void* FLTAPI HostAlloc(uint32_t size);
void FLTAPI HostFree(void* block);
int32_t FLTAPI HostAllocBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                               int32_t bitsPerPixel);
void FLTAPI HostFreeBitmap(BitmapDesc* bitmap);
uintptr_t FLTAPI HostCreatePalette(const PaletteEntry* entries, int32_t count);

#ifdef __cplusplus
}
#endif

#endif /* PCXFILTER_KERNEL_H */
