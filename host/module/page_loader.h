// Reading one page through the module: the checks that come first, and the
// streaming load that hands every row to a writer as it is decoded.
#ifndef PCX_HOST_MODULE_PAGE_LOADER_H
#define PCX_HOST_MODULE_PAGE_LOADER_H

#include <filesystem>
#include <functional>
#include <string>

#include "filter/filter.h"
#include "host/contract.h"
#include "host/images/page_image.h"
#include "host/module/container.h"
#include "host/module/filter_module.h"

struct PageFacts {
    int32_t Page = 0;
    int32_t PageCount = 0;
    PageLocation Span{};
    PcxHeader Header{};
    PageData Data{};            // the rows its own bytes hold, and whether its palette is there
    FileInfo Info{};            // as the module reported it
    int32_t DeliveredDepth = 0; // 1, 4, 8 or 24: the layout of the rows on load
    DamagedPages Damaged = DamagedPages::Refuse;
};

// Checks that `page` (from 1) of a PCX or DCX file exists and that its own
// bytes hold a whole image (or, with DamagedPages::Keep, that its header
// describes one), then asks the module about it through the file's open
// handle. Throws ToolError(BadInput) with the reason otherwise.
// RowCounting::BesideLoad leaves the count of a large page's rows to
// LoadPage, which then refuses a short page as this would have: only for a
// load whose sink can take back what it was given before the refusal. A
// 256-colour page is counted here whatever `counting` says: where its rows
// end decides its palette, which its first row needs.
PageFacts InspectPage(const FilterModule& module, const Container& file, int32_t page,
                      DamagedPages damaged = DamagedPages::Refuse, RowCounting counting = RowCounting::First);

// Loads the page of `file` that `facts` describes and streams it into the
// sink that `openSink` makes; only one row is held at a time. Rows past
// those the page's own bytes hold are colour 0, whatever the module decodes
// from the bytes that follow the page. Warns of a short page and of a
// missing palette or one cut short, and then shows the page in greys, as
// JudgeTrailingPalette says, whatever the module read; warnings go to `warn`. A page whose rows are left to the load is counted on a
// thread beside it, each row handed on only once the count has proven it
// whole; a failure anywhere, the sink's opening included, gives way to the
// refusal of a short page, as when the count came first.
void LoadPage(const FilterModule& module, const Container& file, const PageFacts& facts,
              const std::function<RowSink&()>& openSink, const WarningSink& warn);
inline void LoadPage(const FilterModule& module, const Container& file, const PageFacts& facts, RowSink& sink,
                     const WarningSink& warn) {
    LoadPage(module, file, facts, [&]() -> RowSink& { return sink; }, warn);
}

#endif
