// The 128-byte header that starts every PCX page, and the 256-colour palette
// that ends a page of 8 bits per pixel.
#ifndef PCXFILTER_FORMAT_PCX_HEADER_H
#define PCXFILTER_FORMAT_PCX_HEADER_H

#include <cstdint>

#include "filter/filter.h"

constexpr uint32_t PcxHeaderSize = 128;
constexpr uint8_t PcxManufacturer = 10;
constexpr uint8_t PcxVersionWritten = 5;
constexpr uint8_t PcxNewestVersion = 5; // the information query refuses any later one
// Early 3-plane files of this version carry no usable map: bit 0 of a pixel
// is blue, bit 1 green, bit 2 red.
constexpr uint8_t PcxFixedPaletteVersion = 4;
constexpr uint8_t PcxEncodingRunLength = 1;
constexpr uint8_t PcxEncodingNone = 0;

// The header with every field widened as readers take it: plane count and
// bits per plane signed 8-bit, window, resolutions and line length signed
// 16-bit.
struct PcxHeader {
    uint8_t Manufacturer;
    uint8_t Version;
    uint8_t Encoding;
    int8_t BitsPerPlane;
    int16_t XMin;
    int16_t YMin;
    int16_t XMax;
    int16_t YMax;
    int16_t HDpi;
    int16_t VDpi;
    uint8_t ColorMap[48]; // 16 triples red, green, blue
    uint8_t Reserved;
    int8_t Planes;
    int16_t BytesPerPlaneLine;
    int16_t PaletteInfo;
    uint8_t Filler[58];
};

// Marker byte 12, then 256 triples red, green, blue; the last 769 bytes of a
// 256-colour page.
struct TrailingPalette {
    uint8_t Marker;
    uint8_t Colors[768];
};
constexpr uint8_t TrailingPaletteMarker = 12;
constexpr uint32_t TrailingPaletteSize = 769;

void DecodePcxHeader(const uint8_t bytes[PcxHeaderSize], PcxHeader* header);
void EncodePcxHeader(const PcxHeader* header, uint8_t bytes[PcxHeaderSize]);

// Width and height of the image window, and planes times bits per plane, in
// signed 32-bit arithmetic on the widened fields.
inline int32_t PcxWidth(const PcxHeader& h) { return int32_t{h.XMax} - h.XMin + 1; }
inline int32_t PcxHeight(const PcxHeader& h) { return int32_t{h.YMax} - h.YMin + 1; }
inline int32_t PixelProduct(const PcxHeader& h) { return int32_t{h.Planes} * h.BitsPerPlane; }

// Plane lines coded for each image line: Planes when above 1, else one.
int32_t PlaneLinesPerRow(const PcxHeader& h);
// Bytes of one image line before coding: all its plane lines, each
// BytesPerPlaneLine long (none when that is 0 or less).
int64_t DecodedRowBytes(const PcxHeader& h);

// Bytes that one plane line of `width` pixels takes at the depth saved (1, 4,
// 8 or 24), rounded up to an even count.
int64_t PlaneLineBytes(int32_t width, int32_t depth);

// The largest page the writer's fields describe so that readers take it back
// as it was: the window is signed 16-bit, and so is a plane line's length.
constexpr int32_t PcxLargestHeight = 32768;
int32_t PcxLargestWidth(int32_t depth);

// Builds the header for a page saved at `depth` from the bitmap the host
// prepared and its palette. Returns the InvertLines flag: 1 when the
// two-colour map was swapped from white-then-black, so that every line byte
// must be complemented before coding; else 0.
int32_t MakePcxHeader(const BitmapDesc* prepared, const PaletteBlock* palette,
                      int32_t depth, uint8_t bytes[PcxHeaderSize]);

// File colour triples run red, green, blue; host palette entries blue, green,
// red, reserved.
inline PaletteEntry EntryFromTriple(const uint8_t* rgb) {
    return PaletteEntry{rgb[2], rgb[1], rgb[0], 0};
}
inline void TripleFromEntry(const PaletteEntry& e, uint8_t* rgb) {
    rgb[0] = e.Red;
    rgb[1] = e.Green;
    rgb[2] = e.Blue;
}

#endif
