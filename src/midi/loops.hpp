// SPDX-License-Identifier: GPL-2.0-or-later
// Loops as game drivers and players read them: XMI's FOR and NEXT
// controllers, and in a Standard MIDI file those, the markers loopStart and
// loopEnd, and controller 111 (a loop from there to the end of its track).
// Read from the events a parse hands out, and played out as the writers
// want them: once, ending at an endless loop's end, or pass after pass.
#pragma once

#include "structure.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr std::uint8_t for_controller = 116;
inline constexpr std::uint8_t next_controller = 117;
inline constexpr std::uint8_t loop_to_end_controller = 111;
// A NEXT below this is a BREAK.
inline constexpr std::uint8_t least_next = 64;

enum class LoopMarkKind : std::uint8_t {
    FOR,          // CC 116, its value the passes, 0 for ever
    NEXT,         // CC 117 of 64 or more
    BREAK,        // CC 117 below 64
    MARKER_START, // the marker loopStart
    MARKER_END,   // the marker loopEnd
    TO_END,       // CC 111
};

// An event that opens, closes or breaks a loop.
struct LoopMark {
    LoopMarkKind kind = LoopMarkKind::FOR;
    std::int32_t track = 0; // the SMF track or XMI song
    std::int64_t tick = 0;
    std::uint64_t offset = 0; // of the event
    std::uint8_t channel = 0; // of a controller
    std::uint8_t value = 0;   // of a controller
};

// The mark an event is, if it is one: a visitor of parse_events.
class LoopMarkCollector {
public:
    static constexpr RoleSet roles = 0;

    explicit LoopMarkCollector(MusicFormat format) : format(format) {}

    std::vector<LoopMark> marks;

    void span(const Span&) {}
    [[gnu::always_inline]] void event(const TrackEvent& event)
    {
        if (!event.complete)
            return;
        if (event.kind == EventKind::CHANNEL) {
            if (event.command() == 0xB0 && event.data_count == 2 &&
                (event.data[0] == for_controller || event.data[0] == next_controller ||
                 event.data[0] == loop_to_end_controller)) [[unlikely]]
                controller(event);
        } else if (event.kind == EventKind::META && event.meta_type == 0x06 && format == MusicFormat::SMF) [[unlikely]] {
            marker(event);
        }
    }

private:
    void controller(const TrackEvent& event);
    void marker(const TrackEvent& event);

    MusicFormat format;
};

// The ways a loop was marked in its source, one bit each.
enum LoopForm : std::uint8_t {
    LOOP_CONTROLLERS = 1, // CC 116 and CC 117
    LOOP_MARKERS = 2,     // loopStart and loopEnd
    LOOP_TO_END = 4,      // CC 111
};

struct Loop {
    std::int32_t song = 0;  // the XMI song; 0 in a Standard MIDI file
    std::int32_t track = 0; // where it was marked
    std::int64_t start_tick = 0;
    std::int64_t end_tick = 0;
    std::uint8_t passes = 0; // 0 for ever
    std::uint8_t forms = 0;  // LoopForm bits
    std::uint8_t channel = 0; // of its controllers, if any
    std::uint8_t depth = 0;   // 0 for one inside no other
    // The events that open and close it, some forms and channels at once.
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;

    bool endless() const { return passes == 0; }
};

enum class LoopProblem : std::uint8_t {
    FOR_WITHOUT_NEXT,
    NEXT_WITHOUT_FOR,
    START_WITHOUT_END, // a loopStart marker
    END_WITHOUT_START,
    CROSSING, // it begins inside another loop and ends after it
    BREAK,    // kept, not followed
};

struct LoopRemark {
    LoopProblem problem = LoopProblem::BREAK;
    LoopMark mark;
};

struct LoopReading {
    std::vector<Loop> loops;          // by song, then by start, the outer first
    std::vector<LoopRemark> remarks;  // in the order of the marks
    // The offsets of every mark the loops are made of, in order.
    std::vector<std::uint64_t> loop_events;

    bool is_loop_event(std::uint64_t offset) const;
    // The loops of one song, in order.
    std::span<const Loop> of_song(std::int32_t song) const;
};

// The loops the marks make: marks that open a loop pair with the next that
// closes it in the same track, the inner first; a mark of one kind at the
// same time on another channel belongs to the same loop. In a Standard MIDI
// file the tracks play together, so loops of the same times are one.
LoopReading read_loops(std::span<const LoopMark> marks, const Structure& structure);

// The loops of a whole file, in a parse of their own.
LoopReading read_loops(std::span<const std::uint8_t> file);

// How the writers play loops: `passes` 0 keeps each loop as a loop, played
// once, an endless one ending the song at its end; else every loop plays
// that many passes, one after another, and an endless one ends the song
// after its last. With `own_passes` (and passes not 0) a loop of a count
// plays its own count, and only an endless one `passes`.
struct LoopPlay {
    std::size_t passes = 0;
    bool own_passes = false;
};

// One event as it is to be written: its place in the track's events and
// the tick it is written at.
struct PlayedEvent {
    std::size_t index = 0;
    std::int64_t tick = 0;
};

struct PlayedTrack {
    std::vector<PlayedEvent> events;
    bool cut = false;        // an endless loop ended the song
    std::int64_t cut_tick = 0;
    std::int64_t shift = 0;  // what the passes added, at the track's end
};

// Plays the events of one track (`events`, in order) through the loops of
// its song. An event belongs to a loop marked in its own track from the
// mark that opens it to the one that closes it; in another track, from the
// loop's start time to its end, the notes that end right at the end
// included.
PlayedTrack play_loops(std::span<const TrackEvent> events, std::int32_t track, std::span<const Loop> loops,
                       LoopPlay play);

// The tick a song ends at once played: the first endless loop's end when
// one ends it, else `end` with what the passes add.
std::int64_t played_end(std::span<const Loop> loops, std::int64_t end, LoopPlay play);
