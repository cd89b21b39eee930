// SPDX-License-Identifier: GPL-2.0-or-later
// What KALVEN's single pass does to a file, set against the file's real
// structure. The pass is the scanner itself, run over the file in memory,
// so what is predicted here is what KALVEN writes. No files, no console.
#pragma once

#include "byte_stream.hpp"
#include "device_report.hpp"
#include "patch_map.hpp"
#include "structure.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// From best to worst.
enum class Verdict : std::uint8_t { EXACT, DATA, TIMING, STRUCTURE, UNREADABLE };

std::string_view verdict_name(Verdict verdict);

// What a changed byte does to the music.
enum class Effect : std::uint8_t {
    MAPPED,    // a real program number, mapped as the map says
    DATA,      // a note, a velocity, a value, a payload, a program set wrong
    TIMING,    // a delta time, an XMI interval or note length
    STRUCTURE, // a length, a tag, a status byte: players may refuse the file
};

std::string_view effect_name(Effect effect);

struct ByteChange {
    std::uint64_t offset = 0;
    Role role = Role::UNPARSED;
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    Effect effect = Effect::DATA;
    std::int32_t track = -1; // from 0; -1 outside a track
    std::int64_t tick = -1;
    // A program number: its channel (0 to 15) and what the map gives for it.
    std::uint8_t channel = 0;
    std::uint8_t intended = 0;
    // A timing change. When several bytes of one number change, the first
    // carries the shift of the whole number.
    std::int64_t shift_ticks = 0;
    double shift_seconds = 0;
    std::uint32_t events_moved = 0;    // the events of the track that move with it
    std::uint32_t events_in_track = 0;
    double seconds_moved = 0;          // the length of the music that moves
    // A program number whose line the file's own set-up decided.
    std::optional<ProgramDecision> set_up;
};

// A byte the pass takes for a program number and this map leaves as it is:
// a real program number the map keeps, or a byte that is none.
// A real program number the file's own set-up re-points is a change of data
// even here: the exact copy gives it another program.
struct TakenByte {
    std::uint64_t offset = 0;
    Role role = Role::UNPARSED;
    std::uint8_t value = 0;
    std::uint8_t channel = 0; // of a real program change
    std::int32_t track = -1;
    std::int64_t tick = -1;
    std::uint8_t intended = 0;       // of a real program change
    Effect effect = Effect::MAPPED;  // DATA where the set-up calls for another program
    std::optional<ProgramDecision> set_up;
};

enum class MissReason : std::uint8_t {
    RUNNING_STATUS,          // the program change has no status byte of its own
    INSIDE_META,             // the pass took its bytes for a meta event's
    BEFORE_TRACK_TAG,        // the pass maps nothing before the first track tag
    STATUS_TAKEN_AS_PROGRAM, // the pass took its status byte for a program number
    LEFT_IN_COPY,            // the copy being verified leaves it as it was
};

std::string_view miss_code(MissReason reason);
std::string_view miss_text(MissReason reason);

struct MissedProgram {
    std::uint64_t offset = 0; // of the program number
    std::uint8_t channel = 0;
    std::uint8_t program = 0;
    MissReason why = MissReason::RUNNING_STATUS;
    std::int32_t track = -1;
    std::int64_t tick = -1;
    bool map_changes_it = false;
    std::uint8_t intended = 0;
    std::optional<ProgramDecision> set_up;
};

struct CheckResult {
    Structure structure;
    Verdict verdict = Verdict::UNREADABLE;
    std::vector<ByteChange> changes; // in the order of the file
    std::vector<TakenByte> taken;
    std::vector<MissedProgram> missed;
    std::size_t programs = 0;        // real program changes in the file
    std::size_t programs_mapped = 0; // of them, those that come out as the map says
    std::size_t data_changes = 0;
    std::size_t timing_changes = 0;
    std::size_t structure_changes = 0;
    double largest_shift_seconds = 0;
    std::uint64_t source_length = 0;
    // KALVEN refuses a file that begins with neither "MThd" nor "FORM"; its
    // copy then holds just the first four bytes.
    bool kalven_refuses = false;
    std::uint64_t kalven_length = 0;
    // The verify form: a copy set against its source.
    bool verified = false;
    std::uint64_t copy_length = 0;
    bool same_as_kalven = false;
    std::uint64_t differs_from_kalven = 0; // bytes in which the copy is not KALVEN's
    // The file's own system-exclusive messages: the devices they address and
    // the MT-32 set-up they make, and what the music was written for.
    DeviceReport devices;
    bool follows_setup = true;
};

struct CheckOptions {
    // Map a program change by the line of the factory sound that the file's
    // own MT-32 set-up points its program at; false maps by the program's
    // own line, as KALVEN does.
    bool follow_setup = true;
    // A set-up file sent before the music, and the timbre map: followed in
    // every case, the map only where the set-up is.
    SoundOptions sounds{};
};

// Predicts what the pass does to `source` with `patch_table` (no `copy`), or
// classifies how `copy` differs from `source` and whether it is what the
// pass makes.
CheckResult check_conversion(std::span<const std::uint8_t> source, const PatchTable& patch_table,
                             std::optional<std::span<const std::uint8_t>> copy = std::nullopt,
                             const CheckOptions& options = {});
