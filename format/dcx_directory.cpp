/*
 * Turns the raw directory block into page numbers and byte ranges. Offsets are copied out of the
 * slots and sorted, and PageEnd searches that copy, while the block itself keeps the slot order
 * that numbers the pages. LocateInDirectory answers for one page and ReadPageTable for the whole
 * file, both by this route; DirectoryAreaBytes then works from a filled table.
 */
#include "format/dcx_directory.h"

#include <algorithm>

int32_t DcxPageCount(const uint8_t* block) {
    // Testing n first stops the count at 1023, so the offsets fit SortedPageOffsets.
    int32_t n = 0;
    while (n < DcxMaxPages && DcxSlotValue(block, n) != 0) ++n;
    return n;
}

void SortPageOffsets(const uint8_t* block, SortedPageOffsets* sorted) {
    sorted->Count = DcxPageCount(block);
    for (int32_t k = 0; k < sorted->Count; ++k) sorted->Offsets[k] = DcxSlotValue(block, k);
    std::sort(sorted->Offsets, sorted->Offsets + sorted->Count);
}

uint32_t PageEnd(const SortedPageOffsets& sorted, uint32_t start, uint32_t fileSize) {
    // A repeated offset does not end its own page; the next higher one does.
    const uint32_t* above = std::upper_bound(sorted.Offsets, sorted.Offsets + sorted.Count, start);
    // With offsets 100, 500, 500, 900 and start 500 the end is 900, or fileSize if that is 900 or
    // less.
    return above != sorted.Offsets + sorted.Count && *above < fileSize ? *above : fileSize;
}

PageLocation LocateInDirectory(const uint8_t* block, uint32_t fileSize, int32_t requestedPage) {
    if (!IsDcxDirectory(block)) return PageLocation{1, 0, fileSize};
    const int32_t wanted = std::clamp(requestedPage, 1, DcxMaxPages);
    SortedPageOffsets sorted;
    SortPageOffsets(block, &sorted);
    PageLocation found{std::min(sorted.Count, wanted), 0, 0};
    // A directory without pages has no slot to read, so page 0 gets offset 0.
    found.StartOffset = found.Page > 0 ? DcxSlotValue(block, found.Page - 1) : 0;
    found.EndOffset = PageEnd(sorted, found.StartOffset, fileSize);
    return found;
}

void ReadPageTable(const uint8_t* block, uint32_t fileSize, PageTable* table) {
    table->Dcx = IsDcxDirectory(block);
    table->FileSize = fileSize;
    if (!table->Dcx) {
        table->Count = 1;
        table->Pages[0] = PageLocation{1, 0, fileSize};
        return;
    }
    SortedPageOffsets sorted;
    SortPageOffsets(block, &sorted);
    table->Count = sorted.Count;
    for (int32_t k = 0; k < sorted.Count; ++k) {
        const uint32_t start = DcxSlotValue(block, k);
        table->Pages[k] = PageLocation{k + 1, start, PageEnd(sorted, start, fileSize)};
    }
}

uint32_t DirectoryAreaBytes(const PageTable& table) {
    // A plain PCX file's page starts at 0, which brings the area down to 0.
    uint32_t area = std::min(DcxDirectorySize, table.FileSize);
    for (int32_t k = 0; k < table.Count; ++k) area = std::min(area, table.Pages[k].StartOffset);
    return area;
}
