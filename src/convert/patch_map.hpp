// SPDX-License-Identifier: GPL-2.0-or-later
// The program-number map, read from patchcnv.txt: line k holds the General
// MIDI program (counted from 1) that replaces MT-32 program k.
#pragma once

#include "exit_status.hpp"
#include "patch_table.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A line is read in pieces of at most this many characters, its line feed
// included; a longer line fills more than one entry.
inline constexpr std::size_t patch_piece_length = 5;

// No more of the file than this can ever reach the table.
inline constexpr std::size_t patch_text_limit = patch_piece_length * 128;

// Fills `patch_table` from the text of a map file. `read_failed` tells that
// the text ends where a read of the file failed, not at the file's end.
// Returns COMPLETED or SHORT_PATCH_MAP.
ExitStatus parse_patch_table(std::span<const std::uint8_t> text, bool read_failed,
                             PatchTable& patch_table);

// A line of the map that gives KALVEN something other than what it seems to
// say: a number outside 1 to 128, or a line long enough that the pieces
// cut it into more than one entry.
enum class MapProblem : std::uint8_t { OUT_OF_RANGE, SPLIT };

struct MapLineProblem {
    MapProblem problem = MapProblem::OUT_OF_RANGE;
    std::size_t line = 1;    // of the text, from 1
    std::size_t program = 1; // the first entry it fills, from 1
    std::size_t entries = 1; // SPLIT: how many entries the line fills
    int value = 0;           // OUT_OF_RANGE: the number the piece holds
};

// The suspect lines among those that reach the table, in order.
std::vector<MapLineProblem> suspect_map_lines(std::span<const std::uint8_t> text);
