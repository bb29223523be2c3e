// What a page is good for. The loader and the information query judge a
// header by different rules (the query refuses a newer version, the loader
// does not look), and a page both accept may still not decode into an image
// of its window; each rule lives here once, and a verdict says per operation
// which rule, if any, the page breaks.
#ifndef PCXFILTER_FORMAT_PAGE_VERDICT_H
#define PCXFILTER_FORMAT_PAGE_VERDICT_H

#include <cstdint>

#include "format/coded_rows.h"
#include "format/dcx_directory.h"
#include "format/pcx_header.h"

// The first rule a page breaks, in the order they are judged.
enum class PageFault : int32_t {
    None = 0,       // the page serves the operation
    PastEnd,        // the page's offset lies at or past the end of the file: no header at all
    HeaderCutShort, // fewer than 128 header bytes at the page's offset
    NotPcx,         // the header's first byte is not the PCX manufacturer byte 10
    NewerVersion,   // Version above 5, which the information query refuses
    NoPixelLayout,  // planes or bits per plane zero or less: no writer makes it, rows would be zeros
    EmptyWindow,    // the window is zero or fewer pixels wide or high
    LinesTooShort,  // a plane line holds fewer bits than the window's width needs
    DataCutShort,   // the page's own bytes end before its last row (CountRows finds it, not the header)
    PaletteCutShort, // a 256-colour page's palette block starts after its rows but ends early (JudgeTrailingPalette)
};

// Rules of the 128 header bytes themselves, which both readers apply: `got`
// is what the read of them brought (negative when it failed).
PageFault HeaderBytesFault(const uint8_t bytes[PcxHeaderSize], int32_t got);
// The information query's further rule, on a header both readers accept.
PageFault QueryFault(const PcxHeader& header);
// The loader's further rule: a window of at least one pixel each way, since
// there is no bitmap to load a page of no pixels into. The query reports
// such a window as it is.
PageFault WindowFault(const PcxHeader& header);
// What an image of the page's window needs of its header beyond both
// readers' rules: a pixel layout, a window, and plane lines wide enough for
// it. Whether the page's bytes hold every row is for CountRows
// (coded_rows.h) to say.
PageFault ImageFault(const PcxHeader& header);

// The fault of a page's coded bytes, once its rows are counted: rows cut
// short, then a 256-colour palette cut short (JudgeTrailingPalette's fit).
PageFault DataFault(bool rowsComplete, TrailingPaletteFit palette);

// Whether the fault is a page whose bytes stop before the page does, as a
// write that did not finish leaves it: no header, a header or rows cut short,
// or a palette block cut short.
bool EndsEarly(PageFault fault);

struct PageVerdict {
    PageFault Load;   // as fltLoad judges the page: it decodes unless this is a fault
    PageFault Query;  // as fltInfo judges it: the header bytes' rules, then the version
    PageFault Image;  // whether its header describes an image of its window: Query's rules, then the rest
    PcxHeader Header; // decoded whenever all its bytes were read
};

// Judges the page at `page` from what a read of PcxHeaderSize bytes at its
// start brought.
PageVerdict JudgePage(const uint8_t bytes[PcxHeaderSize], int32_t got, const PageLocation& page);

#endif
