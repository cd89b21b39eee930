// SPDX-License-Identifier: GPL-2.0-or-later
// The three files read beside the music: the map, the timbre map and the
// set-up file, from their bytes already read to what the check uses, or the
// failure kalven-check stops with. The command line and the page both call
// it; the files are read by them.
#pragma once

#include "failure.hpp"
#include "patch_map.hpp"
#include "patch_setup.hpp"
#include "timbre_names.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The map every check and copy goes by, and its suspect lines with the
// words every form warns of them in.
struct MapInput {
    PatchTable table{};
    std::vector<MapLineProblem> suspects;
    std::vector<std::string> warnings; // map_warning's, one for each suspect line
};

// The map `name` from its text as read. Only its first patch_text_limit
// bytes can reach the table; `read_failed` says that the text ends where a
// read failed, as parse_patch_table takes it. MAP_TOO_SHORT when the text
// fills less than the table; `map` is then left as it was.
Failure load_map_input(std::span<const std::uint8_t> text, bool read_failed, const std::string& name,
                       MapInput& map);

// The timbre map `name` from its text; BAD_TIMBRES_LINE with the line's
// number and why, leaving `timbres` as it was.
Failure load_timbres_input(std::span<const std::uint8_t> text, const std::string& name,
                           std::shared_ptr<const TimbreMap>& timbres);

// The set-up file `name` from its bytes into `sounds`' setup and
// setup_name: `song` (from 1) of an XMI file alone, 0 for every song's.
// With `unit`, an MT-32 message to another unit number becomes one the
// MT-32 does not answer to, as the music's own do. BAD_SETUP with the
// offset of the byte where it stops being one, leaving `sounds` as it was.
Failure load_setup_input(std::span<const std::uint8_t> bytes, const std::string& name, std::size_t song,
                         std::optional<std::uint8_t> unit, SoundOptions& sounds);
