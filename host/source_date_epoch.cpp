/*
 * Reads a time in seconds from a string or the environment, and stops with a usage error when the
 * text is not wholly a number in range.
 */
#include "host/source_date_epoch.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/printable_name.h"
#include "host/tool_error.h"

std::optional<int64_t> ParseSourceDateEpoch(const char* value) {
    if (value == nullptr || *value == '\0') return std::nullopt;
    const char* end = value + std::strlen(value);
    int64_t seconds = 0;
    const auto [stop, error] = std::from_chars(value, end, seconds);
    // Trailing characters, as in 12x, leave stop short of end; a number too large for 64 bits sets
    // error.
    if (error != std::errc() || stop != end || seconds < 0 || seconds > LatestSourceDate) {
        FailUsage("SOURCE_DATE_EPOCH wants a number of seconds from 0 to " + std::to_string(LatestSourceDate) +
                  ", not '" + PrintableName(value) + "'");
    }
    return seconds;
}

std::optional<int64_t> SourceDateEpoch() { return ParseSourceDateEpoch(std::getenv("SOURCE_DATE_EPOCH")); }
