// libpng reports an error by calling back and then leaving by longjmp; the
// callbacks here keep its message for the tool's own report, and of its
// warnings the first that means data of the image was lost.
#ifndef PCX_HOST_IMAGES_PNG_MESSAGES_H
#define PCX_HOST_IMAGES_PNG_MESSAGES_H

#include <string>

#include "host/images/png_library.h"

struct PngMessage {
    char Text[200] = "";
    // libpng's first warning that something the tool reads was lost; ""
    // when none. Kept as libpng says it, e.g. "pHYs: CRC error".
    char Damage[200] = "";
};

// For png_create_*_struct, with a PngMessage as the error pointer.
void OnPngError(png_structp png, png_const_charp message);
void OnPngWarning(png_structp png, png_const_charp message);

// Whether a warning of libpng's, as it reads a file, means that something
// the tool takes from it was lost: the resolution (pHYs), the transparency
// (tRNS) or the image data. Warnings of the chunks the tool does not use
// (text, colour profiles, gamma, significant bits, unknown chunks) do not.
bool PngWarningMeansDamage(const char* warning);

// What a damage warning says of the file, for a message: "its pHYs chunk is
// damaged (libpng: pHYs: CRC error)", "its image data is damaged (...)".
std::string PngDamageWords(const char* warning);

#endif
