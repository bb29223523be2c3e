// libpng reports an error by calling back and then leaving by longjmp; the
// callbacks here keep its message for the tool's own report.
#ifndef PCX_HOST_IMAGES_PNG_MESSAGES_H
#define PCX_HOST_IMAGES_PNG_MESSAGES_H

#include "host/images/png_library.h"

struct PngMessage {
    char Text[200] = "";
};

// For png_create_*_struct, with a PngMessage as the error pointer.
void OnPngError(png_structp png, png_const_charp message);
void OnPngWarning(png_structp png, png_const_charp message);

#endif
