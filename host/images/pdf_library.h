// libharu's functions as the tool calls them: through a table filled the
// first time a PDF is written, so that pcx does not load libharu otherwise.
#ifndef PCX_HOST_IMAGES_PDF_LIBRARY_H
#define PCX_HOST_IMAGES_PDF_LIBRARY_H

#include <hpdf.h>
#include <hpdf_objects.h>

#include "host/tool_error.h"

// Each function the tool uses, named without its "HPDF_" prefix.
#define PCX_HPDF_FUNCTIONS(X)                                                                                          \
    X(AddPage)                                                                                                         \
    X(Array_Add)                                                                                                       \
    X(Array_AddName)                                                                                                   \
    X(Array_AddNumber)                                                                                                 \
    X(Array_New)                                                                                                       \
    X(Binary_New)                                                                                                      \
    X(DictStream_New)                                                                                                  \
    X(Dict_Add)                                                                                                        \
    X(Dict_AddName)                                                                                                    \
    X(Dict_AddNumber)                                                                                                  \
    X(Free)                                                                                                            \
    X(GetStreamSize)                                                                                                   \
    X(Image_LoadRaw1BitImageFromMem)                                                                                   \
    X(New)                                                                                                             \
    X(Page_DrawImage)                                                                                                  \
    X(Page_SetHeight)                                                                                                  \
    X(Page_SetWidth)                                                                                                   \
    X(ReadFromStream)                                                                                                  \
    X(ResetStream)                                                                                                     \
    X(SaveToStream)                                                                                                    \
    X(SetCompressionMode)                                                                                              \
    X(SetInfoAttr)                                                                                                     \
    X(SetInfoDateAttr)                                                                                                 \
    X(Stream_Write)

// One function pointer for each name in PCX_HPDF_FUNCTIONS. Haru() fills the table by expanding
// the same list, resolving each member from the symbol of its name with HPDF_ put back in front,
// so members and lookups cannot drift apart: a further libharu call needs one more X line in the
// list. Callers go through the table, as in Haru().AddPage(pdf_); naming HPDF_AddPage in a direct
// call would make pcx need libharu at link time.
struct HaruFunctions {
// For AddPage this gives `decltype(&::HPDF_AddPage) AddPage;`. The pointer's type comes from the
// declaration in libharu's headers, so arguments are checked as in a direct call, and a name that
// the included headers do not declare fails to compile. decltype does not evaluate its operand, so
// the address taken here leaves no reference for the linker to satisfy.
#define PCX_HPDF_MEMBER(name) decltype(&::HPDF_##name) name;
    // The macro ends each member with its own semicolon, so the list needs no separators. Members
    // have no initialisers: their values come from the Resolve calls in pdf_library.cpp.
    PCX_HPDF_FUNCTIONS(PCX_HPDF_MEMBER)
#undef PCX_HPDF_MEMBER
};

// Loads libharu once for the whole process; throws ToolError(`failure`)
// naming the library when it cannot be loaded.
const HaruFunctions& Haru(ExitCode failure = ExitCode::Internal);

#endif
