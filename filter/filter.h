/* Host interface of the PCX/DCX filter module.
 *
 * Every record here belongs to the host. In the host's 32-bit layout each
 * listed field sits at a fixed offset; the bytes between them are reserved
 * arrays that the module neither reads nor writes. On wider platforms the same
 * fields appear in the same order with natural alignment.
 *
 * Valid C (C99) and C++. */
#ifndef PCXFILTER_FILTER_H
#define PCXFILTER_FILTER_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention. The interface fixes names and ordinals but no
 * convention; on 32-bit Windows it is __stdcall (FLTAPI) for the entry
 * points, for every host callback and for every kernel service, and every
 * one is exported and imported under its plain name (fltLoad, HostOpenFile),
 * without the @N of __stdcall decoration. A host declares its callbacks
 * FLTAPI and finds the entry points by ordinal or by name:
 *
 *     DllMain @1, fltInfo @100, fltLoad @101, fltSave @102
 *
 * On Windows the .def files list what each DLL exports, so FLTEXPORT marks
 * nothing there. */
#if defined(_WIN32)
#define FLTAPI __stdcall
#define FLTEXPORT
#else
#define FLTAPI
#define FLTEXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. Entry points and internal operations return 1 or one of the
 * negative codes below, or pass a host callback's own result through. */
enum {
    StatusSuccess = 1,
    StatusNoMemory = -1,         /* a block from HostAlloc was refused */
    StatusSeekFailed = -4,       /* a seek did not reach its target */
    StatusWriteFailed = -5,      /* a write came up short; also a full DCX directory */
    StatusReadFailed = -7,       /* a read came up short while moving DCX pages */
    StatusNoFileName = -8,       /* LoadRequest.FileName is null */
    StatusNotPcxPage = -9,       /* short header, or Manufacturer is not 10 */
    StatusOpenFailed = -10,      /* the file to load could not be opened */
    StatusWriteOpenFailed = -14, /* the file to save could not be opened or created */
    StatusBadBitsPerPixel = -27  /* a depth the call does not accept */
};

/* FileInfo.Format of every PCX page and DCX page. */
enum { PcxFormatCode = 1 };

/* BitmapDesc.Flags: the host has already allocated the storage. */
enum { BitmapStorageAllocated = 0x1 };

/* SaveRequest.Flags. */
enum {
    SaveAsDcxPage = 0x4,  /* set by the host: add the image as the last DCX page */
    SaveRgbSource = 0x400 /* set by the module: a 24-bit source saved at 24 bits */
};

/* LineCallback flags. */
enum {
    LineFlagsEveryRow = 0x3,
    LineFlagFirstRow = 0x4,
    LineFlagLastRow = 0x8
};

typedef struct PaletteEntry {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
    uint8_t Reserved;
} PaletteEntry;

typedef struct PaletteBlock {
    uint8_t HostReserved[8];
    PaletteEntry Entries[256];
} PaletteBlock;

typedef struct BitmapDesc {
    uint8_t Reserved00[8];       /* host use; the stand-in kernel keeps its storage here */
    int32_t Width;               /* 0x08 */
    int32_t Height;              /* 0x0C */
    int32_t BitsPerPixel;        /* 0x10 */
    int32_t BytesPerLine;        /* 0x14 */
    uint8_t Reserved18[8];
    uint32_t Flags;              /* 0x20 */
    int32_t ColorCount;          /* 0x24 */
    uintptr_t Palette;           /* 0x28 */
    int32_t ViewPerspective;     /* 0x2C */
    int32_t Order;               /* 0x30 */
    uint8_t Reserved34[20];
    int32_t XResolution;         /* 0x48 */
    int32_t YResolution;         /* 0x4C */
} BitmapDesc;

typedef struct FileInfo {
    int32_t Format;              /* 0x00 */
    uint8_t Reserved04[16];
    int32_t Width;               /* 0x14 */
    int32_t Height;              /* 0x18 */
    int32_t BitsPerPixel;        /* 0x1C */
    uint8_t Reserved20[4];
    uint32_t SizeMem;            /* 0x24 */
    char Compression[20];        /* 0x28 */
    uint32_t Reserved1;          /* 0x3C */
    uint32_t Reserved2;          /* 0x40 */
    int32_t Page;                /* 0x44 */
    int32_t XResolution;         /* 0x48 */
    int32_t YResolution;         /* 0x4C */
} FileInfo;

typedef struct InfoRequest {
    uint8_t Reserved00[4];
    int32_t File;                /* 0x04 */
    FileInfo* Info;              /* 0x08 */
    uint8_t Reserved0C[16];
    int32_t Page;                /* 0x1C */
} InfoRequest;

/* Host callbacks. */
typedef int32_t(FLTAPI* LineCallbackFn)(uintptr_t context, BitmapDesc* bitmap,
                                        const uint8_t* line, uint32_t flags,
                                        int32_t row, int32_t rowCount,
                                        uintptr_t userData);
typedef int32_t(FLTAPI* FileExistsFn)(const char* fileName, int32_t* exists);
typedef int32_t(FLTAPI* PrepareBitmapFn)(BitmapDesc* bitmap, BitmapDesc** prepared,
                                         int32_t bitsPerPixel, uint32_t* flags,
                                         uint8_t** lineBuffer, int32_t rowCount,
                                         uintptr_t convertParam1,
                                         uintptr_t convertParam2,
                                         PaletteBlock** palette);
typedef int32_t(FLTAPI* GetLineFn)(BitmapDesc* bitmap, BitmapDesc* prepared,
                                   uint8_t* lineBuffer, int32_t row,
                                   int32_t rowCount, uint32_t flags,
                                   uintptr_t convertParam1,
                                   uintptr_t convertParam2,
                                   PaletteBlock* palette);
typedef int32_t(FLTAPI* ReleaseBitmapFn)(BitmapDesc* bitmap, BitmapDesc** prepared,
                                         uint32_t* flags, uint8_t** lineBuffer,
                                         PaletteBlock** palette);

typedef struct LoadRequest {
    const char* FileName;        /* 0x00 */
    BitmapDesc* Bitmap;          /* 0x04 */
    LineCallbackFn LineCallback; /* 0x08 */
    uintptr_t UserData;          /* 0x0C */
    uint8_t Reserved10[16];
    int32_t Page;                /* 0x20 */
    uint8_t Reserved24[0x424];
    int32_t ReadBufferSize;      /* 0x448 */
    uint8_t Reserved44C[4];
    uintptr_t CallbackContext;   /* 0x450 */
} LoadRequest;

typedef struct SaveRequest {
    const char* FileName;          /* 0x00 */
    BitmapDesc* Bitmap;            /* 0x04 */
    int32_t BitsPerPixel;          /* 0x08 */
    uint8_t Reserved0C[4];
    uint32_t Flags;                /* 0x10 */
    uintptr_t ConvertParam1;       /* 0x14 */
    uintptr_t ConvertParam2;       /* 0x18 */
    uint8_t Reserved1C[20];
    int32_t Page;                  /* 0x30 */
    uint8_t Reserved34[0x41C];
    FileExistsFn FileExists;       /* 0x450 */
    PrepareBitmapFn PrepareBitmap; /* 0x454 */
    ReleaseBitmapFn ReleaseBitmap; /* 0x458 */
    GetLineFn GetLine;             /* 0x45C */
} SaveRequest;

/* Entry points. */
FLTEXPORT int32_t FLTAPI fltInfo(InfoRequest* request);
FLTEXPORT int32_t FLTAPI fltLoad(LoadRequest* request);
FLTEXPORT int32_t FLTAPI fltSave(SaveRequest* request);
#if defined(_WIN32)
FLTEXPORT int32_t __stdcall DllMain(void* module, uint32_t reason, void* reserved);
#else
FLTEXPORT int32_t DllMain(void* module, uint32_t reason, void* reserved);
#endif

#ifdef __cplusplus
}
#endif

/* The host's 32-bit layout, checked wherever pointers are 4 bytes wide. */
#if UINTPTR_MAX == 0xFFFFFFFFu
/* C99 has no static assertion: an array of negative size fails instead, named
   after what it checks so that the compiler's message says which field moved. */
#ifdef __cplusplus
#define PCXFILTER_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#else
#define PCXFILTER_STATIC_ASSERT(condition, name) typedef char PcxfilterCheck_##name[(condition) ? 1 : -1]
#endif
#define PCXFILTER_AT(type, field, offset) \
    PCXFILTER_STATIC_ASSERT(offsetof(type, field) == (offset), type##_##field)
PCXFILTER_AT(InfoRequest, File, 0x04);
PCXFILTER_AT(InfoRequest, Info, 0x08);
PCXFILTER_AT(InfoRequest, Page, 0x1C);
PCXFILTER_AT(FileInfo, Format, 0x00);
PCXFILTER_AT(FileInfo, Width, 0x14);
PCXFILTER_AT(FileInfo, Height, 0x18);
PCXFILTER_AT(FileInfo, BitsPerPixel, 0x1C);
PCXFILTER_AT(FileInfo, SizeMem, 0x24);
PCXFILTER_AT(FileInfo, Compression, 0x28);
PCXFILTER_AT(FileInfo, Reserved1, 0x3C);
PCXFILTER_AT(FileInfo, Reserved2, 0x40);
PCXFILTER_AT(FileInfo, Page, 0x44);
PCXFILTER_AT(FileInfo, XResolution, 0x48);
PCXFILTER_AT(FileInfo, YResolution, 0x4C);
PCXFILTER_AT(LoadRequest, FileName, 0x00);
PCXFILTER_AT(LoadRequest, Bitmap, 0x04);
PCXFILTER_AT(LoadRequest, LineCallback, 0x08);
PCXFILTER_AT(LoadRequest, UserData, 0x0C);
PCXFILTER_AT(LoadRequest, Page, 0x20);
PCXFILTER_AT(LoadRequest, ReadBufferSize, 0x448);
PCXFILTER_AT(LoadRequest, CallbackContext, 0x450);
PCXFILTER_AT(SaveRequest, FileName, 0x00);
PCXFILTER_AT(SaveRequest, Bitmap, 0x04);
PCXFILTER_AT(SaveRequest, BitsPerPixel, 0x08);
PCXFILTER_AT(SaveRequest, Flags, 0x10);
PCXFILTER_AT(SaveRequest, ConvertParam1, 0x14);
PCXFILTER_AT(SaveRequest, ConvertParam2, 0x18);
PCXFILTER_AT(SaveRequest, Page, 0x30);
PCXFILTER_AT(SaveRequest, FileExists, 0x450);
PCXFILTER_AT(SaveRequest, PrepareBitmap, 0x454);
PCXFILTER_AT(SaveRequest, ReleaseBitmap, 0x458);
PCXFILTER_AT(SaveRequest, GetLine, 0x45C);
PCXFILTER_AT(BitmapDesc, Width, 0x08);
PCXFILTER_AT(BitmapDesc, Height, 0x0C);
PCXFILTER_AT(BitmapDesc, BitsPerPixel, 0x10);
PCXFILTER_AT(BitmapDesc, BytesPerLine, 0x14);
PCXFILTER_AT(BitmapDesc, Flags, 0x20);
PCXFILTER_AT(BitmapDesc, ColorCount, 0x24);
PCXFILTER_AT(BitmapDesc, Palette, 0x28);
PCXFILTER_AT(BitmapDesc, ViewPerspective, 0x2C);
PCXFILTER_AT(BitmapDesc, Order, 0x30);
PCXFILTER_AT(BitmapDesc, XResolution, 0x48);
PCXFILTER_AT(BitmapDesc, YResolution, 0x4C);
PCXFILTER_AT(PaletteEntry, Blue, 0);
PCXFILTER_AT(PaletteEntry, Green, 1);
PCXFILTER_AT(PaletteEntry, Red, 2);
PCXFILTER_AT(PaletteEntry, Reserved, 3);
PCXFILTER_AT(PaletteBlock, Entries, 8);
PCXFILTER_STATIC_ASSERT(sizeof(PaletteBlock) == 8 + 4 * 256, PaletteBlock_size);
#undef PCXFILTER_AT
#endif

#endif /* PCXFILTER_FILTER_H */
