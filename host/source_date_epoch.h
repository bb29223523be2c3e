// SOURCE_DATE_EPOCH: the time a reproducible output gives as its own, in
// seconds since 1970-01-01 UTC.
#ifndef PCX_HOST_SOURCE_DATE_EPOCH_H
#define PCX_HOST_SOURCE_DATE_EPOCH_H

#include <cstdint>
#include <optional>
#include <string_view>

// Up to the end of year 9999, which four-digit dates hold.
inline constexpr int64_t LatestSourceDate = 253402300799;

// Empty when unset or empty; throws ToolError(Usage) for anything but a
// decimal number of seconds from 0 to LatestSourceDate.
std::optional<int64_t> ParseSourceDateEpoch(const char* value);

// The same, of the environment's SOURCE_DATE_EPOCH.
std::optional<int64_t> SourceDateEpoch();

#endif
