// Small pieces of the reports' English.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

// "1 song", "3 songs".
inline std::string plural(std::size_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Seconds to the microsecond: the tempo map gives no finer time, and a
// script comparing shifts should not meet 0.010000000000005116.
inline double to_microseconds(double seconds) { return std::round(seconds * 1e6) / 1e6; }
