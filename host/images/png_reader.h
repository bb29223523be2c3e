// A PNG file as the source of a save, read through libpng row by row.
#ifndef PCX_HOST_IMAGES_PNG_READER_H
#define PCX_HOST_IMAGES_PNG_READER_H

#include <filesystem>
#include <memory>

#include "host/images/image_source.h"

std::unique_ptr<ImageSource> OpenPngSource(const std::filesystem::path& path);

#endif
