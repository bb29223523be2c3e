#include "host/images/png_library.h"

#include "host/images/runtime_library.h"

const PngFunctions& Png(ExitCode failure) {
    // Batches read and write files on several threads; a static's first use
    // is safe.
    static const FunctionTable<PngFunctions> table(PCX_PNG_SONAME, [](RuntimeLibrary& library, PngFunctions& png) {
#define PCX_PNG_RESOLVE(name) library.Resolve(png.name, "png_" #name);
        PCX_PNG_FUNCTIONS(PCX_PNG_RESOLVE)
#undef PCX_PNG_RESOLVE
    });
    return table.Get(failure, "PNG");
}
