/*
 * Sorts a page by the first rule it breaks. JudgePage applies the raw byte rules first, and the
 * rules on decoded fields run only once those pass. DataFault takes the results of the row count,
 * which the header alone cannot give.
 */
#include "format/page_verdict.h"

PageFault HeaderBytesFault(const uint8_t bytes[PcxHeaderSize], int32_t got) {
    if (got != static_cast<int32_t>(PcxHeaderSize)) return PageFault::HeaderCutShort;
    if (bytes[0] != PcxManufacturer) return PageFault::NotPcx;
    return PageFault::None;
}

PageFault QueryFault(const PcxHeader& header) {
    return header.Version > PcxNewestVersion ? PageFault::NewerVersion : PageFault::None;
}

PageFault WindowFault(const PcxHeader& header) {
    return PcxWidth(header) <= 0 || PcxHeight(header) <= 0 ? PageFault::EmptyWindow : PageFault::None;
}

PageFault ImageFault(const PcxHeader& header) {
    if (header.Planes <= 0 || header.BitsPerPlane <= 0) return PageFault::NoPixelLayout;
    if (WindowFault(header) != PageFault::None) return PageFault::EmptyWindow;
    const int32_t width = PcxWidth(header);
    // Both sides count bits: 10 pixels at 1 bit fail with 1 byte (8 < 10) and pass with 2. A
    // negative line length fails too, as the right side is positive by now.
    if (int64_t{header.BytesPerPlaneLine} * 8 < int64_t{width} * header.BitsPerPlane) return PageFault::LinesTooShort;
    return PageFault::None;
}

PageFault DataFault(bool rowsComplete, TrailingPaletteFit palette) {
    if (!rowsComplete) return PageFault::DataCutShort;
    return palette == TrailingPaletteFit::CutShort ? PageFault::PaletteCutShort : PageFault::None;
}

bool EndsEarly(PageFault fault) {
    switch (fault) {
    case PageFault::PastEnd:
    case PageFault::HeaderCutShort:
    case PageFault::DataCutShort:
    case PageFault::PaletteCutShort: return true;
    default: return false;
    }
}

PageVerdict JudgePage(const uint8_t bytes[PcxHeaderSize], int32_t got, const PageLocation& page) {
    PageVerdict verdict{};
    // After a short read Header stays all zero.
    if (got == static_cast<int32_t>(PcxHeaderSize)) DecodePcxHeader(bytes, &verdict.Header);
    verdict.Load = page.StartOffset >= page.EndOffset && got <= 0 ? PageFault::PastEnd : HeaderBytesFault(bytes, got);
    if (verdict.Load != PageFault::None) {
        verdict.Query = verdict.Image = verdict.Load;
        return verdict;
    }
    verdict.Load = WindowFault(verdict.Header);
    verdict.Query = QueryFault(verdict.Header);
    // A version 6 page with a valid window thus loads, while Query and Image both report
    // NewerVersion.
    verdict.Image = verdict.Query != PageFault::None ? verdict.Query : ImageFault(verdict.Header);
    return verdict;
}
