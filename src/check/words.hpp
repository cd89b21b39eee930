// Small pieces of the reports' English.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "1 song", "3 songs".
inline std::string plural(std::size_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}
