/*
 * Assembles PCX and DCX files in memory from coded lines, headers, palettes and pages, each helper
 * returning a new byte vector that can be passed on to the next.
 */
#include "pcx_fixture.h"

#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "line_oracles.h"

namespace fixture {

Bytes CodeLiterally(const Bytes& raw) {
    Bytes out;
    for (uint8_t b : raw) {
        // A byte of 0xC0 or above would be read as a count, so 0x12, 0xD0 becomes 0x12, 0xC1,
        // 0xD0.
        if (b >= 0xC0) out.push_back(0xC1);
        out.push_back(b);
    }
    return out;
}

Bytes CodeRuns(const Bytes& raw) { return oracle::Code(raw); }

Bytes Page(const PcxHeader& header, const Bytes& data) {
    Bytes out(PcxHeaderSize);
    EncodePcxHeader(&header, out.data());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes TrailingBlock(const std::vector<uint8_t>& rgb) {
    Bytes out{TrailingPaletteMarker};
    out.insert(out.end(), rgb.begin(), rgb.end());
    out.resize(TrailingPaletteSize);
    return out;
}

Bytes Dcx(const std::vector<Bytes>& pages) {
    Bytes out(DcxDirectorySize);
    StoreLe32(out.data(), DcxMagic);
    for (size_t k = 0; k < pages.size(); ++k) {
        // The size before the append is the page's offset. At most 1023 pages leave a closing zero
        // slot.
        StoreLe32(out.data() + 4 + 4 * k, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), pages[k].begin(), pages[k].end());
    }
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace fixture
