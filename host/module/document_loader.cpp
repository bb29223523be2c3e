#include "host/module/document_loader.h"

#include <algorithm>
#include <vector>

#include "host/module/page_loader.h"

void LoadEveryPage(const FilterModule& module, const Container& file, DocumentWriter& writer, DamagedPages damaged,
                   const WarningSink& warn) {
    std::vector<PageFacts> pages;
    // A PCX file has one page; a DCX file that lists none is refused here.
    // Every page's rows are counted here too, not beside its load: a page
    // refused for its rows is refused before any page's warnings.
    const int32_t count = std::max(file.PageCount(), 1);
    for (int32_t page = 1; page <= count; ++page) pages.push_back(InspectPage(module, file, page, damaged));
    for (const PageFacts& facts : pages) LoadPage(module, file, facts, writer.NextPage(), warn);
    writer.Commit();
}
