// The run-length coding of plane lines: a byte with both top bits set counts
// the copies of the byte after it; any other byte stands for itself.
#ifndef PCXFILTER_FORMAT_RUN_LENGTH_H
#define PCXFILTER_FORMAT_RUN_LENGTH_H

#include <cstdint>

constexpr uint8_t RunPairFlag = 0xC0;  // count bytes are this or above
constexpr uint8_t RunCountMask = 0x3F; // the count, in the low six bits
constexpr uint32_t RunLongest = 63;    // the most copies one pair stands for

#endif
