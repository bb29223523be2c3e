// Reading UTF-8 a character at a time, for names that may hold any byte.
#ifndef PCX_HOST_UTF8_H
#define PCX_HOST_UTF8_H

#include <cstddef>
#include <string_view>

struct Utf8Step {
    size_t Length;   // bytes taken: the character, or the broken run to replace by one U+FFFD
    bool Valid;      // a well-formed character (no overlong form, surrogate or value past U+10FFFF)
    char32_t Value;  // the character, when valid
};

// The step at `at` (< bytes.size()). A broken sequence is its longest start
// that could still have become a character (at least one byte), as the
// Unicode standard's "maximal subpart" has it: decoders that replace agree
// on where each U+FFFD goes.
Utf8Step NextUtf8(std::string_view bytes, size_t at);

bool IsValidUtf8(std::string_view bytes);

#endif
