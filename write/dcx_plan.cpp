#include "write/dcx_plan.h"

#include <algorithm>

#include "filter/filter.h"
#include "format/bytes.h"
#include "format/dcx_directory.h"

namespace {

// Where moved and created files start their pages: right after a full-size
// directory, so that no later insertion moves anything.
constexpr int64_t FirstPageOffset = DcxDirectorySize;

void ShiftSlots(uint8_t* block, int32_t pages, int64_t shift) {
    if (shift == 0) return;
    for (int32_t k = 0; k < pages; ++k) {
        StoreLe32(DcxSlot(block, k), static_cast<uint32_t>(LoadLe32(DcxSlot(block, k)) + shift));
    }
}

} // namespace

int32_t PlanInsertion(const uint8_t* block, int32_t got, int64_t length, InsertPlan* plan) {
    // A file position that cannot be known cannot be rewritten safely.
    if (length < 0) return StatusSeekFailed;
    // A directory read short would drop the pages it did not bring. A failed
    // read means nothing was read, which is all an empty file holds.
    const int64_t brought = got < 0 ? 0 : got;
    if (brought != std::min<int64_t>(length, DcxDirectorySize)) return StatusReadFailed;

    InsertPlan p{};
    p.Length = length;
    p.LastPage = -1;
    p.Plain = !IsDcxDirectory(block);
    int64_t highest = 0; // the highest offset a slot holds
    if (!p.Plain) {
        SortedPageOffsets sorted;
        SortPageOffsets(block, &sorted);
        p.Pages = sorted.Count;
        p.Lowest = p.Pages == 0 ? DcxDirectoryBytes(0) : sorted.Offsets[0];
        for (int32_t k = 0; k < p.Pages && sorted.Offsets[k] < length; ++k) p.LastPage = sorted.Offsets[k];
        if (p.Pages > 0) highest = sorted.Offsets[p.Pages - 1];
        if (p.Pages >= DcxMaxPages) return StatusWriteFailed;
        p.SlotAfterEnd = DcxSlotValue(block, p.Pages + 1);
    } else {
        p.Pages = length > 0 ? 1 : 0;
        p.Lowest = 0;
        if (length > 0) p.LastPage = 0;
    }

    p.DirectoryBytes = DcxDirectoryBytes(p.Pages + 1);
    p.MakesRoom = p.Lowest < p.DirectoryBytes;
    if (!p.MakesRoom) {
        // The directory write lengthens a file shorter than itself; the page
        // goes where the file then ends.
        p.NewPage = std::max(length, p.DirectoryBytes);
    } else {
        p.Shift = FirstPageOffset - p.Lowest;
        p.MovesData = p.Lowest < length;
        p.FillStart = p.MovesData ? p.Lowest : length;
        p.FillEnd = FirstPageOffset;
        p.NewPage = p.MovesData ? length + p.Shift : FirstPageOffset;
        // Every position the move seeks to must be reachable, and every
        // shifted offset must still fit its slot.
        if (BeyondKernelReach(static_cast<uint64_t>(p.NewPage)) || highest + p.Shift > UINT32_MAX) {
            return StatusSeekFailed;
        }
    }
    *plan = p;
    return StatusSuccess;
}

void PutNewDirectory(const InsertPlan& plan, uint8_t* block) {
    StoreLe32(block, DcxMagic);
    ShiftSlots(block, plan.Pages, plan.Shift);
    StoreLe32(DcxSlot(block, plan.Pages), static_cast<uint32_t>(plan.NewPage));
    StoreLe32(DcxSlot(block, plan.Pages + 1), 0);
}

void PutOldDirectory(const InsertPlan& plan, uint8_t* block) {
    ShiftSlots(block, plan.Pages, -plan.Shift);
    StoreLe32(DcxSlot(block, plan.Pages), 0);
    StoreLe32(DcxSlot(block, plan.Pages + 1), plan.SlotAfterEnd);
}

int32_t PlanNextInsertion(const InsertPlan& plan, int64_t length, uint8_t* block, InsertPlan* next) {
    PutNewDirectory(plan, block);
    const auto got = static_cast<int32_t>(std::min<int64_t>(length, DcxDirectorySize));
    return PlanInsertion(block, got, length, next);
}
