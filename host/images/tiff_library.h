// libtiff's functions as the tool calls them: through a table filled the
// first time a TIFF is opened, so that pcx does not load libtiff otherwise.
#ifndef PCX_HOST_IMAGES_TIFF_LIBRARY_H
#define PCX_HOST_IMAGES_TIFF_LIBRARY_H

#include <tiffio.h>

#include "host/tool_error.h"

// Each function the tool uses, named without its "TIFF" prefix.
#define PCX_TIFF_FUNCTIONS(X)                                                                                          \
    X(Close)                                                                                                           \
    X(ComputeStrip)                                                                                                    \
    X(ComputeTile)                                                                                                     \
    X(CurrentDirOffset)                                                                                                \
    X(Fileno)                                                                                                          \
    X(GetField)                                                                                                        \
    X(GetFieldDefaulted)                                                                                               \
    X(IsBigEndian)                                                                                                     \
    X(IsBigTIFF)                                                                                                       \
    X(IsTiled)                                                                                                         \
    X(NumberOfDirectories)                                                                                             \
    X(OpenExt)                                                                                                         \
    X(OpenOptionsAlloc)                                                                                                \
    X(OpenOptionsFree)                                                                                                 \
    X(OpenOptionsSetErrorHandlerExtR)                                                                                  \
    X(OpenOptionsSetMaxSingleMemAlloc)                                                                                 \
    X(OpenOptionsSetWarningHandlerExtR)                                                                                \
    X(ReadDirectory)                                                                                                   \
    X(ReadEncodedStrip)                                                                                                \
    X(ReadEncodedTile)                                                                                                 \
    X(ScanlineSize64)                                                                                                  \
    X(SetDirectory)                                                                                                    \
    X(SetField)                                                                                                        \
    X(TileRowSize64)                                                                                                   \
    X(TileSize64)                                                                                                      \
    X(WriteDirectory)                                                                                                  \
    X(WriteScanline)

// One function pointer for each name in PCX_TIFF_FUNCTIONS. Tiff() fills the table by expanding
// the same list, so a member and the symbol it is resolved from cannot drift apart, and a new
// libtiff call needs only a new X(...) entry there. The pointers have no initialisers: use the
// table that Tiff() returns, not one made on the spot.
struct TiffFunctions {
// The type comes from the declaration in tiffio.h, so X(IsTiled) becomes `decltype(&::TIFFIsTiled)
// IsTiled;` and calls through the table are checked against the header's signature. The operand of
// decltype is not evaluated, so naming the function here does not make the program link against
// libtiff. A name the header does not declare stops the build. The semicolon belongs to the macro
// because the list puts nothing between its entries.
#define PCX_TIFF_MEMBER(name) decltype(&::TIFF##name) name;
    // Members drop the prefix and the resolving macro puts it back: ReadEncodedStrip is looked up
    // as "TIFFReadEncodedStrip". GetField, GetFieldDefaulted and SetField stay variadic, so the
    // compiler cannot check what follows the tag; a caller must pass exactly the types libtiff
    // expects for it, such as a uint32_t* for TIFFTAG_TILEWIDTH.
    PCX_TIFF_FUNCTIONS(PCX_TIFF_MEMBER)
#undef PCX_TIFF_MEMBER
};

// Loads libtiff once for the whole process; throws ToolError(`failure`)
// naming the library when it cannot be loaded.
const TiffFunctions& Tiff(ExitCode failure = ExitCode::Internal);

#endif
