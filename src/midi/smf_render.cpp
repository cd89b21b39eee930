// A Standard MIDI file rendered for a General MIDI device: each track
// written again event by event, through the renderer.
#include "smf_writer.hpp"

#include "midi_bytes.hpp"
#include "structure_parse.hpp"

#include <algorithm>
#include <optional>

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

// A visitor of parse_events that writes every track again.
class Renderer {
public:
    static constexpr RoleSet roles = 0;

    Renderer(std::span<const std::uint8_t> smf, GmRenderer& renderer, std::optional<std::uint64_t> opening_after)
        : bytes(smf), render(renderer), opening_after(opening_after)
    {
    }

    // The whole file, written as the parse goes: the tracks come one after
    // another, and each one's length is filled in once it ends.
    Output file;
    std::size_t tracks = 0;
    std::size_t notes = 0;
    bool too_long = false;

    void span(const Span&) {}

    void event(const TrackEvent& event)
    {
        if (!event.complete || event.track < 0)
            return;
        if (static_cast<std::size_t>(event.track) >= tracks)
            begin_track(event.track);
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
            bool opens = opening_after && *opening_after == event.offset;
            if (render.packet(event, opens) == GmRenderer::Packet::AS_IT_IS)
                put(event.tick, bytes.subspan(event.offset, event.end - event.offset), false);
            else
                for (const std::vector<std::uint8_t>& message : render.joined())
                    put(event.tick, message, false);
            render.system_event(event);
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
        start_file();
        while (tracks < count)
            begin_track(static_cast<std::int32_t>(tracks));
        end_track();
    }

private:
    std::span<const std::uint8_t> bytes;
    GmRenderer& render;
    std::optional<std::uint64_t> opening_after;
    std::vector<std::uint8_t> opening;

    TrackOut track;

    void begin_track(std::int32_t index)
    {
        while (tracks <= static_cast<std::size_t>(index)) {
            end_track();
            start_file();
            track = {};
            track.start = file.size();
            const std::uint8_t tag[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
            file.put(tag);
            render.begin(static_cast<std::int32_t>(tracks));
            if (tracks++ == 0) {
                render.opening(opening);
                if (!opening_after) {
                    put(0, gm_system_on, false);
                    put_opening();
                }
            }
        }
    }

    // The header: the source's format, count of tracks and division.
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
        if (render.nothing_after())
            return;
        for (const std::vector<std::uint8_t>& message : render.after())
            put(tick, message, message[0] < 0xF0);
        render.clear_after();
    }

    [[gnu::always_inline]] void channel_event(const TrackEvent& event)
    {
        std::array<std::uint8_t, 3> message = {event.status, event.data[0], event.data[1]};
        std::size_t length = 1 + event.data_count;
        if (!render.channel_event(event, message, length))
            return;
        notes += (message[0] & 0xF0) == 0x90 && length == 3 && message[2] > 0;
        put_channel(event.tick, message, length);
        put_after(event.tick);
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
    if (writer.too_long) {
        conversion.status = SmfStatus::IRREGULAR;
        conversion.problem = "a track too long for one Standard MIDI track";
        return conversion;
    }
    // The header is the source's, its count of tracks too: a file that holds
    // more track chunks than it says is read the same way as its source.
    song.bytes = writer.file.take();
    song.end_tick = last_tick(structure);
    song.seconds = seconds_at(structure, song.end_tick);
    conversion.songs.push_back(std::move(song));
    conversion.status = SmfStatus::DONE;
    return conversion;
}
