// Plane lines of a page, read through one host-sized buffer. Runs may carry
// over from one plane line to the next and from one image line to the next,
// so one state serves every line of a page.
#ifndef PCXFILTER_READ_RLE_DECODE_H
#define PCXFILTER_READ_RLE_DECODE_H

#include <cstdint>

struct RleReadState {
    uint8_t* Buffer;     // the read buffer, owned by the caller
    uint32_t FillLength; // valid bytes from the last refill; also what the next refill asks for
    uint32_t Position;   // next byte to fetch; at or past FillLength means refill first
    uint8_t RunValue;    // the value still owed while RunCount is above 0
    int32_t RunCount;    // copies of RunValue still owed, 0 to 63
    bool ReadFailed = false; // a refill's read failed: the data ended there, and the load with it
};

// Ready to read the page through `buffer` of `size` (at least 1) bytes; the
// first fetch refills.
inline RleReadState StartReading(uint8_t* buffer, uint32_t size) {
    return RleReadState{buffer, size, size + 1, 0, 0};
}

// Refills the buffer with one read of FillLength bytes. A short read lowers
// FillLength for every later refill; nothing read ends the data for good,
// and so does a failed read, which also sets ReadFailed. Returns whether any
// byte came.
bool RefillReadBuffer(int32_t file, RleReadState* state);

// True once the data has ended and no run is owed: every later line is zeros.
inline bool ReadingEnded(const RleReadState& state) {
    return state.FillLength == 0 && state.RunCount == 0;
}

// Decodes one run-length coded line of `length` bytes. Bytes that the data
// does not cover are 0. Returns the bytes produced, below `length` only when
// the data has ended; a length of 0 or less returns 0 and touches nothing.
// This is the portable kernel; the others, which find count bytes with
// vector instructions (and, from SSSE3 on, expand eight coded bytes at a
// time by shuffles), behave the same to the byte and the read. Loading
// takes them from filter/line_kernels.h.
int32_t RleDecodeLine(uint8_t* line, int32_t file, int32_t length, RleReadState* state);
int32_t RleDecodeLineSse2(uint8_t* line, int32_t file, int32_t length, RleReadState* state);
int32_t RleDecodeLineSsse3(uint8_t* line, int32_t file, int32_t length, RleReadState* state);
int32_t RleDecodeLineAvx2(uint8_t* line, int32_t file, int32_t length, RleReadState* state);

// The same for a page stored uncompressed: the next `length` bytes as they stand.
int32_t ReadRawLine(uint8_t* line, int32_t file, int32_t length, RleReadState* state);

using PlaneLineReader = int32_t (*)(uint8_t* line, int32_t file, int32_t length, RleReadState* state);

#endif
