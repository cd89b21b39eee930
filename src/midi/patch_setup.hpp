// SPDX-License-Identifier: GPL-2.0-or-later
// The MT-32 patch set-up that a file's messages and program changes build
// up through its music, and what it makes of a program change.
#pragma once

#include "device_messages.hpp"
#include "patch_table.hpp"
#include "structure.hpp"
#include "timbre_names.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A place in the set-up file rather than in the music: its offset carries
// this mark.
inline constexpr std::uint64_t setup_place = std::uint64_t{1} << 63;
constexpr bool in_setup_file(std::uint64_t offset) { return (offset & setup_place) != 0; }
constexpr std::uint64_t setup_byte(std::uint64_t offset) { return offset & ~setup_place; }

// What is given beside the music: a set-up file's messages, which reach the
// MT-32 before the music (before each XMI song), and the timbre map.
struct SoundOptions {
    std::shared_ptr<const TimbreMap> timbres;
    std::string setup_name; // "" without a set-up file
    std::shared_ptr<const std::vector<DeviceMessage>> setup; // their places marked by setup_place
    std::uint8_t device_id = 0x10; // the unit number whose MT-32 messages are followed
};

// What a patch calls up, or a part plays, with the factory's values.
struct Sound {
    TimbreGroup group = TimbreGroup::A;
    std::uint8_t timbre = 0;        // 0 to 63
    std::uint8_t bender_range = 12; // semitones
    std::uint8_t key_shift = 24;    // 0 to 48, 24 none
    std::uint8_t fine_tune = 50;    // 0 to 100, 50 none
    bool reverb = true;             // the reverb switch
    // A part's alone, in the patch temporary area; a program change keeps them.
    std::uint8_t pan = 7;     // 0 to 14
    std::uint8_t level = 100; // 0 to 100
};

// What a key of the rhythm part plays, once the file has set it.
struct RhythmKey {
    bool set = false;       // false: the factory's, which General MIDI keeps
    std::uint8_t timbre = 0; // 0 to 63 a memory timbre, 64 to 93 rhythm timbre 1 to 30
};

inline constexpr std::size_t rhythm_keys = 85; // 24 to 108

// The states the patch set-up goes through; each list holds the changes in
// the order of the music, and before the first one the factory set-up holds.
struct PatchState {
    Sound sound;
    bool from_file = false; // false: the factory's, or a reset's
    std::optional<std::uint64_t> set_up_by;
};

struct TimbreName {
    bool uploaded = false;
    std::string name; // trimmed
    std::optional<std::uint64_t> set_up_by;
    // What the name gives, read once an upload rather than once a note.
    TimbreChoice choice;
    std::optional<std::uint8_t> drum_key;
};

struct PartChannel {
    std::uint8_t channel = 0; // 0 to 15; 16 is off
    std::optional<std::uint64_t> set_up_by;
};

struct PartState {
    std::optional<std::uint8_t> program; // the patch it called up last; none once its timbre is set directly
    Sound sound;
    std::optional<std::uint64_t> set_up_by; // a message's offset, or a program change's
};

template <class T>
struct Change {
    Moment at;
    T value;
};

struct SongSetup {
    std::array<std::vector<Change<PatchState>>, 128> patches;
    std::array<std::vector<Change<TimbreName>>, 64> timbres;
    std::array<std::vector<Change<PartChannel>>, 9> channels; // parts 1 to 8, then the rhythm part
    std::array<std::vector<Change<PartState>>, 8> parts;
    std::array<std::vector<Change<RhythmKey>>, rhythm_keys> rhythm;
    // The place of every write and program change followed, in order.
    std::vector<Moment> changes;
};

struct PatchSetup {
    MusicFormat format = MusicFormat::NONE;
    std::shared_ptr<const TimbreMap> timbres;
    // An SMF has one, an XMI one a song; none where a song sends the MT-32
    // nothing and so keeps the factory set-up.
    std::vector<std::shared_ptr<SongSetup>> songs;
};

// One re-pointing of a patch by the file.
struct PatchPointing {
    std::uint8_t program = 1; // 1 to 128
    TimbreGroup group = TimbreGroup::A;
    std::uint8_t timbre = 1;  // 1 to 64
    std::string name;         // of a memory timbre, when the file uploads one
    Moment at;                // of the message
};

// Follows the MT-32 messages and program changes of a file through its
// music; `songs` is an XMI's count of songs. Each XMI song starts from the
// factory set-up. Each re-pointing is added to `pointings`.
// A set-up file's messages come first in each song.
PatchSetup follow_patch_setup(const std::vector<DeviceMessage>& messages, std::span<const ProgramEvent> programs,
                              MusicFormat format, std::size_t songs, std::vector<PatchPointing>* pointings = nullptr,
                              const SoundOptions& sounds = {});

enum class Decided : std::uint8_t {
    FACTORY,         // the patch calls up its factory timbre; set_up_by names a reset that put it back
    REPOINTED,       // the file pointed the patch at a group A or B timbre
    NO_FACTORY_LINE, // the patch calls up a memory or rhythm timbre: `choice` says what its name gives
    RHYTHM_PART,     // only the rhythm part receives the channel, and it ignores program changes
};

struct ProgramDecision {
    std::uint8_t line = 0; // the map line, from 0
    Decided decided = Decided::FACTORY;
    std::optional<std::uint64_t> set_up_by; // the message that decided it
    Sound sound;                            // what the patch calls up
    std::string name;                       // of a memory timbre, when the file uploaded one
    TimbreChoice choice;                    // of a memory timbre; OWN_LINE keeps `line`
    bool received = false; // a part other than the rhythm part receives the channel
};

// The map line for a program change of `program` (0 to 127) on `channel`
// (0 to 15) at `at`, the place of its bytes: what the messages set up
// before that place decides.
ProgramDecision decide(const PatchSetup& setup, const Moment& at, std::uint8_t channel, std::uint8_t program);

inline ProgramDecision decide(const PatchSetup& setup, const ProgramEvent& event)
{
    return decide(setup, {event.track, event.tick, event.offset}, event.channel, event.program);
}

// The GM program (from 0) the map gives for a decided program change.
inline std::uint8_t mapped_program(const PatchTable& table, const ProgramDecision& decision)
{
    return decision.choice.program ? *decision.choice.program : table[decision.line];
}

// Memory timbre `timbre` (0 to 63) at a moment: its name and what the name
// gives; not uploaded before the file uploads it.
TimbreName memory_timbre_at(const PatchSetup& setup, const Moment& at, std::uint8_t timbre);

// What the lowest part that receives `channel` plays at a moment, program
// changes and direct writes to the patch temporary area included.
struct PartSound {
    bool received = false;
    std::uint8_t part = 0; // 1 to 8
    PartState state;
    std::string name; // of a memory timbre, when the file uploaded one
};

PartSound part_at(const PatchSetup& setup, const Moment& at, std::uint8_t channel);

// The channel (0 to 15, or channel_off) part `part` (0 to 7, or
// rhythm_part) receives at a moment.
std::uint8_t part_channel_at(const PatchSetup& setup, const Moment& at, std::size_t part);

// What rhythm key `key` (0 to 127) plays at a moment; unset outside 24 to 108.
RhythmKey rhythm_key_at(const PatchSetup& setup, const Moment& at, std::uint8_t key);

// The program (0 to 127) part `part` (0 to 7) calls up at power-on.
std::uint8_t power_on_program(std::size_t part);

// The places where the set-up of the song at `track` changes, in order; empty
// where it never does.
const std::vector<Moment>& setup_changes(const PatchSetup& setup, std::int32_t track);
