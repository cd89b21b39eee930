// The real structure of a Standard MIDI or XMI file, found by a proper
// parse: every byte gets one role, in order, from the first to the last.
// Like the scanner it knows nothing of files or the console; it reads
// memory and tells a visitor what it finds.
#pragma once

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
    std::string what;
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

struct StructureVisitor {
    // Every byte of the file once, in order.
    virtual void span(const Span& span) = 0;
    // Every real program change, in order.
    virtual void program_change(const ProgramEvent&) {}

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
