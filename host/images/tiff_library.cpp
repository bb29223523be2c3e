#include "host/images/tiff_library.h"

#include "host/images/runtime_library.h"

const TiffFunctions& Tiff(ExitCode failure) {
    // Batches open files on several threads; a static's first use is safe.
    static const FunctionTable<TiffFunctions> table(PCX_TIFF_SONAME, [](RuntimeLibrary& library, TiffFunctions& tiff) {
#define PCX_TIFF_RESOLVE(name) library.Resolve(tiff.name, "TIFF" #name);
        PCX_TIFF_FUNCTIONS(PCX_TIFF_RESOLVE)
#undef PCX_TIFF_RESOLVE
    });
    return table.Get(failure, "TIFF");
}
