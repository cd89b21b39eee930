// A Standard MIDI file rendered for a General MIDI device: each track
// written again event by event, through the renderer.
#include "smf_writer.hpp"

#include "midi_bytes.hpp"
#include "structure_parse.hpp"

#include <algorithm>
#include <optional>

namespace {

constexpr std::array<std::uint8_t, 7> gm_system_on = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

struct TrackOut {
    std::vector<std::uint8_t> bytes;
    std::int64_t tick = 0;        // of its last event written
    std::uint8_t running = 0;     // the status a channel message may leave out
    bool ended = false;           // its end of track is written
};

// A visitor of parse_events that writes every track again.
class Renderer {
public:
    static constexpr RoleSet roles = 0;

    Renderer(std::span<const std::uint8_t> smf, GmRenderer& renderer, std::optional<std::uint64_t> opening_after)
        : bytes(smf), render(renderer), opening_after(opening_after)
    {
    }

    std::vector<TrackOut> tracks;
    std::size_t notes = 0;

    void span(const Span&) {}

    void event(const TrackEvent& event)
    {
        if (!event.complete || event.track < 0)
            return;
        if (static_cast<std::size_t>(event.track) >= tracks.size())
            begin_track(event.track);
        TrackOut& track = tracks.back();
        if (track.ended)
            return;
        switch (event.kind) {
        case EventKind::CHANNEL: channel_event(event); return;
        case EventKind::META:
            put(event.tick, bytes.subspan(event.offset, event.end - event.offset), false);
            track.ended = event.meta_type == 0x2F;
            return;
        case EventKind::SYSEX:
        case EventKind::ESCAPE: {
            put(event.tick, bytes.subspan(event.offset, event.end - event.offset), false);
            bool opens = opening_after && *opening_after == event.offset;
            render.system_event(event, opens);
            put_after(event.tick);
            if (opens)
                put_opening();
            return;
        }
        }
    }

    // Tracks the parse found with no event to write get their end.
    void finish(std::size_t count)
    {
        while (tracks.size() < count)
            begin_track(static_cast<std::int32_t>(tracks.size()));
        for (TrackOut& track : tracks)
            if (!track.ended) {
                const std::uint8_t end[] = {0xFF, 0x2F, 0x00};
                put_quantity(track.bytes, 0);
                track.bytes.insert(track.bytes.end(), std::begin(end), std::end(end));
                track.ended = true;
            }
    }

private:
    std::span<const std::uint8_t> bytes;
    GmRenderer& render;
    std::optional<std::uint64_t> opening_after;
    std::vector<std::uint8_t> opening;

    void begin_track(std::int32_t index)
    {
        while (tracks.size() <= static_cast<std::size_t>(index)) {
            tracks.emplace_back();
            render.begin(static_cast<std::int32_t>(tracks.size() - 1));
            if (tracks.size() == 1) {
                // Every event from the source is at least as long again.
                tracks.back().bytes.reserve(bytes.size() + bytes.size() / 2 + 64);
                render.opening(opening);
                if (!opening_after) {
                    put(0, gm_system_on, false);
                    put_opening();
                }
            }
        }
    }

    void put_opening()
    {
        TrackOut& track = tracks.back();
        track.bytes.insert(track.bytes.end(), opening.begin(), opening.end());
        track.running = 0;
    }

    void put(std::int64_t tick, std::span<const std::uint8_t> message, bool channel)
    {
        TrackOut& track = tracks.back();
        put_quantity(track.bytes, static_cast<std::uint32_t>(tick - track.tick));
        track.tick = tick;
        if (channel && message[0] == track.running) {
            track.bytes.insert(track.bytes.end(), message.begin() + 1, message.end());
            return;
        }
        track.bytes.insert(track.bytes.end(), message.begin(), message.end());
        // Running status holds across channel messages alone.
        track.running = channel ? message[0] : 0;
    }

    void put_after(std::int64_t tick)
    {
        for (const std::vector<std::uint8_t>& message : render.after())
            put(tick, message, message[0] < 0xF0);
        render.clear_after();
    }

    void channel_event(const TrackEvent& event)
    {
        std::array<std::uint8_t, 3> message = {event.status, event.data[0], event.data[1]};
        std::size_t length = 1 + event.data_count;
        bool note_on = event.is_note_on();
        if (!render.channel_event(event, message, length))
            return;
        notes += note_on;
        put(event.tick, std::span<const std::uint8_t>(message.data(), length), true);
        put_after(event.tick);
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

SmfConversion render_smf(std::span<const std::uint8_t> smf, const Structure& structure, const PatchTable& table,
                         const DeviceReport& devices, const RenderSurvey& survey, bool follow_setup)
{
    SmfConversion conversion;
    if (structure.format != MusicFormat::SMF) {
        conversion.status = SmfStatus::NOT_XMI;
        return conversion;
    }
    if (!structure.complete()) {
        conversion.status = SmfStatus::IRREGULAR;
        conversion.problem_offset = structure.irregularities.empty() ? 0 : structure.irregularities.front().offset;
        conversion.problem = structure.irregularities.empty() ? "" : structure.irregularities.front().what;
        return conversion;
    }
    GmRenderer renderer(devices, survey, table, follow_setup);
    Renderer writer(smf, renderer, opening_place(devices));
    parse_events(smf, writer);
    writer.finish(structure.tracks.size());

    SmfSong song;
    song.notes = writer.notes;
    song.rendering = renderer.take_counts();
    song.programs_mapped = renderer.take_programs_mapped();
    song.drum_programs_left_out = song.rendering.rhythm_programs_left_out;
    std::size_t size = 14;
    for (const TrackOut& track : writer.tracks)
        size += 8 + track.bytes.size();
    std::vector<std::uint8_t>& file = song.bytes;
    file.reserve(size);
    file.insert(file.end(), smf.begin(), smf.begin() + 8);
    put_big_endian_32(file, 4, 6);
    file.insert(file.end(), smf.begin() + 8, smf.begin() + 10); // the format
    file.push_back(static_cast<std::uint8_t>(writer.tracks.size() >> 8));
    file.push_back(static_cast<std::uint8_t>(writer.tracks.size()));
    file.insert(file.end(), smf.begin() + 12, smf.begin() + 14); // the division
    for (TrackOut& track : writer.tracks) {
        if (track.bytes.size() > 0xFFFFFFFF) {
            conversion.status = SmfStatus::IRREGULAR;
            conversion.problem = "a track too long for one Standard MIDI track";
            return conversion;
        }
        const std::uint8_t tag[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
        std::size_t at = file.size();
        file.insert(file.end(), std::begin(tag), std::end(tag));
        put_big_endian_32(file, at + 4, static_cast<std::uint32_t>(track.bytes.size()));
        file.insert(file.end(), track.bytes.begin(), track.bytes.end());
        std::vector<std::uint8_t>().swap(track.bytes);
    }
    std::int64_t end = 0;
    for (const TrackSummary& track : structure.tracks)
        end = std::max(end, track.end_tick);
    song.end_tick = end;
    song.seconds = seconds_at(structure, end);
    conversion.songs.push_back(std::move(song));
    conversion.status = SmfStatus::DONE;
    return conversion;
}
