// Saving an image through the module: as a new PCX file, or as the new last
// page of a DCX file.
#ifndef PCX_HOST_MODULE_PAGE_SAVER_H
#define PCX_HOST_MODULE_PAGE_SAVER_H

#include <filesystem>

#include "host/files/output_file.h"
#include "host/images/colour_plan.h"
#include "host/images/image_source.h"
#include "host/module/filter_module.h"

// The largest page the header's 16-bit fields describe correctly.
void CheckPageSize(const SourceInfo& info, int32_t depth, const std::filesystem::path& output);

// Writes a PCX file, or a DCX file of the one page; nothing appears under
// `output` unless it succeeds, and a file already there is kept or replaced
// as `existing` says.
void SavePcx(const FilterModule& module, ImageSource& source, const SavePlan& plan,
             const std::filesystem::path& output, Existing existing);
void SaveNewDcx(const FilterModule& module, ImageSource& source, const SavePlan& plan,
                const std::filesystem::path& output, Existing existing);

// Adds the image as the last page of `dcx`, creating it when missing. A
// file already there must be a PCX or DCX file; if the save fails, the file
// is put back as it was.
void AppendDcxPage(const FilterModule& module, ImageSource& source, const SavePlan& plan,
                   const std::filesystem::path& dcx);

#endif
