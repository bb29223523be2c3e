// A TIFF page as the source of a save, read through libtiff strip by strip
// (or by rows of tiles). Palettes are expanded to RGB and samples scaled to
// 8 bits; the colour analysis finds the palette again.
#ifndef PCX_HOST_IMAGES_TIFF_READER_H
#define PCX_HOST_IMAGES_TIFF_READER_H

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/contract.h"
#include "host/images/image_source.h"

// A TIFF file whose pages are read through one libtiff handle: the file is
// opened, and its chain of pages walked, once however many pages are read.
class TiffFile;

// Throws ToolError(BadInput) when the file cannot be read as TIFF, also for
// a chain of pages that breaks off.
std::shared_ptr<TiffFile> OpenTiffFile(const std::filesystem::path& path);

int32_t TiffPageCount(const TiffFile& file);

// `page` counts from 1; the source shares the file's handle. Throws
// ToolError(BadInput) for a page that is missing or not taken, saying why.
// A damaged page (tags or image data that libtiff reports lost) is refused
// too, or with DamagedPages::Keep read as libtiff reads it, with a warning
// to `warn`.
std::unique_ptr<ImageSource> OpenTiffSource(std::shared_ptr<TiffFile> file, int32_t page,
                                            DamagedPages damaged, WarningSink warn);

#endif
