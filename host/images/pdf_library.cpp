#include "host/images/pdf_library.h"

#include "host/images/runtime_library.h"

namespace {

struct LoadedHaru {
    RuntimeLibrary library{PCX_HPDF_SONAME};
    HaruFunctions functions{};

    LoadedHaru() {
#define PCX_HPDF_RESOLVE(name) library.Resolve(functions.name, "HPDF_" #name);
        PCX_HPDF_FUNCTIONS(PCX_HPDF_RESOLVE)
#undef PCX_HPDF_RESOLVE
    }
};

} // namespace

const HaruFunctions& Haru(ExitCode failure) {
    // Batches write files on several threads; a static's first use is safe.
    static const LoadedHaru loaded;
    if (!loaded.library.Error().empty()) {
        throw ToolError(failure, "PDF support needs " PCX_HPDF_SONAME ": " + loaded.library.Error());
    }
    return loaded.functions;
}
