// A page of a PCX or DCX file as the source of a save.
#ifndef PCX_HOST_MODULE_PCX_PAGE_SOURCE_H
#define PCX_HOST_MODULE_PCX_PAGE_SOURCE_H

#include <cstdint>
#include <memory>

#include "host/images/image_source.h"
#include "host/module/container.h"
#include "host/module/filter_module.h"
#include "host/module/damaged_pages.h"

// Loads `page` of the file, whose probe and information query share `file`'s
// handle.
std::unique_ptr<ImageSource> OpenPcxPageSource(const Container& file, const FilterModule& module, int32_t page,
                                               DamagedPages damaged);

#endif
