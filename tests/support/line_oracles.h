// The line operations written out a byte at a time from their rules, apart
// from the module's code: what the tests hold every kernel level to.
#ifndef PCXFILTER_TESTS_LINE_ORACLES_H
#define PCXFILTER_TESTS_LINE_ORACLES_H

#include <cstdint>
#include <vector>

namespace oracle {

using Bytes = std::vector<uint8_t>;

// Run-length coding of one line: runs of up to 63 equal bytes, each a count
// byte 0xC0 + n and the value, except that a run of one byte below 0xC0 is
// the byte itself.
Bytes Code(const Bytes& line);

// Every pair and literal of `coded` expanded, as one stream.
Bytes Expand(const Bytes& coded);

// Run-length decoding of a page's plane lines, one byte fetched at a time
// through a buffer of `size` bytes. A refill asks HostReadFile for as many
// bytes as the last one brought (the whole buffer at first); a refill that
// brings nothing ends the data for good.
class Decoder {
public:
    Decoder(int32_t file, uint32_t size);

    // Decodes the next `length` bytes into `out`, zeros past the end of the
    // data; returns how many the data gave. A run cut off by the end of the
    // data is dropped; a length of 0 or less touches nothing.
    int32_t Line(uint8_t* out, int32_t length);

private:
    bool Fetch(uint8_t* b);

    int32_t file_;
    Bytes buffer_;
    uint32_t fill_;
    uint32_t position_;
    uint8_t value_ = 0;
    int32_t count_ = 0;
};

// The bytes of planes 0, 1 and 2 (each `planeBytes` long, one after another)
// side by side.
Bytes Interleave(const uint8_t* planes, uint32_t planeBytes);

// Byte `plane` of each of `width` pixels of three bytes, 0 for the pixels
// whose byte is past the end of `line`.
Bytes Split(const Bytes& line, int32_t width, int32_t plane);

} // namespace oracle

#endif
