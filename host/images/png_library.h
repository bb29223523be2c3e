// libpng's functions as the tool calls them: through a table filled the
// first time a PNG is read or written, so that pcx does not load libpng (and
// zlib behind it) otherwise.
#ifndef PCX_HOST_IMAGES_PNG_LIBRARY_H
#define PCX_HOST_IMAGES_PNG_LIBRARY_H

#include <png.h>

#include <csetjmp>

#include "host/tool_error.h"

// Each function the tool uses, named without its "png_" prefix.
#define PCX_PNG_FUNCTIONS(X)                                                                                           \
    X(create_info_struct)                                                                                              \
    X(create_read_struct)                                                                                              \
    X(create_write_struct)                                                                                             \
    X(destroy_read_struct)                                                                                             \
    X(destroy_write_struct)                                                                                            \
    X(error)                                                                                                           \
    X(get_IHDR)                                                                                                        \
    X(get_channels)                                                                                                    \
    X(get_error_ptr)                                                                                                   \
    X(get_io_ptr)                                                                                                      \
    X(get_pHYs)                                                                                                        \
    X(get_rowbytes)                                                                                                    \
    X(get_valid)                                                                                                       \
    X(init_io)                                                                                                         \
    X(longjmp)                                                                                                         \
    X(read_image)                                                                                                      \
    X(read_info)                                                                                                       \
    X(read_row)                                                                                                        \
    X(read_update_info)                                                                                                \
    X(set_IHDR)                                                                                                        \
    X(set_PLTE)                                                                                                        \
    X(set_compression_level)                                                                                           \
    X(set_compression_strategy)                                                                                        \
    X(set_expand)                                                                                                      \
    X(set_filter)                                                                                                      \
    X(set_interlace_handling)                                                                                          \
    X(set_longjmp_fn)                                                                                                  \
    X(set_pHYs)                                                                                                        \
    X(set_scale_16)                                                                                                    \
    X(set_user_limits)                                                                                                 \
    X(set_write_fn)                                                                                                    \
    X(write_end)                                                                                                       \
    X(write_info)                                                                                                      \
    X(write_row)

// Gives the tool typed pointers to the libpng functions it calls, so that a program using them
// need not load the library at start. One name list drives both ends: here it declares the
// members, and the resolver in png_library.cpp walks it again to fill each member from the symbol
// with the "png_" prefix. Callers go through Png(), which hands out the table, and call its
// members like ordinary functions. Code that can be left by an error first passes the result of
// PngJumpBuffer() to setjmp, then makes its libpng calls.
struct PngFunctions {
// Takes each pointer's type from the declaration in png.h, so a call with the wrong arguments
// fails to compile although the symbol is looked up at run time. For read_row this gives
// decltype(&::png_read_row) read_row. The operand of decltype is not evaluated, so naming the
// function here does not make the linker need libpng.
#define PCX_PNG_MEMBER(name) decltype(&::png_##name) name;
    // To call another libpng function, add its name to the list and nothing here: a name left out
    // has no member, so its use fails to compile instead of meeting an empty pointer.
    PCX_PNG_FUNCTIONS(PCX_PNG_MEMBER)
#undef PCX_PNG_MEMBER
};

// Loads libpng once for the whole process; throws ToolError(`failure`)
// naming the library when it cannot be loaded.
const PngFunctions& Png(ExitCode failure = ExitCode::Internal);

// What png_jmpbuf() gives, through the table: the buffer that libpng's
// longjmp returns to after an error. Pass it straight to setjmp.
inline std::jmp_buf& PngJumpBuffer(png_structp png) {
    // libpng stores the function and returns the address of the jump buffer kept for this
    // png_structp; the size lets it check that both sides agree on jmp_buf. The result has to stay
    // a reference, because setjmp must fill libpng's own buffer and not a copy. The buffer is only
    // good while the function that called setjmp is still running, which is why each guarded
    // function in the reader and the writer sets it again before its first libpng call.
    return *Png().set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf));
}

#endif
