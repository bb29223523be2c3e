// PNG output through libpng: palette PNGs wherever the page has a palette,
// greys where its palette is a grey ramp.
#ifndef PCX_HOST_IMAGES_PNG_WRITER_H
#define PCX_HOST_IMAGES_PNG_WRITER_H

#include <filesystem>
#include <memory>

#include "host/files/output_file.h"
#include "host/images/page_image.h"

std::unique_ptr<RowSink> MakePngWriter(const std::filesystem::path& target, Existing existing);

#endif
