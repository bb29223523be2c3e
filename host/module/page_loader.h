// Reading one page through the module: the checks that come first, and the
// streaming load that hands every row to a writer as it is decoded.
#ifndef PCX_HOST_MODULE_PAGE_LOADER_H
#define PCX_HOST_MODULE_PAGE_LOADER_H

#include <filesystem>
#include <string>

#include "filter/filter.h"
#include "host/images/page_image.h"
#include "host/module/container.h"
#include "host/module/damaged_pages.h"
#include "host/module/filter_module.h"

struct PageFacts {
    int32_t Page = 0;
    int32_t PageCount = 0;
    PageLocation Span{};
    PcxHeader Header{};
    PageData Data{};            // the rows its own bytes hold, and whether its palette is there
    FileInfo Info{};            // as the module reported it
    int32_t DeliveredDepth = 0; // 1, 4, 8 or 24: the layout of the rows on load
};

// "FILE: page N: "
std::string PagePrefix(const std::filesystem::path& file, int32_t page);

// Checks that `page` (from 1) of a PCX or DCX file exists and that its own
// bytes hold a whole image (or, with DamagedPages::Keep, that its header
// describes one), then asks the module about it through the file's open
// handle. Throws ToolError(BadInput) with the reason otherwise.
PageFacts InspectPage(const FilterModule& module, const Container& file, int32_t page,
                      DamagedPages damaged = DamagedPages::Refuse);

// Loads the page and streams it into `sink`; only one row is held at a time.
// Rows past those the page's own bytes hold are colour 0, whatever the
// module decodes from the bytes that follow the page. Warns of a short page
// and of a missing palette.
void LoadPage(const FilterModule& module, const std::filesystem::path& file, const PageFacts& facts,
              RowSink& sink);

#endif
