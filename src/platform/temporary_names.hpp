// The names of the temporary files the programs write beside a destination:
// ".NAME.kalven-" and six letters and digits, a new six for each try.
#pragma once

#include <cstdint>
#include <string>

// The next name to try, from `state`, which must not be 0.
inline std::string next_temporary_name(const std::string& directory, const std::string& base, std::uint64_t& state)
{
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = directory + "." + base + ".kalven-";
    for (int i = 0; i < 6; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        name += letters[state % (sizeof letters - 1)];
    }
    return name;
}
