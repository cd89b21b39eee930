// SPDX-License-Identifier: GPL-2.0-or-later
// What General MIDI sound a timbre's name calls for, read as a person reads
// it, and the timbre map, the user's own word on names; and the choice the
// two make for a memory timbre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The General MIDI program (0 to 127) an instrument's name says, or none
// where it names no instrument: its family from the instrument words and the
// abbreviations synth sound lists use, then the program within it.
std::optional<std::uint8_t> program_from_name(std::string_view name);

// The General MIDI drum key (35 to 81) a drum's name says, or none.
std::optional<std::uint8_t> drum_key_from_name(std::string_view name);

// The 16 families of General MIDI's programs, eight programs each.
inline constexpr std::size_t gm_family(std::uint8_t program) { return (program & 0x7F) / 8u; }

// One line of a timbre map: `NAME = PROGRAM`.
struct TimbreMapLine {
    std::string name;         // as matched: trimmed, in lower case
    std::uint8_t program = 0; // 0 to 127
    std::size_t line = 0;     // from 1
};

struct TimbreMap {
    std::vector<TimbreMapLine> lines;

    // The first line that names `name`, whatever its case and the blanks or
    // NULs around it.
    const TimbreMapLine* find(std::string_view name) const;
};

// A line that cannot be read, or line 0 when every line could.
struct TimbreMapProblem {
    std::size_t line = 0;
    std::string_view why;

    explicit operator bool() const { return line != 0; }
};

// Reads a timbre map's text. Blank lines and comments ('#' outside quotes,
// to the end of the line) are skipped; a NAME in double quotes may hold
// '#' and '='.
TimbreMapProblem parse_timbre_map(std::span<const std::uint8_t> text, TimbreMap& map);

// What a memory timbre's name gives, and why.
enum class ChosenBy : std::uint8_t {
    NAME,       // the judgment of its name
    TIMBRE_MAP, // a line of the timbre map
    OWN_LINE,   // its name says nothing: the program's own line decides
};

struct TimbreChoice {
    std::optional<std::uint8_t> program; // 0 to 127; none for OWN_LINE
    ChosenBy by = ChosenBy::OWN_LINE;
    std::size_t map_line = 0; // of TIMBRE_MAP
};

// The timbre map first, then the name.
TimbreChoice choose_program(std::string_view name, const TimbreMap* map);

// A rhythm key given a memory timbre: the drum key its name says, or none.
std::optional<std::uint8_t> choose_drum_key(std::string_view name);
