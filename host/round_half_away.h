// Rounding to the nearest whole number, halves away from zero, as
// std::lround does, but inline: pcx then needs no maths library at all,
// which saves loading one at every start.
#ifndef PCX_HOST_ROUND_HALF_AWAY_H
#define PCX_HOST_ROUND_HALF_AWAY_H

#include <cstdint>

// `value` must be finite and less than 2^63 in magnitude.
constexpr int64_t RoundHalfAway(double value) {
    const auto whole = static_cast<int64_t>(value); // toward zero
    const double rest = value - static_cast<double>(whole); // exact for any double
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return whole;
}

#endif
