// Adding pages to a DCX file so that no crash, kill, full disk or second run
// loses or half-writes one.
//
// The run holds the file's exclusive lock from the first read to the commit.
// It first rolls back what an interrupted run left (the journal) and refuses
// a file whose last page is cut short, then plans the whole run with the
// module's insertion plan. When no page makes the module move data, the
// file is extended in place under the journal, and a failure of any page
// rolls back all of them; otherwise, and for a file that does not exist yet,
// every page goes into a hidden copy that replaces the file when complete.
#ifndef PCX_HOST_MODULE_DCX_APPEND_H
#define PCX_HOST_MODULE_DCX_APPEND_H

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "host/files/file_lock.h"
#include "host/images/colour_plan.h"
#include "host/images/image_source.h"
#include "host/module/filter_module.h"

// An image read and checked, with the plan to save it by.
struct PageToAppend {
    ImageSource* Source;
    SavePlan Plan;
};

struct AppendOptions {
    LockWait Wait = LockWait::Wait;
    // Told about what earlier runs left, and that this one waits for another.
    std::function<void(const std::string&)> Notify;
};

// The file that a run extending `named` works on: the file a link names, so
// that a copy replaces it and not the link. Throws ToolError(BadOutput) for
// a link to nothing and a folder.
std::filesystem::path FileToExtend(const std::filesystem::path& named);

class Container;

// Why no page may be added after the last page of `file`, whose bytes end
// before the page does, as an append that did not finish leaves it; empty
// when pages may be added.
std::string CutLastPage(const Container& file);
// What the user can do about such a file: give its journal one name again,
// when another name keeps it from being applied; else repair it through its
// other name, or keep its whole pages.
std::string WayPastCutPage(const Container& file);

// Adds the pages, in order, as the new last pages of `dcx`, creating it when
// missing: all of them, or none. A file already there must be a PCX or DCX
// file. Throws ToolError.
void AppendPages(const FilterModule& module, std::span<const PageToAppend> pages, const std::filesystem::path& dcx,
                 const AppendOptions& options);

// One page, for convert.
void AppendDcxPage(const FilterModule& module, ImageSource& source, const SavePlan& plan,
                   const std::filesystem::path& dcx, const std::function<void(const std::string&)>& notify);

#endif
