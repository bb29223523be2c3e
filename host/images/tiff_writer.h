// Many-page TIFF output through libtiff: black-and-white 1-bit pages in
// CCITT Group 4, every other page Deflate-compressed, palettes kept as TIFF
// palettes, 24-bit pages as RGB, each page's resolution in dots per inch.
#ifndef PCX_HOST_IMAGES_TIFF_WRITER_H
#define PCX_HOST_IMAGES_TIFF_WRITER_H

#include <filesystem>
#include <memory>

#include "host/files/output_file.h"
#include "host/images/document_writer.h"

std::unique_ptr<DocumentWriter> MakeTiffWriter(const std::filesystem::path& target, Existing existing);

#endif
