// SPDX-License-Identifier: GPL-2.0-or-later
// The map at the head of every fuzz input that needs one: a first byte m;
// when m is odd the next 128 bytes are the map, otherwise entry p is p + m.
#pragma once

#include "patch_map.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Fills `table` from the head of the input and returns how many bytes that
// took, or 0 when the input is too short to hold its map.
inline std::size_t take_fuzz_map(const std::uint8_t* data, std::size_t size, PatchTable& table)
{
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        if (size < 1 + table.size())
            return 0;
        std::copy_n(data + 1, table.size(), table.begin());
        return 1 + table.size();
    }
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<std::uint8_t>(p + data[0]);
    return 1;
}
