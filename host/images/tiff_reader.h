// A TIFF page as the source of a save, read through libtiff strip by strip
// (or by rows of tiles). Palettes are expanded to RGB and samples scaled to
// 8 bits; the colour analysis finds the palette again.
#ifndef PCX_HOST_IMAGES_TIFF_READER_H
#define PCX_HOST_IMAGES_TIFF_READER_H

#include <filesystem>
#include <memory>

#include "host/images/image_source.h"

// `page` counts from 1. Throws ToolError(BadInput) for a page that is
// missing or not taken, saying why.
std::unique_ptr<ImageSource> OpenTiffSource(const std::filesystem::path& path, int32_t page);

#endif
