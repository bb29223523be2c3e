// Saving an image through the module: as a new PCX file, or as the new last
// page of a DCX file.
#ifndef PCX_HOST_MODULE_PAGE_SAVER_H
#define PCX_HOST_MODULE_PAGE_SAVER_H

#include <filesystem>
#include <functional>
#include <string>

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

// A new DCX file of many pages, saved one after another into a hidden file
// that takes the output's name on Commit; nothing appears otherwise.
class NewDcxFile {
public:
    NewDcxFile(const std::filesystem::path& output, Existing existing);
    // Throws ToolError(BadOutput) naming the page.
    void Add(const FilterModule& module, ImageSource& source, const SavePlan& plan);
    void Commit() { out_.Commit(); }

private:
    OutputFile out_;
    std::string name_;
    int32_t pages_ = 0;
};

// One fltSave that adds the image as the last page of the DCX file that the
// module reaches by `fileName`. `beforeRows` runs when the module asks for
// the first row: it has written the new directory by then, and the page's
// header, which the kernel holds back with every write at the end of a file
// (so no byte of the page has reached the file yet). Returns the module's
// status; throws the source's own error, or that of `beforeRows`.
int32_t SaveDcxPage(const FilterModule& module, ImageSource& source, const SavePlan& plan, const std::string& fileName,
                    const std::function<void()>& beforeRows);

// Throws ToolError(BadOutput): "OUTPUT: page N: <what the status means><more>".
[[noreturn]] void FailSave(const std::filesystem::path& output, int32_t page, int32_t status,
                           const std::string& more = "");

#endif
