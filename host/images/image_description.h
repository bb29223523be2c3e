// What an image file of a format other than PCX and DCX holds, page by
// page, as `pcx info` shows it. Each format that the tool reads has one
// describer in the table of image_description.cpp.
#ifndef PCX_HOST_IMAGES_IMAGE_DESCRIPTION_H
#define PCX_HOST_IMAGES_IMAGE_DESCRIPTION_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/contract.h"


struct PageDescription {
    int64_t Width = 0;
    int64_t Height = 0;
    std::string Colour;        // "bilevel", "grey", "palette", "rgb", and those with "-alpha"
    int32_t BitsPerSample = 0; // as stored
    int32_t Channels = 0;      // samples a pixel, alpha included
    int32_t MaxValue = 0;      // a PNM sample's largest value; 0 where the format has none
    std::string Compression;   // as the format names it; empty when not told
    bool Interlaced = false;
    int32_t XResolution = 0;   // dots per inch; 0 where the file gives none
    int32_t YResolution = 0;
    std::string Refusal;       // why the page cannot be converted; empty for a sound page
};

struct ImageDescription {
    std::string Format; // e.g. "PNG", "PGM"
    std::vector<PageDescription> Pages;
};

// Describes `file`, whose type has a describer (HasDescriber); throws
// ToolError(BadInput) when its header cannot be read. A page whose data is
// damaged is described with its Refusal.
ImageDescription DescribeImage(const std::filesystem::path& file, FileType type);

bool HasDescriber(FileType type);

#endif
