#include "host/printable_name.h"

#include <cstdint>

#include "host/utf8.h"

namespace {

// C0, DEL and the C1 controls (U+0080 to U+009F).
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

} // namespace

std::string PrintableName(const std::filesystem::path& name) {
    static constexpr char Digits[] = "0123456789abcdef";
    const std::string& bytes = name.native();
    std::string shown;
    shown.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const Utf8Step step = NextUtf8(bytes, at);
        if (step.Valid && !IsControl(step.Value)) {
            shown.append(bytes, at, step.Length);
        } else {
            for (size_t k = at; k < at + step.Length; ++k) {
                const auto c = static_cast<uint8_t>(bytes[k]);
                shown += "\\x";
                shown += Digits[c >> 4];
                shown += Digits[c & 15];
            }
        }
        at += step.Length;
    }
    return shown;
}

std::string WithoutPrefix(const std::string& message, const std::string& prefix) {
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}
