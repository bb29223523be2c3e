// How the colour tables key a colour: exact colours by their 24 bits in
// small open-addressed tables, and colours to be reduced by a cell of 5 bits
// a channel.
#ifndef PCX_HOST_IMAGES_COLOUR_KEYS_H
#define PCX_HOST_IMAGES_COLOUR_KEYS_H

#include <cstddef>
#include <cstdint>

#include "host/images/page_image.h"

inline constexpr size_t ColourSlots = 1024; // open addressing for up to 256 colours
inline constexpr uint32_t EmptyColourKey = 0xFFFFFFFF;
inline constexpr size_t ColourCells = 1 << 15;

// Of three bytes, red first.
inline uint32_t ColourKey(const uint8_t* rgb) { return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]; }
inline uint32_t ColourKey(const Rgb& c) { return uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue; }
inline size_t ColourSlot(uint32_t key) { return (key * 2654435761u) >> 22; } // 10 bits
inline size_t ColourCell(const uint8_t* rgb) {
    return size_t(rgb[0] >> 3) << 10 | size_t(rgb[1] >> 3) << 5 | size_t(rgb[2] >> 3);
}

#endif
