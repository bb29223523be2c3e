#include "read/rle_decode.h"

#include <bit>
#include <cstring>

#include "filter/kernel.h"
#include "filter/line_kernels.h"
#include "format/block_masks.h"
#include "format/run_length.h"

namespace {

bool IsCountByte(uint8_t b) { return b >= RunPairFlag; }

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

// Copies 16 bytes at a time: stores up to 15 bytes past `count`, and 16
// when it is 0.
void CopyWide(uint8_t* out, const uint8_t* in, uint32_t count) {
    uint32_t k = 0;
    do {
        std::memcpy(out + k, in + k, 16);
        k += 16;
    } while (k < count);
}

// The same for `count` copies of the byte that `run` holds eight times.
void FillWide(uint8_t* out, uint64_t run, uint32_t count) {
    uint32_t k = 0;
    do {
        std::memcpy(out + k, &run, 8);
        std::memcpy(out + k + 8, &run, 8);
        k += 16;
    } while (k < count);
}

// What the block loop may touch: a block of 64 bytes, the value byte after
// it, and 16-byte loads of literals that start inside it; stores of up to 16
// bytes past what it produces.
constexpr uint32_t BlockBytes = MaskBlockBytes;
constexpr uint32_t BlockInput = BlockBytes + 16;
constexpr uint32_t WideSlack = 16;
constexpr uint32_t ShortToken = 16; // literals and runs below this take one store each

struct BlockCursor {
    const uint8_t* Next; // first byte of the first token not yet produced
    uint8_t* Out;        // next byte of the line to produce
    uint8_t* Limit;      // Out may not pass this: the line's end less WideSlack
};

// Produces the literals and runs that end at the count bytes in `counts`, in
// order. Returns false, leaving the cursor before the token, at the first
// that would pass the limit.
PCX_SHARED_BY_LEVELS bool DecodeBlockTokens(BlockCursor* c, const uint8_t* block, uint64_t counts) {
    // Up to here a short literal span and a short run always fit.
    uint8_t* const roomy = c->Limit - 2 * ShortToken;
    const uint8_t* next = c->Next;
    uint8_t* out = c->Out;
    bool fits = true;
    while (counts != 0) {
        const uint8_t* at = block + std::countr_zero(counts);
        counts &= counts - 1;
        const auto literals = static_cast<size_t>(at - next);
        const size_t count = at[0] & RunCountMask;
        const uint64_t run = 0x0101010101010101ull * at[1];
        if (literals < ShortToken && count < ShortToken && out <= roomy) {
            // The common case, without a loop whose end the branch predictor would miss.
            std::memcpy(out, next, 16);
            std::memcpy(out + literals, &run, 8);
            std::memcpy(out + literals + 8, &run, 8);
        } else if (literals + count <= static_cast<size_t>(c->Limit - out)) {
            CopyWide(out, next, static_cast<uint32_t>(literals));
            FillWide(out + literals, run, static_cast<uint32_t>(count));
        } else {
            fits = false;
            break;
        }
        out += literals + count;
        next = at + 2;
    }
    c->Next = next;
    c->Out = out;
    return fits;
}

// Decodes whole tokens a block of input at a time. The count bytes of each
// block are found at once, so the loop over them does not wait on one token
// to learn where the next starts. Stops short of the line's end and the
// buffer's end, with Position at a token's start. `Masks` finds the count
// flags of a block (format/block_masks.h).
template <class Masks>
PCX_SHARED_BY_LEVELS void DecodeBlocks(RleReadState* state, uint8_t* line, uint32_t size, uint32_t* produced) {
    if (size < WideSlack + 2 * ShortToken || *produced > size - WideSlack) return;
    if (state->Position + BlockInput > state->FillLength) return;
    const uint8_t* const in = state->Buffer;
    const uint8_t* const lastBlock = in + (state->FillLength - BlockInput);
    BlockCursor c{in + state->Position, line + *produced, line + (size - WideSlack)};
    uint64_t valueFirst = 0;
    for (const uint8_t* block = c.Next; block <= lastBlock; block += BlockBytes) {
        const uint64_t counts = CountBytesOfBlock(Masks::HighBytes(block), valueFirst);
        valueFirst = counts >> 63;
        if (!DecodeBlockTokens(&c, block, counts)) break;
        // Literals after the block's last run; the next block starts past
        // them, or inside the last run when its value byte is there.
        const uint8_t* const end = block + BlockBytes;
        if (c.Next < end) {
            const auto literals = static_cast<size_t>(end - c.Next);
            if (literals > static_cast<size_t>(c.Limit - c.Out)) break;
            CopyWide(c.Out, c.Next, static_cast<uint32_t>(literals));
            c.Out += literals;
            c.Next = end;
        }
        // Stop before forming a pointer past the buffer.
        if (static_cast<size_t>(lastBlock - block) < BlockBytes) break;
    }
    state->Position = static_cast<uint32_t>(c.Next - in);
    *produced = static_cast<uint32_t>(c.Out - line);
}

uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The data ended after `done` bytes: the rest of the line reads as 0.
int32_t EndShort(uint8_t* line, uint32_t done, uint32_t size) {
    std::memset(line + done, 0, size - done);
    return static_cast<int32_t>(done);
}

template <class Masks>
PCX_SHARED_BY_LEVELS int32_t DecodeLine(uint8_t* line, int32_t file, int32_t length, RleReadState* state) {
    if (length <= 0) return 0;
    const auto size = static_cast<uint32_t>(length);
    uint32_t done = Smaller(static_cast<uint32_t>(state->RunCount), size);
    Fill(line, state->RunValue, done);
    state->RunCount -= static_cast<int32_t>(done);

    while (done < size) {
        if (state->Position >= state->FillLength && !RefillReadBuffer(file, state)) return EndShort(line, done, size);
        DecodeBlocks<Masks>(state, line, size, &done);
        if (done == size || state->Position == state->FillLength) continue;
        const uint8_t* in = state->Buffer + state->Position;
        const uint32_t literals = CopyLiterals(in, line + done, Smaller(state->FillLength - state->Position, size - done));
        done += literals;
        state->Position += literals;
        if (done == size || state->Position == state->FillLength) continue;

        const uint32_t count = in[literals] & RunCountMask;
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
    return DecodeLine<WordMasks>(line, file, length, state);
}

#if PCX_KERNELS_SSE2
PCX_TARGET_SSE2 int32_t RleDecodeLineSse2(uint8_t* line, int32_t file, int32_t length, RleReadState* state) {
    return DecodeLine<Sse2Masks>(line, file, length, state);
}
#endif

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
