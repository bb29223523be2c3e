#include "host/images/tiff_library.h"

#include "host/images/runtime_library.h"

namespace {

struct LoadedTiff {
    RuntimeLibrary library{PCX_TIFF_SONAME};
    TiffFunctions functions{};

    LoadedTiff() {
#define PCX_TIFF_RESOLVE(name) library.Resolve(functions.name, "TIFF" #name);
        PCX_TIFF_FUNCTIONS(PCX_TIFF_RESOLVE)
#undef PCX_TIFF_RESOLVE
    }
};

} // namespace

const TiffFunctions& Tiff(ExitCode failure) {
    // Batches open files on several threads; a static's first use is safe.
    static const LoadedTiff loaded;
    if (!loaded.library.Error().empty()) {
        throw ToolError(failure, "TIFF support needs " PCX_TIFF_SONAME ": " + loaded.library.Error());
    }
    return loaded.functions;
}
