// SPDX-License-Identifier: GPL-2.0-or-later
#include "structure.hpp"

#include "midi_bytes.hpp"
#include "structure_parse.hpp"

#include <algorithm>
#include <array>

namespace {

// Wraps the templated parse for callers that want virtual calls, and answers questions about its
// result. parse_structure puts the caller's visitor behind an adapter and runs parse_events; the
// Structure it returns is what seconds_at, last_tick and notes_sounded read. The names below must
// keep the order of Role, since role_name indexes them by the enum's value.
constexpr std::array<std::string_view, role_count> role_names = {
    "program",     "delta-time",  "xmi-interval", "xmi-duration", "chunk-length",
    "chunk-tag",   "form-type",   "status",       "channel-data", "meta-type",
    "meta-length", "meta-data",   "sysex-length", "sysex-data",   "chunk-data",
    "header",      "pad",         "trailing",     "unparsed",
};

} // namespace

MusicFormat music_format_of(std::span<const std::uint8_t> first_bytes)
{
    if (is_tag(first_bytes, 0, "MThd"))
        return MusicFormat::SMF;
    if (is_tag(first_bytes, 0, "FORM") && (is_tag(first_bytes, 8, "XDIR") || is_tag(first_bytes, 8, "XMID")))
        return MusicFormat::XMI;
    return MusicFormat::NONE;
}

namespace {

// Every span and event to a visitor of virtual calls.
struct VirtualVisitor {
    // With every role asked for, each span takes the direct branch to span(), so no watch() or
    // watched() is needed.
    static constexpr RoleSet roles = all_roles;
    StructureVisitor& visitor;
    void span(const Span& span) { visitor.span(span); }
    void event(const TrackEvent& event)
    {
        // A program change reaches the visitor twice: first here, then as a general event.
        if (event.is_program_change())
            visitor.program_change(program_event(event));
        visitor.event(event);
    }
};

} // namespace

std::string_view role_name(Role role) { return role_names[static_cast<std::size_t>(role)]; }

Structure parse_structure(std::span<const std::uint8_t> file, StructureVisitor& visitor)
{
    VirtualVisitor all{visitor};
    return parse_events(file, all);
}

ProgramEvent program_event(const TrackEvent& event)
{
    // data[0] holds a program number only if is_program_change() is true. With its own status byte
    // at 100 the number is at 101; under running status it is at the event's own offset.
    return {event.data_offset(), event.status_offset, event.running_status, event.channel(), event.data[0],
            event.track, event.tick};
}

double seconds_at(const Structure& structure, std::int64_t tick)
{
    if (structure.fixed_ticks_per_second > 0)
        return static_cast<double>(tick) / structure.fixed_ticks_per_second;
    // A division of 0 would divide by zero below, so 96 takes its place.
    double per_quarter = structure.division == 0 ? 96 : structure.division;
    double seconds = 0;
    std::int64_t from = 0;
    double microseconds = 500000;
    for (const Tempo& tempo : structure.tempos) {
        // Stopping here relies on the tempos being in time order, as the parse sorts them.
        if (tempo.tick >= tick)
            break;
        // Each stretch is timed at the tempo before the change. With division 96 and a change to
        // 250000 at tick 96, tick 192 comes to 0.5 + 0.25 = 0.75 seconds. Of several changes at
        // one tick, the last one holds.
        seconds += static_cast<double>(tempo.tick - from) * microseconds / per_quarter / 1e6;
        from = tempo.tick;
        microseconds = tempo.microseconds_per_quarter;
    }
    return seconds + static_cast<double>(tick - from) * microseconds / per_quarter / 1e6;
}

std::int64_t last_tick(const Structure& structure)
{
    // Stays 0 when there are no tracks.
    std::int64_t last = 0;
    for (const TrackSummary& track : structure.tracks)
        last = std::max(last, track.end_tick);
    return last;
}

std::size_t notes_sounded(const Structure& structure)
{
    std::size_t notes = 0;
    for (const TrackSummary& track : structure.tracks)
        notes += track.notes;
    return notes;
}
