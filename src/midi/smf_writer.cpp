// SPDX-License-Identifier: GPL-2.0-or-later
#include "smf_writer.hpp"

#include "loops.hpp"
#include "midi_bytes.hpp"
#include "structure_parse.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

namespace {

constexpr std::int64_t longest_delta = 0x0FFFFFFF;

constexpr std::array<std::uint8_t, 6> tempo_event = {
    0xFF, 0x51, 0x03, static_cast<std::uint8_t>(smf_microseconds_per_quarter >> 16),
    static_cast<std::uint8_t>(smf_microseconds_per_quarter >> 8),
    static_cast<std::uint8_t>(smf_microseconds_per_quarter)};

constexpr std::uint8_t drum_channel = 9;

// The pitch-bend range, in semitones, of each channel.
using BendRanges = std::array<std::uint8_t, 16>;

constexpr BendRanges uniform_bend_ranges(std::uint8_t semitones)
{
    BendRanges ranges{};
    ranges.fill(semitones);
    return ranges;
}

// Decides the General MIDI program (from 0) that a program change is
// written with. An answer of 0x80 or more is no program: the change then
// keeps its own number.
struct ProgramChoice {
    // `table_entry` is what the patch table gives for `event.program`.
    virtual std::uint8_t choose(const ProgramEvent& event, std::uint8_t table_entry) = 0;

protected:
    ~ProgramChoice() = default;
};

// The XMI's own controllers, which mean nothing to a General MIDI device.
constexpr std::uint8_t first_xmi_controller = 0x6E;
constexpr std::uint8_t last_xmi_controller = 0x78;
constexpr std::uint8_t bank_change = 0x72;

struct NoteOff {
    std::int64_t tick = 0;
    std::uint64_t order = 0; // of its note-on in the song
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
};

struct LaterOff {
    bool operator()(const NoteOff& a, const NoteOff& b) const
    {
        return a.tick != b.tick ? a.tick > b.tick : a.order > b.order;
    }
};

// A program change whose number is written once the whole file is read,
// since what it becomes may depend on all of it.
struct OpenProgram {
    std::size_t at = 0; // of the program number in the song's events
    ProgramEvent event;
};

// A song's events as they are written, and what its start depends on,
// which is known only once the song is read: the file's start (GM System
// On, the bend ranges, the tempo) goes in front of them at the end.
struct SongDraft {
    std::int32_t song = 0;
    std::vector<std::uint8_t> events;
    std::vector<OpenProgram> programs;
    std::uint16_t bent_channels = 0;
    bool own_gm_at_start = false; // the song sends GM System On at tick 0 itself
    std::size_t ranges_at = 0;    // just past its last GM System On at tick 0
    std::int64_t end_tick = 0; // of its last event written
    std::int64_t song_end = 0; // the later of that and the XMI's own end
    std::size_t notes = 0;
    std::size_t drum_programs_left_out = 0;
    bool had_timbres = false;
    // Rendered for a General MIDI device: what goes after GM System On, and
    // what the rendering did.
    bool rendered = false;
    std::vector<std::uint8_t> opening;
    RenderCounts rendering;
    std::size_t programs_mapped = 0;
    std::vector<std::array<std::uint8_t, 3>> library_timbres;
};

// Writes each song's events in one parse of the file: a visitor of
// parse_events, which wants the spans of the chunks and the intervals.
class Writer {
public:
    static constexpr RoleSet roles = outside_events | role_bit(Role::XMI_INTERVAL);

    explicit Writer(std::span<const std::uint8_t> xmi, GmRenderer* renderer = nullptr, bool drum_programs = false,
                    const LoopReading* loops = nullptr, LoopPlay play = {})
        : bytes(xmi), renderer(renderer), keep_drum_programs(drum_programs), loops(loops), play(play)
    {
    }

    std::vector<SongDraft> drafts;
    bool failed = false;
    std::uint64_t problem_offset = 0;
    MidiProblem problem = MidiProblem::NONE;

    void span(const Span& span)
    {
        if (!follow(span.track, span.offset, span.tick))
            return;
        if (span.role == Role::XMI_INTERVAL) {
            last_interval = span.offset;
        } else if (span.role == Role::CHUNK_TAG) {
            if (is_tag(bytes, span.offset, "TIMB")) {
                draft().had_timbres = true;
                read_timbres(span.offset);
            } else if (is_tag(bytes, span.offset, "EVNT") && !reserved) {
                // Roughly what the song comes to, so that it is not copied as
                // it grows; the length is not yet known to fit in the file.
                std::uint64_t length = std::min<std::uint64_t>(big_endian_32(bytes, span.offset + 4),
                                                               bytes.size() - span.offset);
                draft().events.reserve(2 * static_cast<std::size_t>(length) + 64);
                reserved = true;
            }
        }
    }

    void event(const TrackEvent& event)
    {
        // A file cut short is refused once the parse is done.
        if (!follow(event.track, event.offset, event.tick) || !event.complete)
            return;
        // A song with loops is played out once it is all read.
        if (!song_loops.empty())
            held.push_back(event);
        else
            write_event(event, event.tick);
    }

    // Writes out the song in hand, if any.
    void finish()
    {
        if (song >= 0)
            finish_song();
        song = -1;
    }

    // Songs whose form holds nothing give no spans, but keep their places.
    void finish_all(std::size_t songs)
    {
        finish();
        while (!failed && next_song < songs) {
            begin_song(static_cast<std::int32_t>(next_song), 0);
            finish();
        }
    }

private:
    std::span<const std::uint8_t> bytes;
    GmRenderer* renderer;
    bool keep_drum_programs;
    const LoopReading* loops;
    LoopPlay play;
    std::span<const Loop> song_loops;
    std::vector<TrackEvent> held;

    std::int32_t song = -1;
    std::size_t next_song = 0;
    std::int64_t written_tick = 0;
    // The notes still sounding, the one that ends first at the back: a song
    // holds only a few at a time, so a sorted row beats a heap.
    std::vector<NoteOff> offs;
    SongDraft* current = nullptr;
    std::uint64_t note_order = 0;
    std::uint64_t last_interval = 0;
    bool reserved = false;
    std::int64_t song_end = 0;
    std::array<std::uint8_t, 16> banks{}; // each channel's last bank change
    std::vector<std::pair<std::uint8_t, std::uint8_t>> library; // the song's TIMB entries

    SongDraft& draft() { return *current; }

    // Keeps to the song that `track` names, finishing the one before;
    // false outside a song or once the writing has failed.
    bool follow(std::int32_t track, std::uint64_t offset, std::int64_t tick)
    {
        if (failed)
            return false;
        if (track != song) {
            finish();
            if (track >= 0)
                begin_song(track, offset);
        }
        if (song < 0)
            return false;
        // Times only grow: the song ends at the last one, a trailing rest
        // included.
        song_end = std::max(song_end, tick);
        return true;
    }

    void begin_song(std::int32_t track, std::uint64_t offset)
    {
        while (!failed && next_song < static_cast<std::size_t>(track)) {
            begin_song(static_cast<std::int32_t>(next_song), offset);
            finish();
        }
        next_song = static_cast<std::size_t>(track) + 1;
        song = track;
        last_interval = offset;
        current = &drafts.emplace_back();
        draft().song = track;
        written_tick = 0;
        offs.clear();
        note_order = 0;
        banks.fill(0);
        library.clear();
        reserved = false;
        song_end = 0;
        song_loops = loops ? loops->of_song(track) : std::span<const Loop>{};
        held.clear();
        if (renderer) {
            draft().rendered = true;
            renderer->begin(track);
            renderer->opening(draft().opening);
        }
    }

    void fail(std::uint64_t offset, MidiProblem what)
    {
        if (failed)
            return;
        failed = true;
        problem_offset = offset;
        problem = what;
    }

    // One event at `tick`, which no written event lies after.
    void put(std::int64_t tick, std::span<const std::uint8_t> message)
    {
        if (failed)
            return;
        if (tick - written_tick > longest_delta) {
            fail(last_interval, MidiProblem::PAUSE_TOO_LONG);
            return;
        }
        std::vector<std::uint8_t>& out = draft().events;
        put_quantity(out, static_cast<std::uint32_t>(tick - written_tick));
        out.insert(out.end(), message.begin(), message.end());
        written_tick = tick;
    }

    void release_offs(std::int64_t until)
    {
        while (!offs.empty() && offs.back().tick <= until) {
            NoteOff off = offs.back();
            offs.pop_back();
            // A plain note-off: a zero-velocity note-on is the same to a
            // device, but not to every program that reads the file.
            std::array<std::uint8_t, 3> message = {static_cast<std::uint8_t>(0x80 | off.channel), off.key, 0x40};
            put(off.tick, message);
        }
    }

    // Notes that end at `tick` or before go first, so that a note struck
    // again at the tick its last one ends is not cut off.
    void write_at(std::int64_t tick, std::span<const std::uint8_t> message)
    {
        release_offs(tick);
        put(tick, message);
    }

    void write_marker(std::int64_t tick, std::string_view text)
    {
        std::vector<std::uint8_t> message = {0xFF, 0x06};
        put_quantity(message, static_cast<std::uint32_t>(text.size()));
        message.insert(message.end(), text.begin(), text.end());
        write_at(tick, message);
    }

    void write_event(const TrackEvent& event, std::int64_t tick)
    {
        if (event.kind == EventKind::CHANNEL)
            channel_event(event, tick);
        else
            system_event(event, tick);
    }

    void system_event(const TrackEvent& event, std::int64_t tick)
    {
        // The writer's own tempo and end of track stand for these.
        if (event.kind == EventKind::META && (event.meta_type == 0x51 || event.meta_type == 0x2F))
            return;
        // A GM System On sets every bend range back to 2, so the ranges go
        // after the last one the song sends at its start.
        bool opens = event.kind == EventKind::SYSEX && tick == 0 && has_at(bytes, event.offset, gm_system_on);
        bool packet = event.kind == EventKind::SYSEX || event.kind == EventKind::ESCAPE;
        if (renderer && packet && renderer->packet(event, opens) == GmRenderer::Packet::REWRITTEN) {
            for (const std::vector<std::uint8_t>& message : renderer->joined())
                write_at(tick, message);
        } else {
            write_at(tick, bytes.subspan(event.offset, event.end - event.offset));
        }
        if (opens) {
            draft().own_gm_at_start = true;
            draft().ranges_at = draft().events.size();
        }
        if (renderer && packet) {
            renderer->system_event(event);
            write_after(tick);
        }
    }

    void write_after(std::int64_t tick)
    {
        for (const std::vector<std::uint8_t>& message : renderer->after())
            put(tick, message);
        renderer->clear_after();
    }

    void rendered_event(const TrackEvent& event, std::int64_t tick, std::array<std::uint8_t, 3>& message,
                        std::size_t length)
    {
        bool note_on = event.command() == 0x90 && event.data[1] > 0;
        if (!renderer->channel_event(event, message, length))
            return;
        if (note_on) {
            ++draft().notes;
            NoteOff off{tick + std::max<std::int64_t>(event.duration, 1), note_order++,
                        static_cast<std::uint8_t>(message[0] & 0x0F), message[1]};
            offs.insert(std::lower_bound(offs.begin(), offs.end(), off, LaterOff{}), off);
        }
        write_at(tick, std::span<const std::uint8_t>(message.data(), length));
        write_after(tick);
    }

    // The timbres a song asks the game's driver to load: patch and bank.
    void read_timbres(std::uint64_t tag)
    {
        std::uint64_t end = std::min<std::uint64_t>(tag + 8 + big_endian_32(bytes, tag + 4), bytes.size());
        if (tag + 10 > end)
            return;
        std::size_t count = bytes[tag + 8] | static_cast<std::size_t>(bytes[tag + 9]) << 8;
        for (std::uint64_t at = tag + 10; count > 0 && at + 2 <= end; at += 2, --count)
            library.emplace_back(bytes[at] & 0x7F, bytes[at + 1] & 0x7F);
    }

    void note_library_timbre(std::uint8_t channel, std::uint8_t program)
    {
        std::uint8_t bank = banks[channel];
        bool listed = std::find(library.begin(), library.end(), std::pair{program, bank}) != library.end();
        if (channel == drum_channel || (bank == 0 && !listed))
            return;
        std::vector<std::array<std::uint8_t, 3>>& said = draft().library_timbres;
        std::array<std::uint8_t, 3> timbre = {channel, bank, program};
        if (std::find(said.begin(), said.end(), timbre) == said.end())
            said.push_back(timbre);
    }

    // FOR and NEXT: a loop's are kept for the players that honour loops,
    // with the markers others go by, unless its passes are written out; a
    // BREAK is kept as it came; one that makes no loop is left out.
    void loop_controller(const TrackEvent& event, std::int64_t tick, std::span<const std::uint8_t> message)
    {
        bool next = event.data[0] == next_controller;
        if (next && event.data[1] < least_next) {
            write_at(tick, message);
            return;
        }
        if (!loops || !loops->is_loop_event(event.offset) || play.passes != 0)
            return;
        if (next) {
            write_at(tick, message);
            write_marker(tick, "loopEnd");
        } else {
            write_marker(tick, "loopStart");
            write_at(tick, message);
        }
    }

    void channel_event(const TrackEvent& event, std::int64_t tick)
    {
        std::uint8_t status = event.status;
        std::uint8_t channel = event.channel();
        std::array<std::uint8_t, 3> message = {status, event.data[0], event.data[1]};
        std::size_t length = 1 + event.data_count;
        if (renderer && (status & 0xF0) == 0xC0)
            note_library_timbre(channel, event.data[0] & 0x7F);
        if (renderer && !((status & 0xF0) == 0xB0 && event.data[0] >= first_xmi_controller &&
                          event.data[0] <= last_xmi_controller)) {
            if ((status & 0xF0) == 0x90 && event.data[1] == 0)
                message = {static_cast<std::uint8_t>(0x80 | channel), event.data[0], 0x40};
            rendered_event(event, tick, message, length);
            return;
        }
        switch (status & 0xF0) {
        case 0x90:
            if (event.data[1] == 0) {
                // XMI players take it for a note-off, and its length for nothing.
                message[0] = static_cast<std::uint8_t>(0x80 | channel);
                message[2] = 0x40;
                break;
            }
            ++draft().notes;
            // A length of 0 still sounds, for one tick.
            {
                NoteOff off{tick + std::max<std::int64_t>(event.duration, 1), note_order++, channel,
                            event.data[0]};
                offs.insert(std::lower_bound(offs.begin(), offs.end(), off, LaterOff{}), off);
            }
            break;
        case 0xC0:
            if (channel == drum_channel && !keep_drum_programs) {
                ++draft().drum_programs_left_out;
                return;
            }
            write_at(tick, std::span<const std::uint8_t>(message.data(), length));
            if (!failed)
                draft().programs.push_back({draft().events.size() - 1, program_event(event)});
            return;
        case 0xB0:
            if (event.data[0] >= first_xmi_controller && event.data[0] <= last_xmi_controller) {
                if (event.data[0] == bank_change)
                    banks[channel] = event.data[1] & 0x7F;
                if (event.data[0] == for_controller || event.data[0] == next_controller)
                    loop_controller(event, tick, std::span<const std::uint8_t>(message.data(), length));
                return;
            }
            break;
        case 0xE0:
            draft().bent_channels = static_cast<std::uint16_t>(draft().bent_channels | 1u << channel);
            break;
        default:
            break;
        }
        write_at(tick, std::span<const std::uint8_t>(message.data(), length));
    }

    // The song's events through its loops. The rendering goes on from the
    // set-up as it stands, as a device does in the next pass: a change made
    // inside a loop holds in the passes after it.
    void play_held()
    {
        PlayedTrack played = play_loops(held, song, song_loops, play);
        for (const PlayedEvent& at : played.events)
            write_event(held[at.index], at.tick);
        std::vector<TrackEvent>().swap(held);
        if (!played.cut) {
            song_end += played.shift;
            return;
        }
        // Nothing plays past an endless loop's end: what still sounds ends there.
        release_offs(played.cut_tick);
        for (NoteOff& off : offs)
            off.tick = played.cut_tick;
        song_end = played.cut_tick;
    }

    void finish_song()
    {
        if (!song_loops.empty())
            play_held();
        release_offs(std::numeric_limits<std::int64_t>::max());
        draft().end_tick = written_tick;
        draft().song_end = std::max(song_end, written_tick);
        // Room was kept for the worst case; every song waits in memory until
        // the whole file is read, so each gives back what it did not use.
        draft().events.shrink_to_fit();
        if (renderer) {
            draft().rendering = renderer->take_counts();
            draft().rendering.library_timbres = std::move(draft().library_timbres);
            draft().programs_mapped = renderer->take_programs_mapped();
            draft().drum_programs_left_out = draft().rendering.rhythm_programs_left_out;
        }
        if (draft().song_end - written_tick > longest_delta)
            fail(last_interval, MidiProblem::PAUSE_TOO_LONG);
    }
};

// The whole file of a song: the header, the file's start, the events, the
// end of track at the later of the song's end and its last note-off.
SmfSong assemble(SongDraft& draft, const PatchTable& table, ProgramChoice& choice, const BendRanges& ranges,
                 bool& too_long)
{
    SmfSong out;
    out.song = draft.song;
    out.notes = draft.notes;
    out.drum_programs_left_out = draft.drum_programs_left_out;
    out.had_timbres = draft.had_timbres;
    out.rendering = draft.rendering;
    out.programs_mapped = draft.programs_mapped;
    for (const OpenProgram& open : draft.programs) {
        std::uint8_t program = draft.events[open.at];
        std::uint8_t chosen = choice.choose(open.event, table[program]);
        if (chosen >= 0x80) {
            out.programs_kept.push_back({open.event.offset, open.event.tick, open.event.channel, program, chosen});
        } else {
            draft.events[open.at] = chosen;
            ++out.programs_mapped;
        }
    }
    std::vector<std::uint8_t> ranges_part = std::move(draft.opening);
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        if (draft.bent_channels >> channel & 1)
            append_bend_range(ranges_part, channel, ranges[channel]);

    std::int64_t end = draft.song_end;
    std::vector<std::uint8_t> end_of_track;
    put_quantity(end_of_track, static_cast<std::uint32_t>(end - draft.end_tick));
    end_of_track.insert(end_of_track.end(), {0xFF, 0x2F, 0x00});

    const std::uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                   static_cast<std::uint8_t>(smf_division >> 8),
                                   static_cast<std::uint8_t>(smf_division & 0xFF), 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    std::vector<std::uint8_t>& file = out.bytes;
    file.reserve(sizeof header + gm_system_on.size() + 1 + ranges_part.size() + tempo_event.size() + 1 +
                 draft.events.size() + end_of_track.size());
    file.assign(std::begin(header), std::end(header));
    std::size_t track_start = file.size();
    auto at_start = [&](std::span<const std::uint8_t> message) {
        file.push_back(0);
        file.insert(file.end(), message.begin(), message.end());
    };
    std::size_t split = 0;
    if (!draft.own_gm_at_start) {
        at_start(gm_system_on);
        file.insert(file.end(), ranges_part.begin(), ranges_part.end());
    }
    at_start(tempo_event);
    // Every event before the song's own GM System On is at tick 0 too, so
    // the ranges can stand after it with a delta time of 0.
    if (draft.own_gm_at_start) {
        split = draft.ranges_at;
        file.insert(file.end(), draft.events.begin(), draft.events.begin() + static_cast<std::ptrdiff_t>(split));
        file.insert(file.end(), ranges_part.begin(), ranges_part.end());
    }
    file.insert(file.end(), draft.events.begin() + static_cast<std::ptrdiff_t>(split), draft.events.end());
    file.insert(file.end(), end_of_track.begin(), end_of_track.end());
    // Its events are in the file now; the next song may have the room.
    std::vector<std::uint8_t>().swap(draft.events);

    std::size_t track_length = file.size() - track_start;
    too_long = track_length > 0xFFFFFFFF;
    put_big_endian_32(file, track_start - 4, static_cast<std::uint32_t>(track_length));
    out.end_tick = end;
    out.seconds = static_cast<double>(end) / xmi_ticks_per_second;
    return out;
}

struct TableChoice final : ProgramChoice {
    std::uint8_t choose(const ProgramEvent&, std::uint8_t table_entry) override { return table_entry; }
};

} // namespace

void append_bend_range(std::vector<std::uint8_t>& track, std::uint8_t channel, std::uint8_t semitones)
{
    if (semitones >= 0x80)
        return;
    // RPN 0, the bend range: semitones, and no cents.
    for (const auto& message : rpn_messages(channel, 0, semitones, 0)) {
        track.push_back(0);
        track.insert(track.end(), message.begin(), message.end());
    }
}

namespace {

// One parse writes every song's events; a file that does not read to the
// end is refused only once that is known, so nothing is kept of it.
SmfConversion write_xmi(std::span<const std::uint8_t> xmi, const PatchTable& table, ProgramChoice& choice,
                        const BendRanges& ranges, Writer& writer)
{
    SmfConversion conversion;
    Structure structure = parse_events(xmi, writer);
    if (structure.format != MusicFormat::XMI) {
        conversion.status = SmfStatus::NOT_XMI;
        return conversion;
    }
    if (!structure.complete()) {
        conversion.status = SmfStatus::IRREGULAR;
        conversion.problem_offset = structure.irregularities.front().offset;
        conversion.problem = structure.irregularities.front().what;
        return conversion;
    }
    writer.finish_all(structure.tracks.size());
    if (writer.failed) {
        conversion.status = SmfStatus::IRREGULAR;
        conversion.problem_offset = writer.problem_offset;
        conversion.problem = writer.problem;
        return conversion;
    }
    for (SongDraft& draft : writer.drafts) {
        bool too_long = false;
        conversion.songs.push_back(assemble(draft, table, choice, ranges, too_long));
        if (too_long) {
            conversion.songs.clear();
            conversion.status = SmfStatus::IRREGULAR;
            conversion.problem_offset = 0;
            conversion.problem = MidiProblem::SONG_TOO_LONG;
            return conversion;
        }
    }
    conversion.status = SmfStatus::DONE;
    for (const SmfSong& song : conversion.songs)
        conversion.had_timbres = conversion.had_timbres || song.had_timbres;
    return conversion;
}

// A program change written as it stands.
struct OwnProgram final : ProgramChoice {
    std::uint8_t choose(const ProgramEvent& event, std::uint8_t) override { return event.program; }
};

} // namespace

SmfConversion render_xmi(std::span<const std::uint8_t> xmi, const PatchTable& table, const DeviceReport& devices,
                         const RenderSurvey& survey, bool follow_setup, const LoopReading* loops, LoopPlay play)
{
    GmRenderer renderer(devices, survey, table, follow_setup);
    LoopReading own;
    Writer writer(xmi, &renderer, false, loops ? loops : &(own = read_loops(xmi)), play);
    TableChoice choice;
    return write_xmi(xmi, table, choice, uniform_bend_ranges(0xFF), writer);
}

SmfConversion xmi_as_it_is(std::span<const std::uint8_t> xmi, const PatchTable& table, const LoopReading* loops,
                           LoopPlay play)
{
    LoopReading own;
    Writer writer(xmi, nullptr, true, loops ? loops : &(own = read_loops(xmi)), play);
    OwnProgram choice;
    return write_xmi(xmi, table, choice, uniform_bend_ranges(0xFF), writer);
}
