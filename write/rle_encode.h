// Run-length coding of one plane line as PCX stores it: a byte below 0xC0
// stands for itself; anything else is a pair, count byte 0xC0 + n (n from 1 to
// 63), then the value repeated n times.
#ifndef PCXFILTER_WRITE_RLE_ENCODE_H
#define PCXFILTER_WRITE_RLE_ENCODE_H

#include <cstdint>

// The most bytes that coding `length` line bytes can give: every byte a pair.
constexpr uint64_t RleWorstCaseBytes(uint64_t length) { return 2 * length; }

// Codes `length` bytes of `line` into `coded`, which has room for
// RleWorstCaseBytes(length) bytes, and returns the number of coded bytes.
// Runs never reach past the end of the line. This is the portable kernel;
// the others, which find run ends with vector instructions, give the same
// bytes. Saving takes them from filter/line_kernels.h. The SSSE3 and AVX2
// ones code 16 and 32 bytes at a time by shuffles (rle_encode_shuffled.cpp).
uint32_t RleCodeLine(const uint8_t* line, uint32_t length, uint8_t* coded);
uint32_t RleCodeLineSse2(const uint8_t* line, uint32_t length, uint8_t* coded);
uint32_t RleCodeLineSsse3(const uint8_t* line, uint32_t length, uint8_t* coded);
uint32_t RleCodeLineAvx2(const uint8_t* line, uint32_t length, uint8_t* coded);

using RleLineCoder = uint32_t (*)(const uint8_t* line, uint32_t length, uint8_t* coded);

// Codes one plane line into `coded` with `code` and writes it to `file` with
// a single HostWriteFile. Returns 1, or StatusWriteFailed when the write
// comes up short. An empty line writes nothing.
int32_t RleEncodeLine(int32_t file, const uint8_t* line, uint32_t length, uint8_t* coded, RleLineCoder code);

#endif
