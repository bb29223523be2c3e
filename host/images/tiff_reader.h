// A TIFF page as the source of a save, read through libtiff strip by strip
// (or by rows of tiles). Palettes are expanded to RGB and samples scaled to
// 8 bits; the colour analysis finds the palette again.
#ifndef PCX_HOST_IMAGES_TIFF_READER_H
#define PCX_HOST_IMAGES_TIFF_READER_H

#include <filesystem>
#include <memory>

#include "host/images/image_source.h"
#include "host/module/damaged_pages.h"

// `page` counts from 1. Throws ToolError(BadInput) for a page that is
// missing or not taken, saying why. A damaged page (tags or image data that
// libtiff reports lost) is refused too, or with DamagedPages::Keep read as
// libtiff reads it, with a warning.
std::unique_ptr<ImageSource> OpenTiffSource(const std::filesystem::path& path, int32_t page,
                                            DamagedPages damaged = DamagedPages::Refuse);

#endif
