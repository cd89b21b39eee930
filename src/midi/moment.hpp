// SPDX-License-Identifier: GPL-2.0-or-later
// A place in the music: where a message, a program change or a note is.
#pragma once

#include "structure.hpp"

#include <cstdint>
#include <tuple>

struct Moment {
    std::int32_t track = 0; // the SMF track or XMI song, from 0
    std::int64_t tick = 0;
    std::uint64_t offset = 0;
};

// Within an SMF the time decides, then the track, then the offset; within
// an XMI the song, then the time, then the offset.
inline bool earlier(const Moment& a, const Moment& b, MusicFormat format)
{
    if (format == MusicFormat::XMI)
        return std::tie(a.track, a.tick, a.offset) < std::tie(b.track, b.tick, b.offset);
    return std::tie(a.tick, a.track, a.offset) < std::tie(b.tick, b.track, b.offset);
}
