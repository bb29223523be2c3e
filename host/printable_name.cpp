/*
 * Makes file names fit for messages. NameShownAs objects register substitute names in one map,
 * shared by all threads under a mutex; ShownName looks a name up there, and PrintableName escapes
 * the result, so a substitute is escaped too. PagePrefix builds on that.
 */
#include "host/printable_name.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "host/contract.h"
#include "host/utf8.h"

namespace fs = std::filesystem;

namespace {

std::mutex ShownLock;
std::map<fs::path, fs::path>& ShownNames() { // guarded by ShownLock
    static std::map<fs::path, fs::path> names;
    return names;
}

// C0, DEL and the C1 controls (U+0080 to U+009F).
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

} // namespace

fs::path ShownName(const fs::path& name) {
    std::lock_guard lock(ShownLock);
    const auto found = ShownNames().find(name);
    // Returned by value: the copy is made while the lock is held, so a later erase cannot touch
    // it.
    return found == ShownNames().end() ? name : found->second;
}

NameShownAs::NameShownAs(fs::path actual, const fs::path& shown) : actual_(std::move(actual)) {
    std::lock_guard lock(ShownLock);
    // Keyed by actual_, as the parameter has been moved from by now.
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
    // The loop ends because each step takes at least one byte.
    for (size_t at = 0; at < bytes.size();) {
        const Utf8Step step = NextUtf8(bytes, at);
        if (step.Valid && !IsControl(step.Value)) {
            shown.append(bytes, at, step.Length);
        } else {
            // Each byte is escaped separately, so the valid two-byte control U+009B comes out as
            // \xc2\x9b.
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
    // With position 0, rfind tests only the start of the message and doesn't search the rest.
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

std::string PagePrefix(const std::filesystem::path& file, int32_t page) {
    return PrintableName(file) + ": page " + std::to_string(page) + ": ";
}
