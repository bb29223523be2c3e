// PCX headers and DCX directories built in the tests, with nothing but
// format/: tests that link no kernel use them too.
#ifndef PCXFILTER_TESTS_FORMAT_FIXTURE_H
#define PCXFILTER_TESTS_FORMAT_FIXTURE_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "format/pcx_header.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

// A header as the tests' pages carry it: version 5, run-length coded, window
// 0,0 to width-1,height-1, 72 dpi.
inline PcxHeader Header(int planes, int bitsPerPlane, int width, int height, int bytesPerPlaneLine) {
    PcxHeader h{};
    h.Manufacturer = PcxManufacturer;
    h.Version = 5;
    h.Encoding = PcxEncodingRunLength;
    h.BitsPerPlane = static_cast<int8_t>(bitsPerPlane);
    h.XMax = static_cast<int16_t>(width - 1);
    h.YMax = static_cast<int16_t>(height - 1);
    h.HDpi = 72;
    h.VDpi = 72;
    h.Planes = static_cast<int8_t>(planes);
    h.BytesPerPlaneLine = static_cast<int16_t>(bytesPerPlaneLine);
    h.PaletteInfo = 1;
    return h;
}

// A DCX directory with the given slots (then a zero), padded to `size` bytes
// (at least the magic and the slots).
inline Bytes Directory(std::initializer_list<uint32_t> slots, size_t size) {
    Bytes out(4 + 4 * (slots.size() + 1));
    StoreLe32(out.data(), DcxMagic);
    size_t k = 0;
    for (uint32_t s : slots) StoreLe32(out.data() + 4 + 4 * k++, s);
    if (out.size() < size) out.resize(size);
    return out;
}

} // namespace fixture

#endif
