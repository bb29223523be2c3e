#include "read/rle_decode.h"

#include <cstring>

#include "filter/kernel.h"

namespace {

constexpr uint8_t CountFlags = 0xC0;
constexpr uint8_t CountMask = 0x3F;
constexpr uint64_t HighBits = 0x8080808080808080ull;

bool IsCountByte(uint8_t b) { return b >= CountFlags; }

// Nonzero when any of the 8 bytes has both top bits set: bit 6 shifted onto
// bit 7 stays inside its own byte.
uint64_t CountBytesIn(uint64_t word) { return word & (word << 1) & HighBits; }

// Copies literal bytes from `in` until a count byte or `limit`; returns how
// many were copied. Works 8 bytes at a time where the span allows.
uint32_t CopyLiterals(const uint8_t* in, uint8_t* out, uint32_t limit) {
    uint32_t i = 0;
    while (i + 8 <= limit) {
        uint64_t word;
        std::memcpy(&word, in + i, 8);
        if (const uint64_t counts = CountBytesIn(word)) {
            // Little-endian load: the lowest set high bit marks the first count byte.
            const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(counts)) / 8;
            std::memcpy(out + i, in + i, k);
            return i + k;
        }
        std::memcpy(out + i, &word, 8);
        i += 8;
    }
    while (i < limit && !IsCountByte(in[i])) {
        out[i] = in[i];
        ++i;
    }
    return i;
}

void Fill(uint8_t* out, uint8_t value, uint32_t count) {
    if (count <= 8) {
        for (uint32_t i = 0; i < count; ++i) out[i] = value;
    } else {
        std::memset(out, value, count);
    }
}

uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The data ended after `done` bytes: the rest of the line reads as 0.
int32_t EndShort(uint8_t* line, uint32_t done, uint32_t size) {
    std::memset(line + done, 0, size - done);
    return static_cast<int32_t>(done);
}

} // namespace

bool RefillReadBuffer(int32_t file, RleReadState* state) {
    state->Position = 0;
    if (state->FillLength == 0) return false;
    const int32_t got = HostReadFile(file, state->Buffer, state->FillLength);
    // A failed read counts as nothing read; a kernel that reports more than
    // was asked is held to the buffer.
    state->FillLength = got <= 0 ? 0 : Smaller(static_cast<uint32_t>(got), state->FillLength);
    return state->FillLength > 0;
}

int32_t RleDecodeLine(uint8_t* line, int32_t file, int32_t length, RleReadState* state) {
    if (length <= 0) return 0;
    const auto size = static_cast<uint32_t>(length);
    uint32_t done = Smaller(static_cast<uint32_t>(state->RunCount), size);
    Fill(line, state->RunValue, done);
    state->RunCount -= static_cast<int32_t>(done);

    while (done < size) {
        if (state->Position >= state->FillLength && !RefillReadBuffer(file, state)) return EndShort(line, done, size);
        const uint8_t* in = state->Buffer + state->Position;
        const uint32_t literals = CopyLiterals(in, line + done, Smaller(state->FillLength - state->Position, size - done));
        done += literals;
        state->Position += literals;
        if (done == size || state->Position == state->FillLength) continue;

        const uint32_t count = in[literals] & CountMask;
        ++state->Position;
        if (state->Position >= state->FillLength && !RefillReadBuffer(file, state)) {
            // The data ended between a count byte and its value: the run is dropped.
            return EndShort(line, done, size);
        }
        state->RunValue = state->Buffer[state->Position++];
        const uint32_t now = Smaller(count, size - done);
        Fill(line + done, state->RunValue, now);
        done += now;
        state->RunCount = static_cast<int32_t>(count - now);
    }
    return static_cast<int32_t>(size);
}

int32_t ReadRawLine(uint8_t* line, int32_t file, int32_t length, RleReadState* state) {
    if (length <= 0) return 0;
    const auto size = static_cast<uint32_t>(length);
    uint32_t done = 0;
    while (done < size) {
        if (state->Position >= state->FillLength && !RefillReadBuffer(file, state)) return EndShort(line, done, size);
        const uint32_t span = Smaller(state->FillLength - state->Position, size - done);
        std::memcpy(line + done, state->Buffer + state->Position, span);
        done += span;
        state->Position += span;
    }
    return static_cast<int32_t>(done);
}
