#include "host/printable_name.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace {

std::mutex ShownLock;
std::map<fs::path, fs::path>& ShownNames() { // guarded by ShownLock
    static std::map<fs::path, fs::path> names;
    return names;
}

// The length of the valid UTF-8 sequence of a printable character at `at`,
// or 0 where the byte there must be escaped.
size_t PrintableLength(const std::string& bytes, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    size_t length;
    uint8_t low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2) low = 0xA0; // U+0080 to U+009F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
    }
    return length;
}

} // namespace

fs::path ShownName(const fs::path& name) {
    std::lock_guard lock(ShownLock);
    const auto found = ShownNames().find(name);
    return found == ShownNames().end() ? name : found->second;
}

NameShownAs::NameShownAs(fs::path actual, const fs::path& shown) : actual_(std::move(actual)) {
    std::lock_guard lock(ShownLock);
    ShownNames()[actual_] = shown;
}

NameShownAs::~NameShownAs() {
    std::lock_guard lock(ShownLock);
    ShownNames().erase(actual_);
}

std::string PrintableName(const fs::path& name) {
    static constexpr char Digits[] = "0123456789abcdef";
    const std::string bytes = ShownName(name).native();
    std::string shown;
    shown.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = PrintableLength(bytes, at);
        if (length > 0) {
            shown.append(bytes, at, length);
            at += length;
            continue;
        }
        const auto c = static_cast<uint8_t>(bytes[at++]);
        shown += "\\x";
        shown += Digits[c >> 4];
        shown += Digits[c & 15];
    }
    return shown;
}
