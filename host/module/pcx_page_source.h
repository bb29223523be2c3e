// A page of a PCX or DCX file as the source of a save.
#ifndef PCX_HOST_MODULE_PCX_PAGE_SOURCE_H
#define PCX_HOST_MODULE_PCX_PAGE_SOURCE_H

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/images/image_source.h"
#include "host/module/filter_module.h"

std::unique_ptr<ImageSource> OpenPcxPageSource(const std::filesystem::path& path, const FilterModule& module,
                                               int32_t page);

#endif
