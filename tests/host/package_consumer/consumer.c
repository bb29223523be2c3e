/* A host built against the installed package, written from its headers
 * alone: it loads the module, and with a PCX or DCX file given it loads
 * every page, saves each as a new PCX file and loads that back, comparing
 * the rows. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "filter/filter.h"
#include "kernel/quarvexk.h"

/* Resolves the module's entry points into file-wide function pointers, then passes each page
   through LoadPage, SavePage, a second LoadPage and SameImage. Callbacks get their state through
   the requests: KeepRow finds its row counter in the load's context, and the save's callbacks find
   the static SaveSource in ConvertParam1. main must fill the pointers before a page is touched,
   because the helpers call them unchecked. A page's bitmap belongs to RoundTrips once LoadPage
   returns 1, and goes back through ReleasePage. */
typedef int32_t(FLTAPI* InfoFn)(InfoRequest*);
typedef int32_t(FLTAPI* LoadFn)(LoadRequest*);
typedef int32_t(FLTAPI* SaveFn)(SaveRequest*);

static InfoFn info;
static LoadFn load;
static SaveFn save;

/* Rows from LineCallback into the kernel's storage of the bitmap. */
static int32_t FLTAPI KeepRow(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t flags,
                              int32_t row, int32_t rowCount, uintptr_t userData) {
    int32_t* rows = (int32_t*)context;
    (void)flags;
    (void)userData;
    /* The counter doubles as the number of the row due next, so a skipped, repeated or
       out-of-order row ends in -1000, as does a batch of several rows. */
    if (rowCount != 1 || row != *rows) return -1000;
    memcpy(HostBitmapBits(bitmap) + (size_t)row * (size_t)bitmap->BytesPerLine, line, (size_t)bitmap->BytesPerLine);
    ++*rows;
    return StatusSuccess;
}

/* Loads `page` into a zeroed bitmap whose storage the kernel allocates. */
static int LoadPage(const char* name, int32_t page, BitmapDesc* bitmap) {
    FileInfo facts;
    InfoRequest query;
    LoadRequest request;
    int32_t rows = 0;
    int32_t file = HostOpenFile(name, HostOpenForLoad, HostModeRead);
    if (file < 0) return 0;
    memset(&facts, 0, sizeof facts);
    memset(&query, 0, sizeof query);
    query.File = file;
    query.Info = &facts;
    query.Page = page;
    const int32_t known = info(&query);
    HostCloseFile(file);
    /* An answer about another page number counts as no such page; this is one of the ways
       RoundTrips' loop comes to its end. */
    if (known != 1 || facts.Page != page) return 0;

    memset(bitmap, 0, sizeof *bitmap);
    memset(&request, 0, sizeof request);
    request.FileName = name;
    request.Bitmap = bitmap;
    request.LineCallback = KeepRow;
    request.Page = page;
    request.ReadBufferSize = 64 * 1024;
    request.CallbackContext = (uintptr_t)&rows;
    /* This first call has to fail, since BitsPerPixel is still 0. The same request is used again
       below, which works only if no row was delivered here: with the counter past 0, KeepRow would
       refuse row 0. */
    if (load(&request) != StatusBadBitsPerPixel) {
        fprintf(stderr, "%s: page %d: a zeroed bitmap was not refused\n", name, page);
        return 0;
    }
    /* Depths 1, 4 and 8 are kept and any other is loaded as 24: a page reported with 32 bits is
       asked for with 24. */
    bitmap->BitsPerPixel = facts.BitsPerPixel == 1 || facts.BitsPerPixel == 4 || facts.BitsPerPixel == 8 ? facts.BitsPerPixel : 24;
    const int32_t status = load(&request);
    /* A success status alone is not enough: KeepRow must have counted as many rows as the info
       call promised, and the bitmap must have that height too. */
    if (status != StatusSuccess || rows != facts.Height || bitmap->Height != facts.Height) {
        fprintf(stderr, "%s: page %d: load %d, %d of %d rows\n", name, page, status, rows, facts.Height);
        return 0;
    }
    return 1;
}

/* The palette is freed on its own through the handle in the bitmap, where 0 means there is none. */
static void ReleasePage(BitmapDesc* bitmap) {
    if (bitmap->Palette != 0) HostFreePalette(bitmap->Palette);
    HostFreeBitmap(bitmap);
}

/* The save's source: the loaded bitmap, its rows and its palette. */
typedef struct SaveSource {
    BitmapDesc* Loaded;
    BitmapDesc Prepared;
    PaletteBlock Palette;
    /* Holds 131072 bytes; Prepare refuses a longer row, so GetRow's copy fits. */
    uint8_t Line[4 * 32768];
} SaveSource;

/* Static, which keeps the large line buffer off the stack. SavePage clears it at the start, so one
   save at a time may use it. */
static SaveSource source;

static int32_t FLTAPI Prepare(BitmapDesc* bitmap, BitmapDesc** prepared, int32_t bitsPerPixel, uint32_t* flags,
                              uint8_t** lineBuffer, int32_t rowCount, uintptr_t convertParam1,
                              uintptr_t convertParam2, PaletteBlock** palette) {
    SaveSource* from = (SaveSource*)convertParam1;
    (void)bitmap;
    (void)flags;
    (void)convertParam2;
    /* No conversion is offered: the depth asked for must be that of the loaded bitmap, which
       SavePage puts in the request. */
    if (rowCount != 1 || bitsPerPixel != from->Loaded->BitsPerPixel) return -1000;
    if ((size_t)from->Loaded->BytesPerLine > sizeof from->Line) return -1000;
    /* A copy of the descriptor only: the rows and the palette handle still belong to the loaded
       bitmap, which must outlive the save. */
    from->Prepared = *from->Loaded;
    if (from->Loaded->Palette != 0) {
        int32_t count = 0;
        const PaletteEntry* entries = HostPaletteEntries(from->Loaded->Palette, &count);
        /* Entries beyond `count` stay zero from SavePage's memset. */
        memcpy(from->Palette.Entries, entries, sizeof(PaletteEntry) * (size_t)count);
    }
    *prepared = &from->Prepared;
    *lineBuffer = from->Line;
    *palette = &from->Palette;
    return StatusSuccess;
}

static int32_t FLTAPI GetRow(BitmapDesc* bitmap, BitmapDesc* prepared, uint8_t* lineBuffer, int32_t row,
                             int32_t rowCount, uint32_t flags, uintptr_t convertParam1, uintptr_t convertParam2,
                             PaletteBlock* palette) {
    const SaveSource* from = (const SaveSource*)convertParam1;
    (void)bitmap;
    (void)flags;
    (void)convertParam2;
    (void)palette;
    if (rowCount != 1 || row < 0 || row >= prepared->Height) return -1000;
    /* The rows come from the loaded bitmap and the stride from the prepared one; the two agree
       because Prepare copied the descriptor. */
    memcpy(lineBuffer, HostBitmapBits(from->Loaded) + (size_t)row * (size_t)prepared->BytesPerLine,
           (size_t)prepared->BytesPerLine);
    return StatusSuccess;
}

/* Frees nothing, because the prepared bitmap, line and palette all lie inside the static source;
   only the caller's pointers are cleared. */
static int32_t FLTAPI Release(BitmapDesc* bitmap, BitmapDesc** prepared, uint32_t* flags, uint8_t** lineBuffer,
                              PaletteBlock** palette) {
    (void)bitmap;
    (void)flags;
    *prepared = NULL;
    *lineBuffer = NULL;
    *palette = NULL;
    return StatusSuccess;
}

/* Judges by opening for reading, so a file that cannot be opened counts as absent. The answer goes
   out through `exists`; the return value is 1 either way. */
static int32_t FLTAPI Exists(const char* fileName, int32_t* exists) {
    FILE* file = fopen(fileName, "rb");
    *exists = file != NULL;
    if (file != NULL) fclose(file);
    return 1;
}

static int SavePage(BitmapDesc* loaded, const char* name) {
    SaveRequest request;
    memset(&source, 0, sizeof source);
    source.Loaded = loaded;
    memset(&request, 0, sizeof request);
    request.FileName = name;
    request.Bitmap = loaded;
    request.BitsPerPixel = loaded->BitsPerPixel;
    request.ConvertParam1 = (uintptr_t)&source;
    request.Page = 1;
    request.FileExists = Exists;
    request.PrepareBitmap = Prepare;
    request.ReleaseBitmap = Release;
    request.GetLine = GetRow;
    const int32_t status = save(&request);
    if (status != StatusSuccess) fprintf(stderr, "%s: save %d\n", name, status);
    return status == StatusSuccess;
}

static int SameImage(const BitmapDesc* a, const BitmapDesc* b) {
    if (a->Width != b->Width || a->Height != b->Height || a->BitsPerPixel != b->BitsPerPixel ||
        a->BytesPerLine != b->BytesPerLine || a->ColorCount != b->ColorCount)
        return 0;
    if (a->ColorCount > 0) {
        int32_t ca = 0, cb = 0;
        const PaletteEntry* pa = HostPaletteEntries(a->Palette, &ca);
        const PaletteEntry* pb = HostPaletteEntries(b->Palette, &cb);
        /* The counts are compared first, so that memcmp's length holds for both palettes. */
        if (ca != cb || memcmp(pa, pb, sizeof(PaletteEntry) * (size_t)ca) != 0) return 0;
    }
    /* Compares whole rows, including the bytes or bits past the width. */
    return memcmp(HostBitmapBits(a), HostBitmapBits(b), (size_t)a->BytesPerLine * (size_t)a->Height) == 0;
}

/* Every page of `name` through a save and a load again. */
static int RoundTrips(const char* name, const char* folder) {
    int32_t page = 1;
    for (;; ++page) {
        BitmapDesc loaded, again;
        char saved[4096];
        if (!LoadPage(name, page, &loaded)) break;
        snprintf(saved, sizeof saved, "%s/page%d.pcx", folder, page);
        /* The order matters: the saved file is loaded only after a successful save, and `again` is
           read only after its load filled it. Page 1 is asked for because each save makes a file
           of its own. */
        const int same = SavePage(&loaded, saved) && LoadPage(saved, 1, &again) && SameImage(&loaded, &again);
        ReleasePage(&loaded);
        if (!same) {
            fprintf(stderr, "%s: page %d did not come back as it was\n", name, page);
            return 0;
        }
        ReleasePage(&again);
    }
    printf("%d pages saved and loaded back\n", page - 1);
    /* `page` stands one past the last page that came back: after three good pages it is 4, so 3 is
       printed. If the first page fails to load it is still 1, and the run counts as failed. */
    return page > 1;
}

int main(int argc, char** argv) {
    void* module = dlopen(MODULE_PATH, RTLD_NOW);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    info = (InfoFn)dlsym(module, "fltInfo");
    load = (LoadFn)dlsym(module, "fltLoad");
    save = (SaveFn)dlsym(module, "fltSave");
    if (info == NULL || load == NULL || save == NULL || dlsym(module, "DllMain") == NULL) {
        fprintf(stderr, "an entry point is missing\n");
        return 1;
    }
    /* Without both a file and a folder, finding the entry points is the whole test. The module is
       closed only after the last call through the pointers. */
    const int ok = argc < 3 || RoundTrips(argv[1], argv[2]);
    dlclose(module);
    if (!ok) return 1;
    puts("ok");
    return 0;
}
