#include "read/rle_decode.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "filter/kernel.h"
#include "filter/line_kernels.h"
#include "format/block_masks.h"
#include "format/run_length.h"
#include "read/short_run_groups.h"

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

// The counts of `counts` from the cursor on.
uint64_t CountsFrom(const BlockCursor& c, const uint8_t* block, uint64_t counts) {
    const auto skipped = static_cast<uint64_t>(c.Next - block);
    return skipped < BlockBytes ? counts >> skipped << skipped : 0;
}

// Produces the rest of a block from the cursor on: its tokens, then the
// literals after its last run. The next block starts past them, or inside
// the last run when its value byte is there. Returns false where a token
// would pass the limit.
PCX_SHARED_BY_LEVELS bool FinishBlock(BlockCursor* c, const uint8_t* block, uint64_t counts) {
    if (!DecodeBlockTokens(c, block, CountsFrom(*c, block, counts))) return false;
    const uint8_t* const end = block + BlockBytes;
    if (c->Next < end) {
        const auto literals = static_cast<size_t>(end - c->Next);
        if (literals > static_cast<size_t>(c->Limit - c->Out)) return false;
        CopyWide(c->Out, c->Next, static_cast<uint32_t>(literals));
        c->Out += literals;
        c->Next = end;
    }
    return true;
}

// One run after another, each found among the block's count bytes.
struct TokenSteps {
    static constexpr bool Slides = false;
    template <class Masks>
    PCX_SHARED_BY_LEVELS static bool Block(BlockCursor* c, const uint8_t* block, uint64_t counts) {
        return FinishBlock(c, block, counts);
    }
};

#if PCX_KERNELS_SSSE3
// Where the copies of each of a group's bytes start in the output, byte by
// byte, and how many bytes the group makes. No byte of the sums carries:
// the runs are short.
struct GroupOutput {
    uint64_t Starts;
    uint32_t Total;
};

PCX_SHARED_BY_LEVELS GroupOutput OutputOf(const uint8_t* in, const ShortRunGroupBytes& g) {
    constexpr uint64_t Ones = 0x0101010101010101ull;
    uint64_t word;
    std::memcpy(&word, in, sizeof word);
    const uint64_t lengths = (word << 8 & g.Values) | g.Literals;
    const uint64_t ends = lengths * Ones;
    return GroupOutput{ends - lengths, static_cast<uint32_t>(ends >> 56)};
}

// Decodes the eight coded bytes at `c->Next` at once where every run among
// them makes 1 to 15 copies (`shortHere`, Masks::ShortRuns) and they make 16
// bytes at most; else returns false and touches nothing. The trick: each
// byte's output length (0 for a count byte, its count for a value, 1 for a
// literal), summed up to it by one multiply, gives where its copies start.
// Those starts as a 16-bit mask over the output, summed up again per output
// byte, number the token each output byte belongs to, and the group's list
// of its bytes that are no count byte (read/short_run_groups.h) turns that
// number into the input byte to copy: two shuffles. A count byte in the last
// place is left for the next step. Stores 16 bytes at `c->Out`; loads 16 at
// `c->Next`.
PCX_TARGET_SSSE3 inline bool ExpandGroupSsse3(BlockCursor* c, uint32_t countsHere, uint32_t shortHere) {
    if ((countsHere & ~shortHere) != 0) return false;
    const ShortRunGroupBytes& g = ShortRunGroups[countsHere];
    const GroupOutput group = OutputOf(c->Next, g);
    // Out stays within the limit, as the token loop expects.
    if (group.Total > 16 || group.Total > static_cast<size_t>(c->Limit - c->Out)) return false;
    const uint64_t starts = group.Starts;
    const uint32_t total = group.Total;

    const __m128i bitLow = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i bitHigh = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i at = _mm_set_epi64x(0, static_cast<int64_t>(starts));
    const __m128i tokens = _mm_set_epi64x(0, static_cast<int64_t>(g.Kept));
    const __m128i zero = _mm_setzero_si128();
    const int low = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_and_si128(_mm_shuffle_epi8(bitLow, at), tokens), zero));
    const int high = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_and_si128(_mm_shuffle_epi8(bitHigh, at), tokens), zero));
    // Output byte j gets bit j of the starts' mask, as 0 or -1.
    const __m128i halves = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i bits = _mm_or_si128(bitLow, bitHigh);
    const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(low | high << 8), halves);
    __m128i started = _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
    started = _mm_add_epi8(started, _mm_slli_si128(started, 1));
    started = _mm_add_epi8(started, _mm_slli_si128(started, 2));
    started = _mm_add_epi8(started, _mm_slli_si128(started, 4));
    started = _mm_add_epi8(started, _mm_slli_si128(started, 8));
    // -(tokens started up to j) - 1 complemented: the token of byte j.
    const __m128i token = _mm_xor_si128(started, _mm_set1_epi8(-1));
    const __m128i source = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g.Tokens)), token);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->Next));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c->Out), _mm_shuffle_epi8(bytes, source));
    c->Out += total;
    c->Next += ShortRunGroup - (countsHere >> (ShortRunGroup - 1));
    return true;
}

#if PCX_KERNELS_AVX2
PCX_SHARED_BY_LEVELS int64_t Signed(uint64_t w) { return static_cast<int64_t>(w); }

// ExpandGroupSsse3 on two groups at once, one in each half of the AVX2
// registers: the group at `c->Next` and the one after it. Both groups lie
// in the block's first 64 bytes and the 16 bytes after them.
PCX_TARGET_AVX2 inline bool ExpandTwoGroupsAvx2(BlockCursor* c, uint32_t at, uint64_t counts, uint64_t shortRuns) {
    const auto countsA = static_cast<uint32_t>(counts >> at) & 0xFF;
    const uint32_t usedA = ShortRunGroup - (countsA >> (ShortRunGroup - 1));
    const auto countsB = static_cast<uint32_t>(counts >> (at + usedA)) & 0xFF;
    const auto longer = static_cast<uint32_t>((counts & ~shortRuns) >> at) & 0xFFFF;
    if (longer != 0) return false;
    const ShortRunGroupBytes& a = ShortRunGroups[countsA];
    const ShortRunGroupBytes& b = ShortRunGroups[countsB];
    const uint8_t* const inB = c->Next + usedA;
    const GroupOutput outA = OutputOf(c->Next, a), outB = OutputOf(inB, b);
    const uint32_t totalA = outA.Total, totalB = outB.Total;
    if (totalA > 16 || totalB > 16 || totalA + totalB > static_cast<size_t>(c->Limit - c->Out)) return false;

    const __m256i bitLow = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0,
                                            1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i bitHigh = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128,
                                             0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i starts = _mm256_set_epi64x(0, Signed(outB.Starts), 0, Signed(outA.Starts));
    // Each entry's list and Kept side by side, for both groups at once: the
    // list in each half's low eight bytes, Kept moved there.
    static_assert(offsetof(ShortRunGroupBytes, Kept) == sizeof(ShortRunGroupBytes::Tokens));
    const __m256i entries = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b.Tokens),
                                                reinterpret_cast<const __m128i*>(a.Tokens));
    const __m256i kept = _mm256_srli_si256(entries, 8);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_sad_epu8(_mm256_and_si256(_mm256_shuffle_epi8(bitLow, starts), kept), zero);
    const __m256i high = _mm256_sad_epu8(_mm256_and_si256(_mm256_shuffle_epi8(bitHigh, starts), kept), zero);
    const __m256i halves = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                            0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m256i bits = _mm256_or_si256(bitLow, bitHigh);
    const __m256i spread = _mm256_shuffle_epi8(_mm256_or_si256(low, _mm256_slli_epi64(high, 8)), halves);
    __m256i started = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bits), bits);
    started = _mm256_add_epi8(started, _mm256_slli_si256(started, 1));
    started = _mm256_add_epi8(started, _mm256_slli_si256(started, 2));
    started = _mm256_add_epi8(started, _mm256_slli_si256(started, 4));
    started = _mm256_add_epi8(started, _mm256_slli_si256(started, 8));
    const __m256i token = _mm256_xor_si256(started, _mm256_set1_epi8(-1));
    // The tokens number 0 to 7: they pick from the lists alone.
    const __m256i source = _mm256_shuffle_epi8(entries, token);
    const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(inB),
                                              reinterpret_cast<const __m128i*>(c->Next));
    const __m256i out = _mm256_shuffle_epi8(bytes, source);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c->Out), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c->Out + totalA), _mm256_extracti128_si256(out, 1));
    c->Out += totalA + totalB;
    c->Next = inB + ShortRunGroup - (countsB >> (ShortRunGroup - 1));
    return true;
}
#endif

// Eight coded bytes a step by ExpandGroupSsse3, or sixteen by
// ExpandTwoGroupsAvx2 where `Pairs`; where they cannot take them, their
// tokens one at a time. Needs SSSE3 and Masks::ShortRuns.
template <bool Pairs>
struct ShuffleSteps {
    // The next block starts where the steps stopped, at a token, rather than
    // 64 bytes on: the few bytes past the last step are then the next
    // block's first step, not the token loop's.
    static constexpr bool Slides = true;

    template <class Masks>
    PCX_SHARED_BY_LEVELS static bool Block(BlockCursor* c, const uint8_t* block, uint64_t counts) {
        const uint64_t shortRuns = Masks::ShortRuns(block);
        // Each step loads 16 bytes from where it starts, inside BlockInput.
        const uint8_t* const lastStep = block + (BlockBytes - ShortRunGroup);
        while (c->Next <= lastStep) {
            const auto at = static_cast<uint32_t>(c->Next - block);
#if PCX_KERNELS_AVX2
            if constexpr (Pairs) {
                if (at <= BlockBytes - 2 * ShortRunGroup && ExpandTwoGroupsAvx2(c, at, counts, shortRuns)) continue;
            }
#endif
            const auto countsHere = static_cast<uint32_t>(counts >> at) & 0xFF;
            const auto shortHere = static_cast<uint32_t>(shortRuns >> at) & 0xFF;
            if (!ExpandGroupSsse3(c, countsHere, shortHere)) {
                // Without a run here, only the line's end stopped it.
                if (countsHere == 0) return false;
                // The tokens up to and with the last run here, one at a time.
                const uint32_t last = at + 31 - static_cast<uint32_t>(std::countl_zero(countsHere));
                const uint64_t through = (uint64_t{2} << last) - 1;
                if (!DecodeBlockTokens(c, block, CountsFrom(*c, block, counts) & through)) return false;
            }
        }
        return true;
    }
};
#endif

// Decodes whole tokens a block of input at a time. The count bytes of each
// block are found at once, so the loop over them does not wait on one token
// to learn where the next starts. Stops short of the line's end and the
// buffer's end, with Position at a token's start. `Masks` finds the count
// flags of a block (format/block_masks.h), `Steps` produces its tokens.
template <class Masks, class Steps>
PCX_SHARED_BY_LEVELS void DecodeBlocks(RleReadState* state, uint8_t* line, uint32_t size, uint32_t* produced) {
    if (size < WideSlack + 2 * ShortToken || *produced > size - WideSlack) return;
    if (state->Position + BlockInput > state->FillLength) return;
    const uint8_t* const in = state->Buffer;
    const uint8_t* const lastBlock = in + (state->FillLength - BlockInput);
    BlockCursor c{in + state->Position, line + *produced, line + (size - WideSlack)};
    if constexpr (Steps::Slides) {
        // Each block starts at a token, so its first byte is no run's value.
        while (c.Next <= lastBlock) {
            const uint8_t* const block = c.Next;
            if (!Steps::template Block<Masks>(&c, block, CountBytesOfBlock(Masks::HighBytes(block), 0))) break;
        }
    } else {
        uint64_t valueFirst = 0;
        for (const uint8_t* block = c.Next; block <= lastBlock; block += BlockBytes) {
            const uint64_t counts = CountBytesOfBlock(Masks::HighBytes(block), valueFirst);
            valueFirst = counts >> 63;
            if (!Steps::template Block<Masks>(&c, block, counts)) break;
            // Stop before forming a pointer past the buffer.
            if (static_cast<size_t>(lastBlock - block) < BlockBytes) break;
        }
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

template <class Masks, class Steps = TokenSteps>
PCX_SHARED_BY_LEVELS int32_t DecodeLine(uint8_t* line, int32_t file, int32_t length, RleReadState* state) {
    if (length <= 0) return 0;
    const auto size = static_cast<uint32_t>(length);
    uint32_t done = Smaller(static_cast<uint32_t>(state->RunCount), size);
    Fill(line, state->RunValue, done);
    state->RunCount -= static_cast<int32_t>(done);

    while (done < size) {
        if (state->Position >= state->FillLength && !RefillReadBuffer(file, state)) return EndShort(line, done, size);
        DecodeBlocks<Masks, Steps>(state, line, size, &done);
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
    // A kernel that reports more than was asked is held to the buffer.
    state->FillLength = got <= 0 ? 0 : Smaller(static_cast<uint32_t>(got), state->FillLength);
    if (got < 0) state->ReadFailed = true;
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

#if PCX_KERNELS_SSSE3
PCX_TARGET_SSSE3 int32_t RleDecodeLineSsse3(uint8_t* line, int32_t file, int32_t length, RleReadState* state) {
    return DecodeLine<Sse2Masks, ShuffleSteps<false>>(line, file, length, state);
}
#endif

#if PCX_KERNELS_AVX2
PCX_TARGET_AVX2 int32_t RleDecodeLineAvx2(uint8_t* line, int32_t file, int32_t length, RleReadState* state) {
    return DecodeLine<Avx2Masks, ShuffleSteps<true>>(line, file, length, state);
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
