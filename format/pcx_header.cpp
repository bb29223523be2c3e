/*
 * Converts the page header between its 128 file bytes and PcxHeader, and works out the sizes that
 * follow from its fields. MakePcxHeader fills a zeroed PcxHeader from the bitmap and palette,
 * taking the line length from PlaneLineBytes, and passes it to EncodePcxHeader. DecodePcxHeader
 * reads the same offsets back, so the two must change together.
 */
#include "format/pcx_header.h"

#include <cstring>

#include "format/bytes.h"

namespace {

int16_t LoadSigned16(const uint8_t* p) { return static_cast<int16_t>(LoadLe16(p)); }

// The mask keeps the low 16 bits, so -1 is stored as FFFF and LoadSigned16 reads it back as -1.
void StoreSigned16(uint8_t* p, int32_t v) { StoreLe16(p, static_cast<uint16_t>(v & 0xFFFF)); }

bool IsTriple(const uint8_t* rgb, uint8_t r, uint8_t g, uint8_t b) {
    return rgb[0] == r && rgb[1] == g && rgb[2] == b;
}

} // namespace

// Fields are read at fixed offsets rather than by copying the struct, so neither padding nor the
// host's byte order matters.
void DecodePcxHeader(const uint8_t bytes[PcxHeaderSize], PcxHeader* h) {
    h->Manufacturer = bytes[0];
    h->Version = bytes[1];
    h->Encoding = bytes[2];
    h->BitsPerPlane = static_cast<int8_t>(bytes[3]);
    h->XMin = LoadSigned16(bytes + 4);
    h->YMin = LoadSigned16(bytes + 6);
    h->XMax = LoadSigned16(bytes + 8);
    h->YMax = LoadSigned16(bytes + 10);
    h->HDpi = LoadSigned16(bytes + 12);
    h->VDpi = LoadSigned16(bytes + 14);
    std::memcpy(h->ColorMap, bytes + 16, sizeof h->ColorMap);
    h->Reserved = bytes[64];
    h->Planes = static_cast<int8_t>(bytes[65]);
    h->BytesPerPlaneLine = LoadSigned16(bytes + 66);
    h->PaletteInfo = LoadSigned16(bytes + 68);
    std::memcpy(h->Filler, bytes + 70, sizeof h->Filler);
}

void EncodePcxHeader(const PcxHeader* h, uint8_t bytes[PcxHeaderSize]) {
    bytes[0] = h->Manufacturer;
    bytes[1] = h->Version;
    bytes[2] = h->Encoding;
    bytes[3] = static_cast<uint8_t>(h->BitsPerPlane);
    StoreSigned16(bytes + 4, h->XMin);
    StoreSigned16(bytes + 6, h->YMin);
    StoreSigned16(bytes + 8, h->XMax);
    StoreSigned16(bytes + 10, h->YMax);
    StoreSigned16(bytes + 12, h->HDpi);
    StoreSigned16(bytes + 14, h->VDpi);
    std::memcpy(bytes + 16, h->ColorMap, sizeof h->ColorMap);
    bytes[64] = h->Reserved;
    bytes[65] = static_cast<uint8_t>(h->Planes);
    StoreSigned16(bytes + 66, h->BytesPerPlaneLine);
    StoreSigned16(bytes + 68, h->PaletteInfo);
    std::memcpy(bytes + 70, h->Filler, sizeof h->Filler);
}

int32_t PlaneLinesPerRow(const PcxHeader& h) { return h.Planes > 1 ? h.Planes : 1; }

int64_t DecodedRowBytes(const PcxHeader& h) {
    // A line length of 0 or less gives 0, so callers never get a negative size; 3 planes of 100
    // bytes give 300.
    return h.BytesPerPlaneLine > 0 ? int64_t{PlaneLinesPerRow(h)} * h.BytesPerPlaneLine : 0;
}

int64_t PlaneLineBytes(int32_t width, int32_t depth) {
    // 64-bit so that no width makes the sum overflow; the header stores the
    // low 16 bits.
    const int64_t w = width;
    int64_t bytes;
    switch (depth) {
    case 1: bytes = (w + 7) / 8 + 1; break;
    case 4: bytes = (w + 1) / 2 + 1; break;
    default: bytes = w + 1; break;
    }
    // The 1 added above and the cleared low bit round up to even: 17 pixels at depth 1 take 3
    // bytes, then 4, and stay 4; 16 pixels take 2, then 3, and end at 2.
    return bytes & ~int64_t{1};
}

int32_t PcxLargestWidth(int32_t depth) {
    // At depth 8 the search steps down from 32768 to 32766, as 32767 pixels would round up to
    // 32768 bytes; at depths 1 and 4 the starting width already fits.
    int32_t width = PcxLargestHeight;
    while (PlaneLineBytes(width, depth) > INT16_MAX) --width;
    return width;
}

int32_t MakePcxHeader(const BitmapDesc* prepared, const PaletteBlock* palette,
                      int32_t depth, uint8_t bytes[PcxHeaderSize]) {
    PcxHeader h{};
    h.Manufacturer = PcxManufacturer;
    h.Version = PcxVersionWritten;
    h.Encoding = PcxEncodingRunLength;
    // A 24-bit page is stored as three planes of 8 bits, which is why PlaneLineBytes treats depths
    // 8 and 24 alike.
    h.BitsPerPlane = static_cast<int8_t>(depth == 24 ? 8 : depth);
    h.Planes = static_cast<int8_t>(depth == 24 ? 3 : 1);
    // XMin and YMin stay 0 from the zeroed header, so the maximum is the size less one: a width of
    // 32768 stores 32767, the largest value the field holds.
    h.XMax = static_cast<int16_t>((static_cast<uint32_t>(prepared->Width) - 1u) & 0xFFFFu);
    h.YMax = static_cast<int16_t>((static_cast<uint32_t>(prepared->Height) - 1u) & 0xFFFFu);
    h.HDpi = static_cast<int16_t>(prepared->XResolution & 0xFFFF);
    h.VDpi = static_cast<int16_t>(prepared->YResolution & 0xFFFF);
    h.BytesPerPlaneLine = static_cast<int16_t>(PlaneLineBytes(prepared->Width, depth) & 0xFFFF);
    h.PaletteInfo = 1;

    int32_t invertLines = 0;
    if (depth == 1 || prepared->BitsPerPixel == 1) {
        TripleFromEntry(palette->Entries[0], h.ColorMap);
        TripleFromEntry(palette->Entries[1], h.ColorMap + 3);
        // Complementing the lines is only sound where each pixel is one bit;
        // a 1-bit bitmap saved deeper keeps its map and its pixels as they are.
        if (depth == 1 && IsTriple(h.ColorMap, 255, 255, 255) && IsTriple(h.ColorMap + 3, 0, 0, 0)) {
            // The map becomes black then white, and the returned 1 tells the caller to complement
            // the lines; doing one without the other would show the image in negative.
            std::memset(h.ColorMap, 0, 3);
            std::memset(h.ColorMap + 3, 255, 3);
            invertLines = 1;
        }
    } else if (depth == 4) {
        for (int i = 0; i < 16; ++i) {
            if (prepared->BitsPerPixel == 8) {
                // An 8-bit bitmap saved at depth 4 gets a grey ramp instead of its own palette: 17
                // * i runs from 0 through 17 and 34 to 255 at entry 15.
                std::memset(h.ColorMap + 3 * i, 17 * i, 3);
            } else {
                TripleFromEntry(palette->Entries[i], h.ColorMap + 3 * i);
            }
        }
    }
    EncodePcxHeader(&h, bytes);
    return invertLines;
}
