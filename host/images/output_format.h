// Writers that take a decoded page row by row: PNG through libpng, and the
// netpbm formats, each into a new output file.
#ifndef PCX_HOST_IMAGES_OUTPUT_FORMAT_H
#define PCX_HOST_IMAGES_OUTPUT_FORMAT_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "host/images/page_image.h"

enum class ImageFormat { Png, Pbm, Pgm, Ppm, Pam, Pnm /* whichever of PBM, PGM, PPM holds the page */ };

// The format an output name asks for, by its extension; empty for none.
std::optional<ImageFormat> FormatFromExtension(const std::filesystem::path& path);

// The sink writes `target`; with ImageFormat::Pnm and `pickExtension` set it
// gives the target the extension of the format it picked (.pbm, .pgm, .ppm).
std::unique_ptr<RowSink> MakeImageWriter(ImageFormat format, const std::filesystem::path& target,
                                         bool pickExtension = false);

#endif
