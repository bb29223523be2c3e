#include "host/images/pdf_library.h"

#include "host/images/runtime_library.h"

const HaruFunctions& Haru(ExitCode failure) {
    // Batches write files on several threads; a static's first use is safe.
    static const FunctionTable<HaruFunctions> table(PCX_HPDF_SONAME, [](RuntimeLibrary& library, HaruFunctions& haru) {
#define PCX_HPDF_RESOLVE(name) library.Resolve(haru.name, "HPDF_" #name);
        PCX_HPDF_FUNCTIONS(PCX_HPDF_RESOLVE)
#undef PCX_HPDF_RESOLVE
    });
    return table.Get(failure, "PDF");
}
