#include "write/rle_encode.h"

#include <bit>
#include <cstring>

#include "filter/kernel.h"

namespace {

constexpr uint8_t PairFlag = 0xC0;
constexpr uint32_t LongestRun = 63;

constexpr bool WordScan = std::endian::native == std::endian::little;
constexpr uint64_t EveryByte = 0x0101010101010101u;
constexpr uint64_t HighBits = 0x8080808080808080u;

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Byte index of the lowest flagged byte of a word; flags != 0.
inline uint32_t FirstFlagged(uint64_t flags) { return static_cast<uint32_t>(std::countr_zero(flags)) / 8; }

// One past the last byte of the run of `value` that starts at `start`.
uint32_t RunEnd(const uint8_t* line, uint32_t start, uint32_t length, uint8_t value) {
    uint32_t j = start + 1;
    if constexpr (WordScan) {
        const uint64_t pattern = EveryByte * value;
        for (; j + 8 <= length; j += 8) {
            const uint64_t differ = Load64(line + j) ^ pattern;
            if (differ != 0) return j + FirstFlagged(differ);
        }
    }
    while (j < length && line[j] == value) ++j;
    return j;
}

} // namespace

uint32_t RleCodeLine(const uint8_t* line, uint32_t length, uint8_t* coded) {
    uint32_t in = 0;
    uint32_t out = 0;
    while (in < length) {
        if constexpr (WordScan) {
            // Bytes unlike their successor are runs of one: a byte below 0xC0
            // is its own code, any other becomes C1 and itself. Eight bytes
            // at a time find how many such bytes come before the next run.
            // Stores may reach up to 8 bytes beyond the ones kept: the coded
            // output is at most twice the input read so far, so with 9 input
            // bytes left there is always room for that in a worst-case buffer.
            while (in + 9 <= length) {
                const uint64_t here = Load64(line + in);
                const uint64_t same = here ^ Load64(line + in + 1);
                // Exact for the lowest flagged byte, which is all that is used.
                const uint64_t equalToNext = (same - EveryByte) & ~same & HighBits;
                const uint32_t singles = equalToNext == 0 ? 8 : FirstFlagged(equalToNext);
                const uint64_t kept = singles == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * singles)) - 1;
                if ((here & (here << 1) & HighBits & kept) == 0) {
                    std::memcpy(coded + out, line + in, 8);
                    out += singles;
                } else {
                    for (uint32_t k = 0; k < singles; ++k) {
                        const uint8_t value = line[in + k];
                        const uint32_t pair = value >= PairFlag;
                        coded[out] = pair ? PairFlag | 1 : value;
                        coded[out + 1] = value;
                        out += 1 + pair;
                    }
                }
                in += singles;
                if (singles < 8) break;
            }
        }
        const uint8_t value = line[in];
        const uint32_t end = RunEnd(line, in, length, value);
        uint32_t run = end - in;
        for (; run >= LongestRun; run -= LongestRun) {
            coded[out++] = PairFlag | LongestRun;
            coded[out++] = value;
        }
        if (run == 1 && value < PairFlag) {
            coded[out++] = value;
        } else if (run > 0) {
            coded[out++] = static_cast<uint8_t>(PairFlag | run);
            coded[out++] = value;
        }
        in = end;
    }
    return out;
}

int32_t RleEncodeLine(int32_t file, const uint8_t* line, uint32_t length, uint8_t* coded) {
    const uint32_t count = RleCodeLine(line, length, coded);
    if (count == 0) return StatusSuccess;
    const int32_t written = HostWriteFile(file, coded, count);
    return written >= 0 && static_cast<uint32_t>(written) == count ? StatusSuccess : StatusWriteFailed;
}
