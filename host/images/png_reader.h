// A PNG file as the source of a save, read through libpng row by row.
#ifndef PCX_HOST_IMAGES_PNG_READER_H
#define PCX_HOST_IMAGES_PNG_READER_H

#include <filesystem>
#include <memory>
#include <string>

#include "host/contract.h"
#include "host/images/image_source.h"

// A file whose pHYs or tRNS chunk libpng drops as damaged, or whose image
// data it finds corrupt after the last row, is refused (ToolError(BadInput)),
// or with DamagedPages::Keep read as libpng reads it, with a warning to
// `warn`.
std::unique_ptr<ImageSource> OpenPngSource(const std::filesystem::path& path,
                                           DamagedPages damaged, WarningSink warn);

// For info: the file read as OpenPngSource reads it, but what it would be
// refused for as damaged goes to `damage` ("" when sound) once its rows are
// read, instead of being refused or warned of.
std::unique_ptr<ImageSource> OpenPngSourceNoting(const std::filesystem::path& path, std::string& damage);

#endif
