// PBM, PGM, PPM and PAM output.
#ifndef PCX_HOST_IMAGES_PNM_WRITER_H
#define PCX_HOST_IMAGES_PNM_WRITER_H

#include <filesystem>
#include <memory>

#include "host/files/output_file.h"
#include "host/images/output_format.h"
#include "host/images/page_image.h"

// `format` is any but ImageFormat::Png; see MakeImageWriter.
std::unique_ptr<RowSink> MakePnmWriter(ImageFormat format, const std::filesystem::path& target, Existing existing,
                                        bool pickExtension);

#endif
