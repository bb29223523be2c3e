/* Host interface of the PCX/DCX filter module.
 *
 * Every record here belongs to the host. In the host's 32-bit layout each
 * listed field sits at a fixed offset; the bytes between them are reserved
 * arrays that the module neither reads nor writes. On wider platforms the same
 * fields appear in the same order with natural alignment.
 *
 * Valid C (C99) and C++.
 *
 * How a host drives the module:
 *
 *   1. Zero every record (InfoRequest, FileInfo, LoadRequest, SaveRequest,
 *      BitmapDesc) before filling it: fields a host leaves alone then hold
 *      what the module expects of them.
 *   2. fltInfo on a file the host opened with the kernel's HostOpenFile
 *      tells a page's size, depth and resolution, and which page a number
 *      reaches.
 *   3. fltLoad opens the file by name itself and hands the page to the
 *      host's LineCallback one row at a time, top row first.
 *   4. fltSave writes a new PCX file, or adds a last page to a DCX file,
 *      taking one row at a time from the host's GetLine.
 *
 * What each call needs is told at its request below; a field not named
 * there is not read.
 *
 * Ownership. The records, the bitmaps and every buffer a host passes belong
 * to the host; the module keeps no pointer to any of them once a call
 * returns, and keeps nothing between calls. What the module allocates for a
 * call (through HostAlloc) it frees before it returns, on every path, and
 * every file it opens it closes. The exceptions are named where they occur:
 * the palette and the bitmap storage a load may leave in the host's
 * BitmapDesc.
 *
 * Threads. The module has no global state: calls with requests of their
 * own may run on several threads at once, as far as the kernel services
 * allow. Every callback is called on the calling thread, before the entry
 * point returns.
 *
 * LineCallback and GetLine return 1 to go on; any other value stops the
 * call, which returns that value (PrepareBitmap likewise, for a value below
 * 1). A host that stops for reasons of its own picks values far from the
 * module's codes (-1000 and below, say) to tell them apart. A callback must
 * return: no C++ exception or longjmp may pass through the module, which
 * would leave its buffers and files behind. */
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

/* Status codes. fltLoad and fltSave return 1 or one of the negative codes
 * below, or pass a host callback's own result through; fltInfo returns 1
 * or 0. */
enum {
    StatusSuccess = 1,
    StatusNoMemory = -1,         /* a block from HostAlloc, bitmap storage or (fltLoad) a palette was refused */
    StatusSeekFailed = -4,       /* a seek did not reach its target */
    StatusWriteFailed = -5,      /* a write came up short; also a full DCX directory */
    StatusReadFailed = -7,       /* a read failed; while moving DCX pages, also one that came up short */
    StatusNoFileName = -8,       /* LoadRequest.FileName is null */
    StatusNotPcxPage = -9,       /* short header, Manufacturer not 10, or (fltLoad) a window without pixels */
    StatusOpenFailed = -10,      /* the file to load could not be opened */
    StatusWriteOpenFailed = -14, /* the file to save could not be opened or created */
    StatusBadBitsPerPixel = -27  /* a depth the call does not accept */
};

/* FileInfo.Format of every PCX page and DCX page. */
enum { PcxFormatCode = 1 };

/* BitmapDesc.Flags: the host supplies the rows' storage itself, so fltLoad
 * allocates none (see LoadRequest). */
enum { BitmapStorageAllocated = 0x1 };

/* SaveRequest.Flags. */
enum {
    SaveAsDcxPage = 0x4,  /* set by the host: add the image as the last DCX page */
    SaveRgbSource = 0x400 /* set by the module: a 24-bit source saved at 24 bits */
};

/* LineCallback flags: every row has LineFlagsEveryRow, the first and the
 * last row also their own bit (a page of one row has both). */
enum {
    LineFlagsEveryRow = 0x3,
    LineFlagFirstRow = 0x4,
    LineFlagLastRow = 0x8
};

/* A palette's colour, in this order of bytes. */
typedef struct PaletteEntry {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
    uint8_t Reserved;
} PaletteEntry;

/* The palette of a save, which the host's PrepareBitmap hands over. */
typedef struct PaletteBlock {
    uint8_t HostReserved[8];
    PaletteEntry Entries[256];
} PaletteBlock;

/* An image as the host keeps it. Rows are Height lines of BytesPerLine
 * bytes, pixels packed from the high bits of each byte:
 *
 *    1 bit   eight pixels a byte, the leftmost in the high bit
 *    4 bits  two pixels a byte, the left one in the high half
 *    8 bits  a byte a pixel
 *   24 bits  three bytes a pixel: red, green, blue
 *
 * At 1, 4 and 8 bits a pixel is an index into the palette. What each call
 * reads and writes of a bitmap is told at its request. */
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

/* What fltInfo writes about a page (the reserved bytes are left alone):
 * Format (PcxFormatCode), Width and Height in pixels, BitsPerPixel
 * (planes times bits per plane, 4 for pages of 2 and 3 bits), SizeMem (the
 * page's pixels in rows rounded up to 4 bytes, in 32-bit arithmetic that
 * wraps for huge pages), Compression ("Run Length", with its zero),
 * Reserved1 and Reserved2 (0), Page (the page reached: see InfoRequest)
 * and the resolution in dots per inch, as the page's header gives it. */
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

/* fltInfo's request. The host sets:
 *
 *   File  a handle from the kernel's HostOpenFile, open for reading; the
 *         module seeks and reads it from the start and leaves it open
 *   Info  where the page's facts go
 *   Page  the page of a DCX file, from 1: a number below 1 reaches page 1,
 *         one beyond the last page reaches the last, and a plain PCX file
 *         is page 1 whatever the number. Info->Page says which page was
 *         reached, so a host compares it with the number it asked for.
 *
 * fltInfo returns 1 with *Info filled, or 0 when the file holds no page the
 * module reads (not PCX, a header cut short, a version newer than the
 * module knows, or a DCX file that lists no pages) or a read or seek of the
 * file failed, leaving *Info as it was. It judges the header only, and
 * reports its window as it is: a page it describes may still be refused by
 * fltLoad (a window without pixels, say). */
typedef struct InfoRequest {
    uint8_t Reserved00[4];
    int32_t File;                /* 0x04 */
    FileInfo* Info;              /* 0x08 */
    uint8_t Reserved0C[16];
    int32_t Page;                /* 0x1C */
} InfoRequest;

/* Host callbacks; see the requests for when each is called.
 *
 * LineCallback (fltLoad) receives one row: `context` and `userData` are the
 * request's CallbackContext and UserData, `bitmap` is the request's Bitmap,
 * `line` the row at the page's depth (see LoadRequest), `flags` the
 * LineFlag bits, `row` its number from 0 at the top and `rowCount` 1. The
 * row is the module's buffer, valid only during the call: the host copies
 * what it keeps.
 *
 * FileExists (fltSave, a DCX page only) answers whether `fileName` exists:
 * it returns 1 and sets *exists to 1 or 0. A file that does not exist is
 * created; one that does is opened to add the page to. Any other result
 * (the host cannot tell) ends the save with StatusWriteOpenFailed before a
 * file is opened, so that an existing file is never emptied.
 *
 * PrepareBitmap (fltSave, first) receives the request's Bitmap, its
 * BitsPerPixel, a pointer to its Flags (the host may change them), the rows
 * per GetLine call (1) and its ConvertParam1 and ConvertParam2. It returns
 * 1, having stored:
 *
 *   *prepared    a bitmap of the page as it is saved: Width, Height and
 *                BitsPerPixel, BytesPerLine (the bytes of each row in the
 *                line buffer) and XResolution and YResolution (dots per
 *                inch, written to the page's header)
 *   *lineBuffer  a buffer of at least prepared->BytesPerLine bytes, into
 *                which GetLine puts each row at the saved depth
 *   *palette     the colours at 1, 4 and 8 bits (entries 0 and 1, 0 to 15,
 *                0 to 255), and whenever the prepared bitmap is of 1 bit.
 *                At 4 bits from a prepared bitmap of 8 bits the module
 *                writes a grey map instead.
 *
 * A result below 1 ends the save with that result; ReleaseBitmap is still
 * called.
 *
 * GetLine (fltSave) puts row `row` of the source into `lineBuffer`
 * (`rowCount` is 1), from row 0 to Bitmap->Height - 1, or the other way
 * round when Bitmap->ViewPerspective is 2 (rows stored bottom up). It
 * receives the pointers PrepareBitmap stored, the request's Flags and its
 * ConvertParam1 and ConvertParam2. At 1 bit the module may complement the
 * row in the buffer before coding it (a palette of white, then black, is
 * stored as black, then white).
 *
 * ReleaseBitmap (fltSave, last) is called once for every fltSave that got
 * past its depth check, whatever happened, after the file is closed, with
 * the pointers that PrepareBitmap stored (null where it stored none). The
 * host frees there what it prepared; the result is not used. It receives
 * no ConvertParam: a host finds its own state from those pointers. */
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

/* fltLoad's request. The host sets:
 *
 *   FileName         the file, which the module opens with HostOpenFile
 *                    and closes again; null is refused (StatusNoFileName)
 *   Bitmap           the bitmap to load into (see below)
 *   LineCallback     called for every row; required
 *   UserData, CallbackContext
 *                    passed to LineCallback as they are
 *   Page             the page of a DCX file, as for fltInfo
 *   ReadBufferSize   the bytes of the buffer the file is read through,
 *                    above 0 (64 KiB serves); when HostAlloc refuses that
 *                    size, smaller ones are tried. 0 or less leaves no
 *                    buffer: StatusNoMemory.
 *
 * In the bitmap, before the call:
 *
 *   BitsPerPixel  one of 1, 4, 8, 16, 24 and 32, or the load is refused
 *                 with StatusBadBitsPerPixel before anything is opened (a
 *                 zeroed bitmap is). Set it to the depth the rows come at.
 *   Flags         without BitmapStorageAllocated, the module calls
 *                 HostAllocBitmap for the page, which sets Width, Height,
 *                 BitsPerPixel and BytesPerLine. With it, the host sets
 *                 Width and Height to the page's (from fltInfo) and
 *                 BytesPerLine to its row length, and allocates the
 *                 storage itself.
 *   Palette       0: the module stores a new palette here without
 *                 releasing what was there.
 *   Order         0 or 1 is left as it is; any other value becomes 0.
 *
 * Rows come at the page's depth, whatever BitsPerPixel says: 1, 4 or 8
 * bits when fltInfo reports that depth, 24 bits for every other one. Each
 * row covers at least BytesPerLine bytes. LineCallback is called for rows
 * 0 to Height - 1 of the bitmap: Height decides how many rows come, so it
 * must be the page's. Rows the page's own data does not hold are decoded
 * from whatever follows it in the file (the next page of a DCX file), and
 * come as zeros once the file ends (a read that brings nothing). A read
 * that brings fewer bytes than asked is read on; one that fails ends the
 * load with StatusReadFailed, and the row it fell in is not delivered. A
 * page whose window has no pixels is refused with StatusNotPcxPage as soon
 * as its header is read: before its bitmap or any buffer for its rows is
 * allocated, though the 4100-byte block in which the page is looked up
 * (HostAlloc, then HostFree) has come and gone by then. HostAllocBitmap's
 * result is not examined: storage it leaves without rows or BytesPerLine
 * (the stand-in kernel's refusal leaves Height 0) ends the load with
 * StatusNoMemory, and so does a palette handle of 0 from HostCreatePalette.
 *
 * The module writes into the bitmap, before the first row: XResolution and
 * YResolution from the page's header, ViewPerspective 0 (top row first),
 * ColorCount (2, 16 or 256, or 0 at 24 bits) and, where ColorCount is not
 * 0, Palette: a palette from HostCreatePalette of ColorCount entries. That
 * palette is the host's to release (HostFreePalette in the stand-in
 * kernel) after any result. The rows themselves go only to LineCallback:
 * the module never writes the bitmap's storage.
 *
 * Storage from HostAllocBitmap is the host's to release with
 * HostFreeBitmap, except after a load that fails once the bitmap is set up
 * and before the first row (StatusSeekFailed, StatusReadFailed,
 * StatusNoMemory): the module then calls HostFreeBitmap itself, storage
 * allocated by the host or not. A read that fails once rows were delivered
 * leaves the storage to the host, as a LineCallback that stops the load
 * does.
 *
 * fltLoad returns 1 once every row was delivered, or StatusBadBitsPerPixel,
 * StatusNoFileName, StatusOpenFailed, StatusNotPcxPage (not PCX, a header
 * cut short, a window without pixels, or a page beyond the reach of the
 * kernel's signed seek), StatusSeekFailed (a seek to the page, or to its
 * palette and back, missed; a file whose end the kernel cannot tell has its
 * last page's palette beyond the seek's reach), StatusReadFailed,
 * StatusNoMemory, or LineCallback's result when it stopped the load. */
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

/* fltSave's request. The host sets:
 *
 *   FileName      the file to write
 *   Bitmap        the source image: Height (the rows GetLine is asked
 *                 for, which should be the prepared bitmap's Height),
 *                 BitsPerPixel (24 with a save at 24 bits sets
 *                 SaveRgbSource in Flags) and ViewPerspective (2 for rows
 *                 asked bottom up); nothing else of it is read, and it is
 *                 passed to the callbacks as it is
 *   BitsPerPixel  the depth to save at: 1, 4, 8 or 24, else the save is
 *                 refused with StatusBadBitsPerPixel before any callback
 *   Flags         SaveAsDcxPage to add the image as the last page of a DCX
 *                 file (created if FileExists says it is missing; a plain
 *                 PCX file becomes its page 1); without it a new PCX file
 *                 is created, replacing any file of that name
 *   ConvertParam1, ConvertParam2
 *                 passed to PrepareBitmap and GetLine as they are
 *   Page          1, or 0; above 1 it too adds a DCX page (at the end,
 *                 whatever the number)
 *   FileExists, PrepareBitmap, ReleaseBitmap, GetLine
 *                 all four required (FileExists is called only for a DCX
 *                 page)
 *
 * The order of calls: PrepareBitmap; the file is opened (for a DCX page,
 * after FileExists, and its directory rewritten with the new page) and the
 * page's header written; GetLine for every row; at 8 bits the palette
 * written after the rows; the file closed; ReleaseBitmap.
 *
 * fltSave returns 1, or StatusBadBitsPerPixel, PrepareBitmap's or GetLine's
 * result when it stopped the save, StatusNoMemory (also for a width no
 * buffer can be sized for), StatusWriteOpenFailed, StatusWriteFailed (also
 * a DCX file whose directory is full), StatusSeekFailed or
 * StatusReadFailed. A new PCX file that failed is left as far as it was
 * written. Adding a DCX page that fails leaves the old pages as they were:
 *
 *   - a failure while pages move or the directory is rewritten puts the old
 *     directory and the moved pages back (the file keeps the length it grew
 *     to), unless the kernel fails again while they are put back: the
 *     module then stops, and pages the move had taken up, in part or whole,
 *     stay there under the old directory, which no longer finds them;
 *   - a failure after the directory was rewritten (the page's header, rows
 *     or palette, or GetLine stopping the save) leaves the old pages intact
 *     and the new last slot listing the page as far as it was written.
 *
 * A host that must never list a partial page keeps a journal of the
 * directory area and the file's length, and puts them back itself (pcx
 * does). */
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

/* Entry points: exported under these plain names (see the calling
 * convention above). */
FLTEXPORT int32_t FLTAPI fltInfo(InfoRequest* request);
FLTEXPORT int32_t FLTAPI fltLoad(LoadRequest* request);
FLTEXPORT int32_t FLTAPI fltSave(SaveRequest* request);
/* The module's load notification, DllMain, does nothing and returns 1. It is
 * declared for the module's own build only (which defines
 * PCXFILTER_BUILDING_MODULE): a host's own DLL that includes this header,
 * its kernel say, defines a DllMain of its own. A host finds the module's by
 * ordinal or name, as any entry point. */
#if defined(PCXFILTER_BUILDING_MODULE)
#if defined(_WIN32)
FLTEXPORT int32_t __stdcall DllMain(void* module, uint32_t reason, void* reserved);
#else
FLTEXPORT int32_t DllMain(void* module, uint32_t reason, void* reserved);
#endif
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
