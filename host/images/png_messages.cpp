#include "host/images/png_messages.h"

#include <cstdio>
#include <cstring>

void OnPngError(png_structp png, png_const_charp message) {
    auto* kept = static_cast<PngMessage*>(Png().get_error_ptr(png));
    // libpng's reader of a FILE says this when the file ends early.
    if (std::strcmp(message, "Read Error") == 0) message = "the PNG data ends early: the file is truncated";
    std::snprintf(kept->Text, sizeof kept->Text, "%s", message);
    Png().longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, say) do not stop the conversion.
void OnPngWarning(png_structp, png_const_charp) {}
