// SPDX-License-Identifier: GPL-2.0-or-later
// What a rendering for General MIDI changed, counted for the report, which
// needs no more of the renderer than these numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// What the rendering changed, for the report.
struct RenderCounts {
    std::size_t programs_at_start = 0;
    std::size_t pans_at_start = 0; // the parts' power-on pans
    std::size_t bend_ranges = 0;
    std::size_t pans_mirrored = 0;
    std::size_t notes_transposed = 0;
    std::size_t fine_tunes = 0;
    std::size_t volumes = 0;
    std::size_t rhythm_keys_moved = 0;
    std::size_t rhythm_keys_kept = 0; // notes on keys given a memory timbre, which keep their key
    std::size_t master_volumes = 0;
    std::size_t reverbs = 0;
    std::size_t notes_not_received = 0;
    std::size_t notes_folded = 0;    // played an octave or more nearer, as the MT-32 plays them
    std::size_t not_received = 0;    // controllers and pressures the MT-32 ignores, left out
    std::size_t resets_left_out = 0; // General MIDI, GS and XG resets, which the MT-32 ignores
    std::size_t rhythm_programs_left_out = 0; // a rhythm part takes none
    std::uint16_t channels_not_received = 0; // a bit a source channel whose notes were left out
    std::uint16_t bend_channels = 0;         // a bit a written channel given a bend range
    std::uint8_t bend_range = 0xFF;          // the one range given, if all were the same
    bool several_bend_ranges = false;
    // An XMI's program changes that call up a timbre of the game's library
    // (by the TIMB chunk or a bank change, CC 114), which the file does not
    // hold: channel, bank and program, each from 0, once each.
    std::vector<std::array<std::uint8_t, 3>> library_timbres;
};
