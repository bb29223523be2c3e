// Images for fltSave: rows at the depth saved with their palette, and the
// picture that a correct reader must see in the file written from them.
#ifndef PCXFILTER_TESTS_INTEROP_SAVED_IMAGES_H
#define PCXFILTER_TESTS_INTEROP_SAVED_IMAGES_H

#include <cstdint>

#include "picture.h"
#include "save_host.h"

namespace interop {

// The two colours of a 1-bit image.
enum class TwoColours { BlackWhite, WhiteBlack, Coloured };

// Rows of noisy runs at `depth` (1, 4, 8 or 24) with a palette of distinct
// colours; padding bits and bytes past the pixels are noise too, since a
// writer must not let them show.
save_host::SourceImage SavedImage(int32_t depth, int32_t width, int32_t height, uint32_t seed,
                                  TwoColours pair = TwoColours::BlackWhite, int32_t viewPerspective = 0);

// The page as it must read back: rows in the order fltSave requests them.
Picture PictureOf(const save_host::SourceImage& image);

} // namespace interop

#endif
