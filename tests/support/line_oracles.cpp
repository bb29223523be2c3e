/*
 * Gives slow, plain versions of the run-length and plane operations for comparison with the real
 * kernels. Code and Expand work on whole vectors, while Decoder reads from a file handle and keeps
 * its buffer position and any unfinished run between calls to Line.
 */
#include "line_oracles.h"

#include "filter/kernel.h"

namespace oracle {

Bytes Code(const Bytes& line) {
    Bytes out;
    if (line.empty()) return out;
    auto emit = [&](uint8_t value, int run) {
        if (run == 1 && value < 0xC0) {
            out.push_back(value);
        } else {
            out.push_back(static_cast<uint8_t>(0xC0 + run));
            out.push_back(value);
        }
    };
    uint8_t value = line[0];
    int run = 1;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == value) {
            if (++run == 63) {
                emit(value, run);
                // The value stays current with nothing pending, so 64 bytes of 5 give 0xFF, 5 and
                // then a literal 5.
                run = 0;
            }
        } else {
            if (run > 0) emit(value, run);
            value = line[i];
            run = 1;
        }
    }
    if (run > 0) emit(value, run);
    return out;
}

Bytes Expand(const Bytes& coded) {
    Bytes out;
    for (size_t i = 0; i < coded.size(); ++i) {
        if (coded[i] < 0xC0) {
            out.push_back(coded[i]);
        } else {
            // A count of 0 adds nothing but still skips its value; at() throws if the value is
            // missing.
            out.insert(out.end(), coded[i] - 0xC0u, coded.at(i + 1));
            ++i;
        }
    }
    return out;
}

// Starting the position past the fill makes the first Fetch read from the file.
Decoder::Decoder(int32_t file, uint32_t size) : file_(file), buffer_(size), fill_(size), position_(size + 1) {}

bool Decoder::Fetch(uint8_t* b) {
    if (position_ >= fill_) {
        const int32_t got = fill_ == 0 ? 0 : HostReadFile(file_, buffer_.data(), fill_);
        // The fill is also the size of the next request, so once it is 0 no further read is made.
        fill_ = got > 0 ? static_cast<uint32_t>(got) : 0;
        position_ = 0;
        if (fill_ == 0) return false;
    }
    *b = buffer_[position_++];
    return true;
}

int32_t Decoder::Line(uint8_t* out, int32_t length) {
    if (length <= 0) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < length; ++i) out[i] = 0;
    // Finishes the run left by the previous call: 0xC5, 0xAA read as lines of 3 leaves two 0xAA
    // for here.
    while (count_ > 0) {
        if (n == length) return n;
        out[n++] = value_;
        --count_;
    }
    while (n < length) {
        uint8_t b;
        if (!Fetch(&b)) return n;
        if (b < 0xC0) {
            out[n++] = b;
            continue;
        }
        count_ = b & 0x3F;
        if (!Fetch(&value_)) {
            count_ = 0;
            return n;
        }
        while (count_ > 0) {
            if (n == length) return n;
            out[n++] = value_;
            --count_;
        }
    }
    return n;
}

Bytes Interleave(const uint8_t* planes, uint32_t planeBytes) {
    Bytes row(3 * size_t{planeBytes});
    for (uint32_t j = 0; j < planeBytes; ++j) {
        for (uint32_t k = 0; k < 3; ++k) row[3 * j + k] = planes[k * planeBytes + j];
    }
    return row;
}

Bytes Split(const Bytes& line, int32_t width, int32_t plane) {
    Bytes out(static_cast<size_t>(width), 0);
    // The second condition leaves zeros where the line is too short.
    for (size_t i = 0; i < out.size() && 3 * i + plane < line.size(); ++i) out[i] = line[3 * i + plane];
    return out;
}

} // namespace oracle
