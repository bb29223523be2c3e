// Everything about adding a page to a DCX file that can be decided before the
// file is touched: whether the new directory fits before the first page or
// the pages must move, by how much, and where the new page goes; and the
// bytes of the directory that the insertion writes. Every DCX directory
// written, by the module or by pcx, is built here.
#ifndef PCXFILTER_WRITE_DCX_PLAN_H
#define PCXFILTER_WRITE_DCX_PLAN_H

#include <cstdint>

struct InsertPlan {
    int64_t Length;         // the file as found
    bool Plain;             // no directory yet: the whole file, if it holds anything, becomes page 1
    int32_t Pages;          // pages it records
    int64_t Lowest;         // lowest recorded page offset
    int64_t DirectoryBytes; // of the new directory: magic, old offsets, new offset, zero slot
    bool MakesRoom;         // the new directory does not fit before the lowest page
    bool MovesData;         // page data lies between the lowest page and the end
    int64_t Shift;          // how far page data moves up
    int64_t FillStart;      // zeros from here ...
    int64_t FillEnd;        // ... up to here
    int64_t NewPage;        // offset of the new page
    int64_t LastPage;       // start of the page that ends at the end of the file; -1 for none
    uint32_t SlotAfterEnd;  // old value of the slot that becomes the new zero slot
};

// Plans the insertion into a file of `length` bytes (a seek to its end; -1
// when it failed) whose first bytes a read returning `got` put into `block`
// (a directory block, see format/dcx_directory.h). Returns 1 with *plan
// filled, or a refusal that writes nothing:
//   StatusSeekFailed  the length is unknown, or the move would need a
//                     position or an offset beyond 32 bits;
//   StatusReadFailed  the read brought less than the file holds there;
//   StatusWriteFailed the directory already records DcxMaxPages pages.
int32_t PlanInsertion(const uint8_t* block, int32_t got, int64_t length, InsertPlan* plan);

// Turns the block that PlanInsertion read (zeroed first for a plain file,
// whose bytes are page data) into the new directory: the magic, the old
// slots moved up by the shift, the new page's offset and the zero slot, the
// first DirectoryBytes bytes of the block. The bytes above stay.
void PutNewDirectory(const InsertPlan& plan, uint8_t* block);

// Turns a block that PutNewDirectory changed back into the old directory:
// the old slots, and what the two slots after them held.
void PutOldDirectory(const InsertPlan& plan, uint8_t* block);

// The plan for the page after the planned one, in a file that the planned
// page will have made `length` bytes long: puts the new directory into the
// block (as PutNewDirectory), which then holds the first bytes of that file
// as far as the directory goes, and plans on it (as PlanInsertion).
int32_t PlanNextInsertion(const InsertPlan& plan, int64_t length, uint8_t* block, InsertPlan* next);

#endif
