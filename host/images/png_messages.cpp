#include "host/images/png_messages.h"

#include <cstdio>

void OnPngError(png_structp png, png_const_charp message) {
    auto* kept = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(kept->Text, sizeof kept->Text, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, say) do not stop the conversion.
void OnPngWarning(png_structp, png_const_charp) {}
