// SPDX-License-Identifier: GPL-2.0-or-later
// The names of the temporary files the programs write beside a destination:
// ".NAME.kalven-" and six letters and digits, a new six for each try. NAME
// is cut short where the whole would pass the longest name the folder takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the name adds to NAME.
inline constexpr std::size_t temporary_name_extra = 15;

// The next name to try, from `state`, which must not be 0; `longest` is the
// longest name, in bytes, the directory takes.
inline std::string next_temporary_name(const std::string& directory, const std::string& base, std::uint64_t& state,
                                       std::size_t longest = 255)
{
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::size_t room = longest > temporary_name_extra ? longest - temporary_name_extra : 0;
    std::size_t kept = base.size();
    if (kept > room) {
        // Never within a UTF-8 character: the name stays text.
        kept = room;
        while (kept > 0 && (static_cast<unsigned char>(base[kept]) & 0xC0) == 0x80)
            --kept;
    }
    std::string name = directory + "." + base.substr(0, kept) + ".kalven-";
    for (int i = 0; i < 6; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        name += letters[state % (sizeof letters - 1)];
    }
    return name;
}
