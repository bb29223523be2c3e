// A PBM, PGM, PPM or PAM file as the source of a save.
#ifndef PCX_HOST_IMAGES_PNM_READER_H
#define PCX_HOST_IMAGES_PNM_READER_H

#include <filesystem>
#include <memory>

#include "host/images/image_source.h"

std::unique_ptr<ImageSource> OpenPnmSource(const std::filesystem::path& path);

#endif
