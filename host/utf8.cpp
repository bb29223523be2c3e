/*
 * Splits bytes into well-formed UTF-8 characters and broken runs. Each step takes at least one
 * byte, so a loop that adds Length to its position reaches the end.
 */
#include "host/utf8.h"

#include <cstdint>

Utf8Step NextUtf8(std::string_view bytes, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) return {1, true, lead};
    size_t length;
    uint8_t low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        // A continuation byte with no lead, or a byte that starts no valid character: C0, C1 and
        // F5 upwards.
        return {1, false, 0};
    }
    // The shift leaves the lead's value bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t value = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const bool fits = at + k < bytes.size() && byte(at + k) >= (k == 1 ? low : 0x80) &&
                          byte(at + k) <= (k == 1 ? high : 0xBF);
        // The byte that does not fit is left for the next step: E2 82 41 gives a broken run of 2,
        // then the letter A.
        if (!fits) return {k, false, 0};
        value = (value << 6) | (byte(at + k) & 0x3F);
    }
    return {length, true, value};
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const Utf8Step step = NextUtf8(bytes, at);
        if (!step.Valid) return false;
        at += step.Length;
    }
    return true;
}
