#include "read/rle_decode.h"

#include <bit>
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
// many were copied.
uint32_t CopyLiterals(const uint8_t* in, uint8_t* out, uint32_t limit) {
    uint32_t i = 0;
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

// What one step of the bulk loop may touch: 8 bytes loaded plus the value
// byte of a count byte found last among them; up to 7 literals and then the
// longest run, 63 bytes, in whole 8-byte stores.
constexpr uint32_t BulkInput = 9;
constexpr uint32_t BulkOutput = 7 + 64;

// Decodes whole tokens while the buffer and the line both have room for the
// largest step. Works 8 bytes at a time and may store past the bytes it
// produces, but only inside the line, where later bytes overwrite them.
// Leaves the rest, near either end, to the byte-wise path.
void DecodeBulk(RleReadState* state, uint8_t* line, uint32_t size, uint32_t* produced) {
    // The word tricks below read byte order from the low end.
    if constexpr (std::endian::native != std::endian::little) return;
    const uint8_t* in = state->Buffer;
    const uint32_t fill = state->FillLength;
    uint32_t position = state->Position;
    uint32_t done = *produced;
    while (position + BulkInput <= fill && done + BulkOutput <= size) {
        // Both loads depend only on the position, so they overlap; the value
        // byte of a count byte at index i of `word` is byte i of `next`.
        uint64_t word, next;
        std::memcpy(&word, in + position, 8);
        std::memcpy(&next, in + position + 1, 8);
        std::memcpy(line + done, &word, 8);
        const uint64_t counts = CountBytesIn(word);
        if (counts == 0) {
            position += 8;
            done += 8;
            continue;
        }
        // Little-endian: the lowest flagged byte is the first count byte.
        const uint32_t shift = static_cast<uint32_t>(__builtin_ctzll(counts)) & ~7u;
        const uint32_t literals = shift / 8;
        const auto count = static_cast<uint32_t>(word >> shift) & CountMask;
        const auto value = static_cast<uint8_t>(next >> shift);
        position += literals + 2;
        done += literals;
        const uint64_t run = 0x0101010101010101ull * value;
        std::memcpy(line + done, &run, 8);
        for (uint32_t k = 8; k < count; k += 8) std::memcpy(line + done + k, &run, 8);
        done += count;
        state->RunValue = value;
    }
    state->Position = position;
    *produced = done;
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
        DecodeBulk(state, line, size, &done);
        if (done == size || state->Position == state->FillLength) continue;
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
