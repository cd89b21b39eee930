// SPDX-License-Identifier: GPL-2.0-or-later
// The real structure of a Standard MIDI or XMI file, found by a proper
// parse: every byte gets one role, in order, from the first to the last,
// and every event is handed out whole, with the bytes it was read from.
// Like the scanner it knows nothing of files or the console; it reads
// memory and tells a visitor what it finds.
#pragma once

#include "midi_problem.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class Role : std::uint8_t {
    PROGRAM,       // the program number of a program change
    DELTA_TIME,    // a Standard MIDI delta time
    XMI_INTERVAL,  // an XMI interval: bytes below 0x80 that add up
    XMI_DURATION,  // the length of an XMI note
    CHUNK_LENGTH,
    CHUNK_TAG,
    FORM_TYPE,     // the word behind FORM or CAT
    STATUS,        // a status byte of any event
    CHANNEL_DATA,  // notes, velocities, controller values and the like
    META_TYPE,
    META_LENGTH,
    META_DATA,
    SYSEX_LENGTH,
    SYSEX_DATA,
    CHUNK_DATA,    // the inside of a chunk that holds no events
    HEADER,        // format, track count and division of a Standard MIDI file
    PAD,           // the byte that makes an odd-length IFF chunk even
    TRAILING,      // bytes after the last chunk
    UNPARSED,      // bytes the parse could not read
};

inline constexpr std::size_t role_count = static_cast<std::size_t>(Role::UNPARSED) + 1;

// A set of roles, one bit a role.
using RoleSet = std::uint32_t;

constexpr RoleSet role_bit(Role role) { return RoleSet{1} << static_cast<unsigned>(role); }

inline constexpr RoleSet all_roles = (RoleSet{1} << role_count) - 1;

// The roles of the bytes around the events: chunk headers and contents,
// headers, pads, what trails and what could not be read.
inline constexpr RoleSet outside_events = role_bit(Role::CHUNK_LENGTH) | role_bit(Role::CHUNK_TAG) |
                                          role_bit(Role::FORM_TYPE) | role_bit(Role::CHUNK_DATA) |
                                          role_bit(Role::HEADER) | role_bit(Role::PAD) | role_bit(Role::TRAILING) |
                                          role_bit(Role::UNPARSED);

std::string_view role_name(Role role);

enum class MusicFormat : std::uint8_t { NONE, SMF, XMI };

// A run of bytes with one role.
struct Span {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    Role role = Role::UNPARSED;
    std::int32_t track = -1; // the track chunk (SMF) or song (XMI), from 0; -1 outside one
    std::int64_t tick = -1;  // the time of the event the bytes belong to
    std::uint32_t event = 0; // that event's place in its track, from 0
};

enum class EventKind : std::uint8_t {
    CHANNEL, // a channel message
    META,    // FF
    SYSEX,   // F0: a system-exclusive message, or its first packet
    ESCAPE,  // F7: a packet that goes on a message, or bytes sent as they are
};

// One event of a track (SMF) or song (XMI), as the parse reads it.
//
// An event is handed out once the parse has taken a byte of it as its own,
// so the last event of a chunk cut short comes too, marked incomplete, with
// what could be read of it: a channel message with its data bytes up to the
// first that is missing or 0x80 or more (under running status, only once
// one was taken); a meta event once its type is read; a system-exclusive
// packet with its bytes up to the end of the chunk when its length could be
// read, with none when not. Its range then ends where what was read ends.
struct TrackEvent {
    EventKind kind = EventKind::CHANNEL;
    std::uint8_t status = 0;     // in effect: the channel message's own or running one; FF, F0 or F7
    bool running_status = false; // a channel message with no status byte of its own
    bool complete = true;
    std::uint8_t data_count = 0; // of a channel message: 1 or 2 when whole
    std::array<std::uint8_t, 2> data{};
    std::uint8_t meta_type = 0;
    std::uint32_t duration = 0;  // an XMI note-on's length in ticks
    std::int32_t track = -1;     // the track chunk (SMF) or song (XMI), from 0
    std::int64_t tick = 0;
    std::uint32_t index = 0;     // its place in its track, from 0
    std::uint64_t offset = 0;    // its first byte: its status byte, or its first data byte under running status
    std::uint64_t end = 0;       // just past its last byte, an XMI note's length included
    std::uint64_t status_offset = 0; // of the status byte in effect
    std::span<const std::uint8_t> body; // a meta event's data or a system-exclusive packet's

    std::uint8_t channel() const { return static_cast<std::uint8_t>(status & 0x0F); }
    std::uint8_t command() const { return static_cast<std::uint8_t>(status & 0xF0); }
    bool is_program_change() const { return kind == EventKind::CHANNEL && command() == 0xC0 && data_count == 1; }
    // A note-on that sounds: velocity above 0.
    bool is_note_on() const
    {
        // Without a branch: notes and their ends come in no order a
        // processor can guess.
        return (int{kind == EventKind::CHANNEL} & int{command() == 0x90} & int{data_count == 2} & int{data[1] > 0}) != 0;
    }
    // Of the first data byte.
    std::uint64_t data_offset() const { return running_status ? offset : offset + 1; }
};

struct ProgramEvent {
    std::uint64_t offset = 0;        // of the program number
    std::uint64_t status_offset = 0; // of the status byte in effect
    bool running_status = false;     // the event has no status byte of its own
    std::uint8_t channel = 0;        // 0 to 15
    std::uint8_t program = 0;        // 0 to 127
    std::int32_t track = 0;
    std::int64_t tick = 0;
};

struct Tempo {
    std::int64_t tick = 0;
    std::uint32_t microseconds_per_quarter = 500000;
};

struct TrackSummary {
    std::int64_t end_tick = 0; // the time of its last event
    std::uint32_t events = 0;
    std::uint32_t notes = 0; // note-ons that sound (velocity above 0)
};

// A part of the file the parse could not read, and why.
struct Irregularity {
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    MidiProblem what = MidiProblem::NONE;
};

struct Structure {
    MusicFormat format = MusicFormat::NONE;
    std::uint16_t division = 0; // Standard MIDI only: ticks per quarter, or SMPTE
    std::vector<Tempo> tempos;  // Standard MIDI only, in time order
    std::vector<TrackSummary> tracks;
    std::vector<Irregularity> irregularities;
    // Ticks a second where that is fixed (XMI, SMPTE divisions); 0 when the
    // tempo map decides.
    double fixed_ticks_per_second = 0;

    bool complete() const { return format != MusicFormat::NONE && irregularities.empty(); }
};

// The program change an event is; only for one that is_program_change().
ProgramEvent program_event(const TrackEvent& event);

// A visitor of the parse with every byte and event, through virtual calls:
// for tests and tools that want all of it. The parts of the program that
// read music give parse_events (structure_parse.hpp) a visitor of their own,
// which pays only for what it asks for.
struct StructureVisitor {
    // Every byte of the file once, in order.
    virtual void span(const Span& span) = 0;
    // Every real program change, in order.
    virtual void program_change(const ProgramEvent&) {}
    // Every event, in order, once its bytes have been spanned.
    virtual void event(const TrackEvent&) {}

protected:
    ~StructureVisitor() = default;
};

// Parses `file` as a Standard MIDI file (it begins "MThd") or an XMI file
// ("FORM" with the type XDIR or XMID). Anything else has format NONE and is
// one unparsed span. An irregular part is reported as unparsed and the parse
// goes on where the structure says the next chunk begins, or stops there
// when nothing says so.
Structure parse_structure(std::span<const std::uint8_t> file, StructureVisitor& visitor);

// The format a file's first bytes announce, by the rule the parse goes by:
// "MThd" at the start, or "FORM" with "XDIR" or "XMID" at byte 8 (AIFF and
// the other IFF files a game folder holds begin "FORM" too). Twelve bytes
// are enough to tell; NONE for anything else.
MusicFormat music_format_of(std::span<const std::uint8_t> first_bytes);

// How many of a file's first bytes music_format_of needs.
inline constexpr std::size_t format_probe_size = 12;

// Seconds from tick 0 to `tick` through the file's tempo map.
double seconds_at(const Structure& structure, std::int64_t tick);

// The tick of the last track's end, and the notes that sound in all of them.
std::int64_t last_tick(const Structure& structure);
std::size_t notes_sounded(const Structure& structure);
