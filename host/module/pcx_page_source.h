// A page of a PCX or DCX file as the source of a save, and the source of
// any input the tool reads.
#ifndef PCX_HOST_MODULE_PCX_PAGE_SOURCE_H
#define PCX_HOST_MODULE_PCX_PAGE_SOURCE_H

#include <cstdint>
#include <memory>

#include "host/contract.h"
#include "host/images/image_source.h"
#include "host/module/container.h"
#include "host/module/filter_module.h"

// Loads `page` of the file, whose probe and information query share `file`'s
// handle; warnings go to `warn`.
std::unique_ptr<ImageSource> OpenPcxPageSource(const Container& file, const FilterModule& module, int32_t page,
                                               DamagedPages damaged, const WarningSink& warn);

// Opens a PNG, PNM, TIFF (that page) or PCX/DCX (that page) file as a
// source, by what its first bytes say it is; `damaged` decides on a page of
// a PCX, DCX, TIFF or PNG file that is damaged, and a kept one is warned
// of to `warn`.
std::unique_ptr<ImageSource> OpenImageSource(const Container& file, const FilterModule& module, int32_t page,
                                             DamagedPages damaged, const WarningSink& warn);

#endif
