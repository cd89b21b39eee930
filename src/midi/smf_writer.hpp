// SPDX-License-Identifier: GPL-2.0-or-later
// Each song of an XMI file as a Standard MIDI file for a General MIDI
// device, timed exactly as an XMI player times it. Like the structure parse
// it stands on, it reads memory and returns memory.
#pragma once

#include "device_report.hpp"
#include "gm_render.hpp"
#include "loops.hpp"
#include "patch_table.hpp"
#include "structure.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// XMI plays 120 ticks a second whatever tempo it names. 60 ticks a quarter
// at 500000 microseconds a quarter is that same rate, so every tick is
// written as it is.
inline constexpr std::uint16_t smf_division = 60;
inline constexpr std::uint32_t smf_microseconds_per_quarter = 500000;
inline constexpr double xmi_ticks_per_second = 120;

// GM System On as a file holds it: its length is a variable-length number.
inline constexpr std::array<std::uint8_t, 7> gm_system_on = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// Appends to `track` the events, each with delta time 0, that set the
// pitch-bend range of `channel` (0 to 15) to `semitones`: RPN 0, then the
// null RPN so that a later data entry changes nothing. A range of 0x80 or
// more is no data byte; nothing is appended and the device's range stays.
void append_bend_range(std::vector<std::uint8_t>& track, std::uint8_t channel, std::uint8_t semitones);

// A program change written with its own number, because the choice gave
// none.
struct KeptProgram {
    std::uint64_t offset = 0; // of the program number in the XMI
    std::int64_t tick = 0;
    std::uint8_t channel = 0;
    std::uint8_t program = 0;
    std::uint8_t choice = 0;  // what the table or the choice gave
};

struct SmfSong {
    std::vector<std::uint8_t> bytes; // a whole Standard MIDI file, format 0
    std::int32_t song = 0;           // from 0, in the XMI's order
    std::int64_t end_tick = 0;       // of its end of track
    double seconds = 0;              // the song's length, to its end of track
    std::size_t notes = 0;           // note-ons written
    std::size_t programs_mapped = 0;
    std::vector<KeptProgram> programs_kept;
    std::size_t drum_programs_left_out = 0; // program changes on channel 10
    bool had_timbres = false;               // its TIMB chunk is left out
    // A Standard MIDI source's count of tracks as its header says and as it
    // holds them: those past the count are left out, a count past them is not
    // kept.
    std::size_t tracks_declared = 0;
    std::size_t tracks_held = 0;
    RenderCounts rendering;                 // what a rendering for General MIDI did
};

enum class SmfStatus : std::uint8_t {
    DONE,
    NOT_XMI,
    // The structure does not read to the end, or a pause is longer than a
    // delta time can hold (0x0FFFFFFF ticks, 25 days); nothing is written.
    IRREGULAR,
};

struct SmfConversion {
    SmfStatus status = SmfStatus::NOT_XMI;
    std::vector<SmfSong> songs;
    // IRREGULAR: where the XMI cannot be read on (the parse's first
    // irregularity) or the interval that makes the pause, and why.
    std::uint64_t problem_offset = 0;
    MidiProblem problem = MidiProblem::NONE;
    bool had_timbres = false; // some song had a TIMB chunk
};

// Each song of `xmi` rendered for a General MIDI device, following the
// file's own MT-32 set-up (`devices` and `survey`, from a parse before):
// channels, programs, bend ranges, key shifts, fine tunes, pans, volumes,
// rhythm keys, master volume and reverb as the MT-32 had them.
SmfConversion render_xmi(std::span<const std::uint8_t> xmi, const PatchTable& table, const DeviceReport& devices,
                         const RenderSurvey& survey, bool follow_setup, const LoopReading* loops = nullptr,
                         LoopPlay play = {});

// Each song of `xmi` as it is, for music written for General MIDI: every
// program its own, no bend range set, the rhythm channel's programs kept.
SmfConversion xmi_as_it_is(std::span<const std::uint8_t> xmi, const PatchTable& table,
                           const LoopReading* loops = nullptr, LoopPlay play = {});

// A Standard MIDI file rendered for a General MIDI device as render_xmi
// renders a song: its format, tracks, division, tempo map, meta events and
// system-exclusive messages kept, every event at its own tick. One song,
// or IRREGULAR when its structure does not read to the end. Its loops are
// played as render_xmi plays them: kept, each given the markers or the
// controllers it lacks (CC 111 as it came), the song ending at an endless
// loop's end; or their passes written out, the loops' own events left out.
SmfConversion render_smf(std::span<const std::uint8_t> smf, const Structure& structure, const PatchTable& table,
                         const DeviceReport& devices, const RenderSurvey& survey, bool follow_setup,
                         const LoopReading* loops = nullptr, LoopPlay play = {});

// A Standard MIDI file as it is, but for its loops' passes written out
// (`play.passes` above 0), as render_smf writes them.
SmfConversion smf_loops_written_out(std::span<const std::uint8_t> smf, const Structure& structure,
                                    const LoopReading& loops, LoopPlay play);
