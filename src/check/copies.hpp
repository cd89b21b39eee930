// SPDX-License-Identifier: GPL-2.0-or-later
// The copies kalven-check writes: the exact copy, every real program
// number mapped and no other byte changed, and the Standard MIDI files of an
// XMI file's songs, both following the file's own set-up. From memory to
// memory, like the check.
#pragma once

#include "byte_stream.hpp"
#include "check.hpp"
#include "device_report.hpp"
#include "loops.hpp"
#include "patch_map.hpp"
#include "smf_writer.hpp"
#include "structure.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The real program changes of a file whose structure reads to the end.
struct ExactPlan {
    Structure structure;
    std::vector<std::uint64_t> programs; // offsets of the program numbers
    std::vector<std::uint8_t> lines;     // the map line (from 0) each is mapped by
    std::vector<std::optional<std::uint8_t>> named; // the program a memory timbre's name gives instead, if any
    DeviceReport devices;
};

ExactPlan plan_exact_copy(std::span<const std::uint8_t> source, const CheckOptions& options = {});

// Writes `source` with every program number in `plan` mapped through its
// line of `patch_table` and no other byte changed; false when a write failed.
bool write_exact_copy(std::span<const std::uint8_t> source, const ExactPlan& plan,
                      const PatchTable& patch_table, ByteSink& destination);

// What --write-smf writes of a source, a Standard MIDI file or an XMI file:
// its rendering for a General MIDI device, or, for music its own messages
// say is for General MIDI, GS or XG, or likely so (unless `any_device`), the music as it
// is. One parse reads the set-up and the loops, a second writes. The loops
// are played as `play` says; music written as it is keeps its bytes unless
// their passes are to be written out.
struct GmRendering {
    Structure structure;
    DeviceReport devices;
    LoopReading loops;
    SmfConversion conversion;
    bool as_it_is = false;
};

GmRendering render_for_gm(std::span<const std::uint8_t> source, const PatchTable& patch_table,
                          const CheckOptions& options, bool any_device, LoopPlay play = {});
