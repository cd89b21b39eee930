// SPDX-License-Identifier: GPL-2.0-or-later
// A Standard MIDI file rendered for a General MIDI device: each track
// written again event by event, through the renderer.
#include "smf_writer.hpp"

#include "loops.hpp"
#include "midi_bytes.hpp"
#include "structure_parse.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

// Where the track being written stands in the file.
struct TrackOut {
    std::size_t start = 0;    // of its MTrk tag in the file
    std::int64_t tick = 0;    // of its last event written
    std::uint8_t running = 0; // the status a channel message may leave out
    bool ended = false;       // its end of track is written
};

// The file as it is written: bytes go straight into room made ahead, as
// most events are a few bytes each.
class Output {
public:
    void reserve(std::size_t bytes) { buffer.resize(bytes); }
    std::size_t size() const { return used; }
    bool empty() const { return used == 0; }
    std::uint8_t& operator[](std::size_t at) { return buffer[at]; }

    [[gnu::always_inline]] std::uint8_t* room(std::size_t bytes)
    {
        if (buffer.size() - used < bytes) [[unlikely]]
            buffer.resize(std::max(2 * buffer.size(), used + bytes + 4096));
        return buffer.data() + used;
    }
    [[gnu::always_inline]] void wrote(std::size_t bytes) { used += bytes; }
    void put(std::span<const std::uint8_t> bytes)
    {
        std::copy(bytes.begin(), bytes.end(), room(bytes.size()));
        wrote(bytes.size());
    }
    std::vector<std::uint8_t> take()
    {
        buffer.resize(used);
        return std::move(buffer);
    }

private:
    std::vector<std::uint8_t> buffer;
    std::size_t used = 0;
};

// A visitor of parse_events that writes every track again, through the
// renderer if there is one.
class Renderer {
public:
    static constexpr RoleSet roles = 0;

    Renderer(std::span<const std::uint8_t> smf, GmRenderer* renderer, std::optional<std::uint64_t> opening_after,
             const LoopReading* loops = nullptr, LoopPlay play = {})
        : bytes(smf), render(renderer), opening_after(opening_after),
          declared(static_cast<std::size_t>(smf[10] << 8 | smf[11])), loops(loops), play(play),
          song_loops(loops ? loops->of_song(0) : std::span<const Loop>{})
    {
    }

    // The whole file, written as the parse goes: the tracks come one after
    // another, and each one's length is filled in once it ends.
    Output file;
    std::size_t tracks = 0;
    std::size_t notes = 0;
    bool too_long = false;

    void span(const Span&) {}

    // The count of track chunks the source's header declares.
    std::size_t declared_tracks() const { return declared; }

    void event(const TrackEvent& event)
    {
        // A track chunk past the header's count is one the source's readers
        // never play.
        if (!event.complete || event.track < 0 || static_cast<std::size_t>(event.track) >= declared)
            return;
        if (static_cast<std::size_t>(event.track) >= tracks) {
            play_held();
            begin_track(event.track);
        }
        if (track.ended)
            return;
        // A song with loops is played out track by track.
        if (!song_loops.empty()) [[unlikely]] {
            held.push_back(event);
            return;
        }
        write_event(event, event.tick);
    }

    // Tracks the parse found with no event to write get their end.
    void finish(std::size_t count)
    {
        play_held();
        start_file();
        while (tracks < count) {
            begin_track(static_cast<std::int32_t>(tracks));
            play_held();
        }
        end_track();
    }

private:
    std::span<const std::uint8_t> bytes;
    GmRenderer* render;
    std::optional<std::uint64_t> opening_after;
    std::size_t declared;
    std::vector<std::uint8_t> opening;
    const LoopReading* loops;
    LoopPlay play;
    std::span<const Loop> song_loops;
    std::vector<TrackEvent> held; // the track in hand, when the song has loops
    // The notes the track has sounding, when an endless loop may end it.
    std::array<std::array<std::uint8_t, 128>, 16> sounding{};

    TrackOut track;

    [[gnu::always_inline]] void write_event(const TrackEvent& event, std::int64_t tick)
    {
        switch (event.kind) {
        case EventKind::CHANNEL: channel_event(event, tick); return;
        case EventKind::META:
            put(tick, bytes.subspan(event.offset, event.end - event.offset), false);
            track.ended = event.meta_type == 0x2F;
            return;
        case EventKind::SYSEX:
        case EventKind::ESCAPE: {
            bool opens = opening_after && *opening_after == event.offset;
            if (!render || render->packet(event, opens) == GmRenderer::Packet::AS_IT_IS)
                put(tick, bytes.subspan(event.offset, event.end - event.offset), false);
            else
                for (const std::vector<std::uint8_t>& message : render->joined())
                    put(tick, message, false);
            if (render)
                render->system_event(event);
            put_after(tick);
            if (opens)
                put_opening();
            return;
        }
        }
    }

    // A loop's own event: kept, with what the loop lacks for the players
    // that go by the other form, or left out when its passes are written
    // out. A BREAK or a mark that makes no loop stays as it came.
    void loop_event(const TrackEvent& event, std::int64_t tick)
    {
        if (play.passes != 0)
            return;
        const Loop* loop = nullptr;
        bool start = false;
        for (const Loop& each : song_loops) {
            if (!each.starts.empty() && each.starts.front() == event.offset) {
                loop = &each;
                start = true;
            } else if (!each.ends.empty() && each.ends.front() == event.offset) {
                loop = &each;
            }
        }
        if (loop && start && (loop->forms & LOOP_MARKERS) == 0 && (loop->forms & LOOP_CONTROLLERS) != 0)
            put_marker(tick, "loopStart");
        write_event(event, tick);
        if (!loop || (loop->forms & LOOP_TO_END) != 0)
            return;
        auto status = static_cast<std::uint8_t>(0xB0 | loop->channel);
        if ((loop->forms & LOOP_CONTROLLERS) == 0) {
            std::array<std::uint8_t, 3> controller = {status, start ? for_controller : next_controller,
                                                      start ? loop->passes : std::uint8_t{127}};
            put_channel(tick, controller, 3);
        }
        if (!start && (loop->forms & LOOP_MARKERS) == 0)
            put_marker(tick, "loopEnd");
    }

    void put_marker(std::int64_t tick, std::string_view text)
    {
        std::vector<std::uint8_t> message = {0xFF, 0x06};
        put_quantity(message, static_cast<std::uint32_t>(text.size()));
        message.insert(message.end(), text.begin(), text.end());
        put(tick, message, false);
    }

    void play_held()
    {
        if (song_loops.empty() || tracks == 0 || track.ended)
            return;
        PlayedTrack played = play_loops(held, static_cast<std::int32_t>(tracks - 1), song_loops, play);
        for (auto& keys : sounding)
            keys.fill(0);
        // A track may end inside a loop: its end is where its last pass ends.
        // The rendering goes on from the set-up as it stands, as a device
        // does in the next pass.
        std::optional<std::int64_t> own_end;
        for (const PlayedEvent& at : played.events) {
            const TrackEvent& event = held[at.index];
            if (event.kind == EventKind::META && event.meta_type == 0x2F) {
                own_end = at.tick;
                continue;
            }
            if (loops->is_loop_event(event.offset))
                loop_event(event, at.tick);
            else
                write_event(event, at.tick);
        }
        held.clear();
        std::int64_t end = std::max(own_end.value_or(played.cut ? played.cut_tick : track.tick), track.tick);
        // Nothing plays past an endless loop's end: what still sounds ends there.
        for (std::uint8_t channel = 0; channel < 16 && played.cut; ++channel)
            for (std::uint8_t key = 0; key < 128; ++key)
                for (; sounding[channel][key] > 0; --sounding[channel][key]) {
                    std::array<std::uint8_t, 3> message = {static_cast<std::uint8_t>(0x80 | channel), key, 0x40};
                    put_channel(end, message, 3);
                }
        const std::uint8_t end_of_track[] = {0xFF, 0x2F, 0x00};
        put(end, end_of_track, false);
        track.ended = true;
    }

    void begin_track(std::int32_t index)
    {
        while (tracks <= static_cast<std::size_t>(index)) {
            end_track();
            start_file();
            track = {};
            track.start = file.size();
            const std::uint8_t tag[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
            file.put(tag);
            if (!render) {
                ++tracks;
                continue;
            }
            render->begin(static_cast<std::int32_t>(tracks));
            if (tracks++ == 0) {
                render->opening(opening);
                if (!opening_after) {
                    put(0, gm_system_on, false);
                    put_opening();
                }
            }
        }
    }

    // The header: the source's format and division; its count of tracks is
    // filled in at the end.
    void start_file()
    {
        if (!file.empty())
            return;
        // A rendering is about as long as its source; the room grows if not.
        file.reserve(bytes.size() + bytes.size() / 8 + 4096);
        const std::uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
        file.put(header);
        file.put(bytes.subspan(8, 6));
    }

    void end_track()
    {
        if (tracks == 0)
            return;
        if (!track.ended) {
            const std::uint8_t end[] = {0x00, 0xFF, 0x2F, 0x00};
            file.put(end);
            track.ended = true;
        }
        std::size_t length = file.size() - track.start - 8;
        too_long = too_long || length > 0xFFFFFFFF;
        for (int i = 0; i < 4; ++i)
            file[track.start + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }

    void put_opening()
    {
        file.put(opening);
        track.running = 0;
    }

    [[gnu::always_inline]] void put(std::int64_t tick, std::span<const std::uint8_t> message, bool channel)
    {
        std::uint64_t delta = static_cast<std::uint64_t>(tick - track.tick);
        track.tick = tick;
        std::size_t from = channel && message[0] == track.running ? 1 : 0;
        std::uint8_t* out = file.room(5 + message.size());
        std::uint8_t* at = out;
        at = write_quantity(at, static_cast<std::uint32_t>(delta));
        at = std::copy(message.begin() + static_cast<std::ptrdiff_t>(from), message.end(), at);
        file.wrote(static_cast<std::size_t>(at - out));
        // Running status holds across channel messages alone.
        track.running = channel ? message[0] : 0;
    }

    [[gnu::always_inline]] void put_after(std::int64_t tick)
    {
        if (!render || render->nothing_after())
            return;
        for (const std::vector<std::uint8_t>& message : render->after())
            put(tick, message, message[0] < 0xF0);
        render->clear_after();
    }

    [[gnu::always_inline]] void channel_event(const TrackEvent& event, std::int64_t tick)
    {
        std::array<std::uint8_t, 3> message = {event.status, event.data[0], event.data[1]};
        std::size_t length = 1 + event.data_count;
        if (render && !render->channel_event(event, message, length))
            return;
        bool note_on = (message[0] & 0xF0) == 0x90 && length == 3 && message[2] > 0;
        notes += note_on;
        if (!song_loops.empty()) [[unlikely]]
            count_sounding(message, length, note_on);
        put_channel(tick, message, length);
        put_after(tick);
    }

    void count_sounding(const std::array<std::uint8_t, 3>& message, std::size_t length, bool note_on)
    {
        std::uint8_t command = message[0] & 0xF0;
        if (length != 3 || (command != 0x80 && command != 0x90))
            return;
        std::uint8_t& count = sounding[message[0] & 0x0F][message[1] & 0x7F];
        if (note_on)
            count = static_cast<std::uint8_t>(std::min(count + 1, 255));
        else if (count > 0)
            --count;
    }

    // A channel message, the bulk of every track, written byte by byte.
    [[gnu::always_inline]] void put_channel(std::int64_t tick, const std::array<std::uint8_t, 3>& message,
                                            std::size_t length)
    {
        auto delta = static_cast<std::uint32_t>(tick - track.tick);
        track.tick = tick;
        std::uint8_t* out = file.room(8);
        std::uint8_t* at = out;
        if (delta < 0x80) [[likely]]
            *at++ = static_cast<std::uint8_t>(delta);
        else
            at = write_quantity(at, delta);
        if (message[0] != track.running)
            *at++ = message[0];
        *at++ = message[1];
        if (length == 3)
            *at++ = message[2];
        track.running = message[0];
        file.wrote(static_cast<std::size_t>(at - out));
    }
};

// The last GM System On at tick 0 in the first track, which the opening
// follows, if the source sends one.
std::optional<std::uint64_t> opening_place(const DeviceReport& devices)
{
    std::optional<std::uint64_t> place;
    for (const DeviceMessage& message : devices.messages)
        if (message.kind == MessageKind::GM_ON && message.at.track == 0 && message.at.tick == 0 &&
            message.last.offset == message.at.offset)
            place = std::max(place.value_or(0), message.at.offset);
    return place;
}

} // namespace

namespace {

struct NoVisitor {
    static constexpr RoleSet roles = 0;
    void span(const Span&) {}
    void event(const TrackEvent&) {}
};

// Writes the file again through `writer`, one song.
SmfConversion write_smf(std::span<const std::uint8_t> smf, const Structure& structure, Renderer& writer,
                        GmRenderer* renderer, bool loops)
{
    SmfConversion conversion;
    parse_events(smf, writer);
    writer.finish(std::min(structure.tracks.size(), writer.declared_tracks()));

    SmfSong song;
    song.notes = writer.notes;
    if (renderer) {
        song.rendering = renderer->take_counts();
        song.programs_mapped = renderer->take_programs_mapped();
        song.drum_programs_left_out = song.rendering.rhythm_programs_left_out;
    }
    if (writer.too_long) {
        conversion.status = SmfStatus::IRREGULAR;
        conversion.problem = MidiProblem::TRACK_TOO_LONG;
        return conversion;
    }
    // The header counts the track chunks the rendering holds, so that every
    // reader finds them all and nothing past them.
    song.bytes = writer.file.take();
    song.bytes[10] = static_cast<std::uint8_t>(writer.tracks >> 8);
    song.bytes[11] = static_cast<std::uint8_t>(writer.tracks);
    song.tracks_declared = writer.declared_tracks();
    song.tracks_held = structure.tracks.size();
    if (loops) {
        // Played through its loops, the song's times are its own.
        NoVisitor none;
        Structure written = parse_events(song.bytes, none);
        song.end_tick = last_tick(written);
        song.seconds = seconds_at(written, song.end_tick);
    } else {
        song.end_tick = last_tick(structure);
        song.seconds = seconds_at(structure, song.end_tick);
    }
    conversion.songs.push_back(std::move(song));
    conversion.status = SmfStatus::DONE;
    return conversion;
}

bool refused(const Structure& structure, SmfConversion& conversion)
{
    if (structure.format != MusicFormat::SMF) {
        conversion.status = SmfStatus::NOT_XMI;
        return true;
    }
    if (!structure.complete()) {
        conversion.status = SmfStatus::IRREGULAR;
        conversion.problem_offset = structure.irregularities.empty() ? 0 : structure.irregularities.front().offset;
        conversion.problem = structure.irregularities.empty() ? MidiProblem::NONE : structure.irregularities.front().what;
        return true;
    }
    return false;
}

} // namespace

SmfConversion render_smf(std::span<const std::uint8_t> smf, const Structure& structure, const PatchTable& table,
                         const DeviceReport& devices, const RenderSurvey& survey, bool follow_setup,
                         const LoopReading* loops, LoopPlay play)
{
    SmfConversion conversion;
    if (refused(structure, conversion))
        return conversion;
    LoopReading own;
    if (!loops)
        loops = &(own = read_loops(smf));
    GmRenderer renderer(devices, survey, table, follow_setup);
    Renderer writer(smf, &renderer, opening_place(devices), loops, play);
    return write_smf(smf, structure, writer, &renderer, !loops->of_song(0).empty());
}

SmfConversion smf_loops_written_out(std::span<const std::uint8_t> smf, const Structure& structure,
                                    const LoopReading& loops, LoopPlay play)
{
    SmfConversion conversion;
    if (refused(structure, conversion))
        return conversion;
    Renderer writer(smf, nullptr, std::nullopt, &loops, play);
    return write_smf(smf, structure, writer, nullptr, !loops.of_song(0).empty());
}
