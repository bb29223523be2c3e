#include "format/page_verdict.h"

#include "format/run_length.h"

PageFault HeaderBytesFault(const uint8_t bytes[PcxHeaderSize], int32_t got) {
    if (got != static_cast<int32_t>(PcxHeaderSize)) return PageFault::HeaderCutShort;
    if (bytes[0] != PcxManufacturer) return PageFault::NotPcx;
    return PageFault::None;
}

PageFault QueryFault(const PcxHeader& header) {
    return header.Version > PcxNewestVersion ? PageFault::NewerVersion : PageFault::None;
}

uint64_t CodedBytes(const PageLocation& page) {
    const uint32_t span = PageBytes(page);
    return span > PcxHeaderSize ? span - PcxHeaderSize : 0;
}

uint64_t CodedBytesNeeded(const PcxHeader& header) {
    const int32_t height = PcxHeight(header);
    if (height <= 0) return 0;
    return MinimumCodedBytes(static_cast<uint64_t>(height) * static_cast<uint64_t>(DecodedRowBytes(header)),
                             header.Encoding);
}

PageFault ImageFault(const PcxHeader& header, const PageLocation& page) {
    if (header.Planes <= 0 || header.BitsPerPlane <= 0) return PageFault::NoPixelLayout;
    const int32_t width = PcxWidth(header);
    if (width <= 0 || PcxHeight(header) <= 0) return PageFault::EmptyWindow;
    if (int64_t{header.BytesPerPlaneLine} * 8 < int64_t{width} * header.BitsPerPlane) return PageFault::LinesTooShort;
    if (CodedBytes(page) < CodedBytesNeeded(header)) return PageFault::DataCutShort;
    return PageFault::None;
}

PageVerdict JudgePage(const uint8_t bytes[PcxHeaderSize], int32_t got, const PageLocation& page) {
    PageVerdict verdict{};
    if (got == static_cast<int32_t>(PcxHeaderSize)) DecodePcxHeader(bytes, &verdict.Header);
    verdict.Load = page.StartOffset >= page.EndOffset && got <= 0 ? PageFault::PastEnd : HeaderBytesFault(bytes, got);
    if (verdict.Load != PageFault::None) {
        verdict.Query = verdict.Image = verdict.Load;
        return verdict;
    }
    verdict.Query = QueryFault(verdict.Header);
    verdict.Image = verdict.Query != PageFault::None ? verdict.Query : ImageFault(verdict.Header, page);
    return verdict;
}
