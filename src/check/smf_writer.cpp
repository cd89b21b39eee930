/*
 * Turns each song of an XMI file into a Standard MIDI file of one track, held in memory.
 * xmi_to_smf parses the same bytes twice: Survey first notes what the start of a song depends on,
 * then Writer gathers spans into events and writes an event once a later span, or the end of the
 * song, shows that it is complete. Note lengths become note-offs that wait in a queue and are
 * merged in by tick. Writer runs only after a first parse without irregularities, because it reads
 * event bytes and end ticks without checking them again. A failure leaves a status and a problem,
 * but no songs.
 */
#include "smf_writer.hpp"

#include <algorithm>
#include <limits>
#include <queue>
#include <string_view>
#include <utility>

namespace {

// A variable-length number in a Standard MIDI file has at most four bytes of seven bits, which
// makes 28 bits.
constexpr std::int64_t longest_delta = 0x0FFFFFFF;

// The message as a file holds it: its length is a variable-length number.
constexpr std::array<std::uint8_t, 7> gm_system_on = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

constexpr std::array<std::uint8_t, 6> tempo_event = {
    0xFF, 0x51, 0x03, static_cast<std::uint8_t>(smf_microseconds_per_quarter >> 16),
    static_cast<std::uint8_t>(smf_microseconds_per_quarter >> 8),
    static_cast<std::uint8_t>(smf_microseconds_per_quarter)};

constexpr std::uint8_t drum_channel = 9;

// The XMI's own controllers, which mean nothing to a General MIDI device.
constexpr std::uint8_t first_xmi_controller = 0x6E;
constexpr std::uint8_t last_xmi_controller = 0x78;
constexpr std::uint8_t for_loop = 0x74;
constexpr std::uint8_t next_loop = 0x75;

// `at` is compared with the size before the subtraction, so an offset past the end gives false
// instead of wrapping round to a huge remainder.
bool has_at(std::span<const std::uint8_t> bytes, std::uint64_t at, std::span<const std::uint8_t> what)
{
    return at <= bytes.size() && bytes.size() - at >= what.size() &&
           std::equal(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

bool is_tag(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view tag)
{
    return has_at(bytes, at, {reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()});
}

// Gives 0 when fewer than four bytes are left at `at`.
std::uint32_t big_endian_32(std::span<const std::uint8_t> bytes, std::uint64_t at)
{
    if (at > bytes.size() || bytes.size() - at < 4)
        return 0;
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

// Writes seven bits a byte, highest first, with the top bit set on each byte but the last. The
// first loop skips leading groups that are zero: 200 stops at shift 7 and gives 0x81 0x48, while 0
// gives the single byte 0x00. Bits above the 28th are lost, so callers must stay within
// longest_delta.
void put_quantity(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    int shift = 21;
    while (shift > 0 && (value >> shift) == 0)
        shift -= 7;
    for (; shift > 0; shift -= 7)
        out.push_back(static_cast<std::uint8_t>(0x80 | (value >> shift & 0x7F)));
    out.push_back(static_cast<std::uint8_t>(value & 0x7F));
}

void put_big_endian_32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// What a song's start depends on, found before any of it is written.
struct SongFacts {
    // Bit n stands for channel n and is set when the song has a pitch bend on it; other channels
    // get no bend range written.
    std::uint16_t bent_channels = 0;
    std::uint32_t own_gm_at_start = 0; // the song's GM System On messages at tick 0
    // The length of the first EVNT chunk that is not empty. It serves only to size the output
    // buffer.
    std::uint64_t event_bytes = 0;
    bool timbres = false;
};

class Survey final : public StructureVisitor {
public:
    explicit Survey(std::span<const std::uint8_t> xmi) : bytes(xmi) {}

    std::vector<SongFacts> songs;

    // A negative track marks bytes outside any song. The list grows to the highest song number
    // seen, so a song without spans in between gets default facts, and one at the very end gets
    // none here.
    void span(const Span& span) override
    {
        if (span.track < 0)
            return;
        auto index = static_cast<std::size_t>(span.track);
        if (songs.size() <= index)
            songs.resize(index + 1);
        SongFacts& song = songs[index];
        if (span.role == Role::CHUNK_TAG) {
            if (is_tag(bytes, span.offset, "TIMB"))
                song.timbres = true;
            else if (is_tag(bytes, span.offset, "EVNT") && song.event_bytes == 0)
                song.event_bytes = big_endian_32(bytes, span.offset + 4);
        } else if (span.role == Role::STATUS) {
            std::uint8_t status = bytes[span.offset];
            if ((status & 0xF0) == 0xE0)
                song.bent_channels = static_cast<std::uint16_t>(song.bent_channels | 1u << (status & 0x0F));
            else if (status == 0xF0 && span.tick == 0 && has_at(bytes, span.offset, gm_system_on))
                ++song.own_gm_at_start;
        }
    }

private:
    std::span<const std::uint8_t> bytes;
};

struct NoteOff {
    std::int64_t tick = 0;
    std::uint64_t order = 0; // of its note-on in the song
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
};

// std::priority_queue keeps the greatest element on top, so calling the later note-off "less"
// brings the earliest one up. At equal ticks the note struck first ends first, which keeps the
// output the same from run to run.
struct LaterOff {
    bool operator()(const NoteOff& a, const NoteOff& b) const
    {
        return a.tick != b.tick ? a.tick > b.tick : a.order > b.order;
    }
};

// An event of the XMI, gathered from its spans.
struct SourceEvent {
    std::uint64_t offset = 0; // of its status byte
    std::uint64_t end = 0;    // just past its last byte
    std::int64_t tick = 0;
    std::array<std::uint8_t, 2> data{};
    std::size_t data_count = 0;
    std::uint32_t duration = 0;
    ProgramEvent program;
};

// Builds the files during the second parse. `song` is the song in hand, or -1 between songs, and
// `pending` says that `event` holds an event not yet written. It keeps references to the structure
// and the facts of the first parse, which must outlive it. The structure must be the finished one,
// since finish_song needs the end tick of a song while this parse is still going on.
class Writer final : public StructureVisitor {
public:
    Writer(std::span<const std::uint8_t> xmi, const Structure& structure, const std::vector<SongFacts>& facts,
           const PatchTable& table, ProgramChoice& choice, const BendRanges& ranges)
        : bytes(xmi), structure(structure), facts(facts), table(table), choice(choice), ranges(ranges)
    {
    }

    std::vector<SmfSong> songs;
    bool failed = false;
    std::uint64_t problem_offset = 0;
    std::string problem;

    void span(const Span& span) override
    {
        if (failed)
            return;
        // A change of track number is the sole sign that a song has ended or begun. Bytes between
        // songs carry -1, which closes the song in hand and opens none.
        if (span.track != song) {
            finish();
            if (span.track >= 0)
                begin_song(span.track, span.offset);
        }
        if (song < 0)
            return;
        switch (span.role) {
        case Role::STATUS:
            finish_event();
            // The reset belongs at the status byte: the parser emits that span, then calls
            // program_change, then emits the program byte. A reset any later would throw away
            // event.program.
            event = SourceEvent{};
            event.offset = span.offset;
            event.end = span.offset + 1;
            event.tick = span.tick;
            pending = true;
            break;
        case Role::PROGRAM:
        case Role::CHANNEL_DATA:
            if (event.data_count < event.data.size())
                event.data[event.data_count++] = bytes[span.offset];
            event.end = span.offset + span.length;
            break;
        case Role::XMI_DURATION:
            // Decodes the length again from its bytes: 0x81 0x40 gives 1 << 7 | 0x40, or 192
            // ticks.
            for (std::uint64_t i = span.offset; i < span.offset + span.length; ++i)
                event.duration = event.duration << 7 | (bytes[i] & 0x7F);
            event.end = span.offset + span.length;
            break;
        case Role::META_TYPE:
        case Role::META_LENGTH:
        case Role::META_DATA:
        case Role::SYSEX_LENGTH:
        case Role::SYSEX_DATA:
            event.end = span.offset + span.length;
            break;
        case Role::XMI_INTERVAL:
            finish_event();
            // Kept for fail, so that a pause too long to write is reported at the interval read
            // last.
            last_interval = span.offset;
            break;
        default:
            finish_event();
            break;
        }
    }

    void program_change(const ProgramEvent& program) override { event.program = program; }

    // Writes out the song in hand, if any.
    void finish()
    {
        finish_event();
        if (song >= 0)
            finish_song();
        song = -1;
    }

    // Songs whose form holds nothing give no spans, but keep their places.
    void finish_all()
    {
        finish();
        // begin_song moves next_song on, which ends the loop. The files made here hold the opening
        // events and an end of track.
        while (!failed && next_song < structure.tracks.size()) {
            begin_song(static_cast<std::int32_t>(next_song), 0);
            finish();
        }
    }

private:
    std::span<const std::uint8_t> bytes;
    const Structure& structure;
    const std::vector<SongFacts>& facts;
    const PatchTable& table;
    ProgramChoice& choice;
    const BendRanges& ranges;

    std::int32_t song = -1;
    std::size_t next_song = 0;
    SmfSong out;
    std::size_t track_start = 0; // of the MTrk chunk's data
    std::int64_t written_tick = 0;
    std::priority_queue<NoteOff, std::vector<NoteOff>, LaterOff> offs;
    std::uint64_t note_order = 0;
    std::uint32_t own_gm_seen = 0;
    std::uint64_t last_interval = 0;
    SourceEvent event;
    bool pending = false;

    const SongFacts& these_facts() const { return facts[static_cast<std::size_t>(song)]; }

    void begin_song(std::int32_t track, std::uint64_t offset)
    {
        // Songs passed over because they gave no spans are written first, so that `songs` stays in
        // track order. The inner call gets next_song itself as its track, so its own loop does not
        // run and the recursion is one level deep.
        while (!failed && next_song < static_cast<std::size_t>(track)) {
            begin_song(static_cast<std::int32_t>(next_song), offset);
            finish();
        }
        next_song = static_cast<std::size_t>(track) + 1;
        song = track;
        last_interval = offset;
        out = {};
        out.song = track;
        out.had_timbres = these_facts().timbres;
        written_tick = 0;
        offs = {};
        note_order = 0;
        own_gm_seen = 0;
        pending = false;
        // Roughly what the song comes to, so the file is not copied as it grows.
        out.bytes.reserve(static_cast<std::size_t>(2 * these_facts().event_bytes) + 64 + 16 * 24);
        // The header says format 0, one track and smf_division. The last four zeros are the
        // track's length, which finish_song fills in.
        const std::uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                       static_cast<std::uint8_t>(smf_division >> 8),
                                       static_cast<std::uint8_t>(smf_division & 0xFF), 'M', 'T', 'r', 'k', 0, 0, 0, 0};
        out.bytes.assign(std::begin(header), std::end(header));
        track_start = out.bytes.size();
        // A song with its own GM System On at tick 0 gets no second one. Its bend ranges must then
        // wait until the last of those messages is written, as each would undo them; system_event
        // counts them for that.
        if (these_facts().own_gm_at_start == 0) {
            write_at(0, gm_system_on);
            write_bend_ranges();
        }
        write_at(0, tempo_event);
    }

    // Appends past `put`, with delta times of 0 built in, so the events land at written_tick. It
    // must therefore follow an event already written at the tick meant, which is tick 0 at both
    // callers.
    void write_bend_ranges()
    {
        for (std::uint8_t channel = 0; channel < 16; ++channel)
            if (these_facts().bent_channels >> channel & 1)
                append_bend_range(out.bytes, channel, ranges[channel]);
    }

    void fail(std::uint64_t offset, std::string what)
    {
        // The first failure is the one reported; `put` writes nothing after it.
        if (failed)
            return;
        failed = true;
        problem_offset = offset;
        problem = std::move(what);
    }

    // One event at `tick`, which no written event lies after.
    void put(std::int64_t tick, std::span<const std::uint8_t> message)
    {
        if (failed)
            return;
        // A longer delta would lose its upper bits in put_quantity. The subtraction relies on
        // `tick` not lying before written_tick, which holds because events come in time order and
        // due note-offs are released first.
        if (tick - written_tick > longest_delta) {
            fail(last_interval, "a pause longer than a Standard MIDI delta time can hold (0x0FFFFFFF ticks)");
            return;
        }
        put_quantity(out.bytes, static_cast<std::uint32_t>(tick - written_tick));
        out.bytes.insert(out.bytes.end(), message.begin(), message.end());
        written_tick = tick;
    }

    // Writes the waiting note-offs up to and including `until`, each at its own tick. What stays
    // in the queue lies after `until`, so the caller can write there next.
    void release_offs(std::int64_t until)
    {
        while (!offs.empty() && offs.top().tick <= until) {
            NoteOff off = offs.top();
            offs.pop();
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
        // With key 60 struck at tick 0 for 10 ticks and again at tick 10, the note-off at 10 comes
        // out before the second note-on.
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

    // An event's length is not known at its status byte, so it is written when the next status,
    // interval or other chunk span arrives, or when the song closes. Clearing `pending` keeps it
    // from being written twice.
    void finish_event()
    {
        if (!pending)
            return;
        pending = false;
        std::uint8_t status = bytes[event.offset];
        if (status >= 0xF0)
            system_event(status);
        else
            channel_event(status);
    }

    void system_event(std::uint8_t status)
    {
        if (status == 0xFF) {
            // The writer's own tempo and end of track stand for these.
            std::uint8_t type = bytes[event.offset + 1];
            // The song's own end of track could come before notes that still sound, so finish_song
            // writes one behind the last note-off instead.
            if (type == 0x51 || type == 0x2F)
                return;
        }
        // Both formats store these events alike, as status, type for a meta event, length and
        // data, so the bytes are copied unchanged.
        write_at(event.tick, bytes.subspan(event.offset, event.end - event.offset));
        // A GM System On sets every bend range back to 2.
        if (status == 0xF0 && event.tick == 0 && has_at(bytes, event.offset, gm_system_on) &&
            ++own_gm_seen == these_facts().own_gm_at_start)
            write_bend_ranges();
    }

    void channel_event(std::uint8_t status)
    {
        auto channel = static_cast<std::uint8_t>(status & 0x0F);
        std::array<std::uint8_t, 3> message = {status, event.data[0], event.data[1]};
        // Program changes and channel pressure have one data byte, so two bytes are written for
        // them and three for the rest.
        std::size_t length = 1 + event.data_count;
        switch (status & 0xF0) {
        case 0x90:
            if (event.data[1] == 0) {
                // XMI players take it for a note-off, and its length for nothing.
                message[0] = static_cast<std::uint8_t>(0x80 | channel);
                message[2] = 0x40;
                break;
            }
            ++out.notes;
            // A length of 0 still sounds, for one tick.
            offs.push({event.tick + std::max<std::int64_t>(event.duration, 1), note_order++, channel, event.data[0]});
            break;
        case 0xC0: {
            if (channel == drum_channel) {
                ++out.drum_programs_left_out;
                return;
            }
            std::uint8_t program = event.data[0];
            std::uint8_t chosen = choice.choose(event.program, table[program]);
            // A value of 0x80 or more is no program number and means that the song's own program
            // stays. It is recorded in programs_kept, and the message still goes out as it was.
            if (chosen >= 0x80) {
                out.programs_kept.push_back({event.program.offset, event.tick, channel, program, chosen});
            } else {
                message[1] = chosen;
                ++out.programs_mapped;
            }
            break;
        }
        case 0xB0:
            // Both loop controllers leave as markers, without their value byte; the others in the
            // range leave nothing behind.
            if (event.data[0] >= first_xmi_controller && event.data[0] <= last_xmi_controller) {
                if (event.data[0] == for_loop)
                    write_marker(event.tick, "loopStart");
                else if (event.data[0] == next_loop)
                    write_marker(event.tick, "loopEnd");
                return;
            }
            break;
        default:
            break;
        }
        write_at(event.tick, std::span<const std::uint8_t>(message.data(), length));
    }

    void finish_song()
    {
        release_offs(std::numeric_limits<std::int64_t>::max());
        // A note may outlast the song's last event: struck at 90 for 30 ticks in a song that ends
        // at 100, it moves the end to 120.
        std::int64_t end = std::max(structure.tracks[static_cast<std::size_t>(song)].end_tick, written_tick);
        const std::uint8_t end_of_track[] = {0xFF, 0x2F, 0x00};
        put(end, end_of_track);
        std::size_t track_length = out.bytes.size() - track_start;
        if (track_length > 0xFFFFFFFF)
            fail(last_interval, "a song too long for one Standard MIDI track");
        if (failed)
            return;
        // The length field is the four bytes just before the track's data.
        put_big_endian_32(out.bytes, track_start - 4, static_cast<std::uint32_t>(track_length));
        out.end_tick = end;
        out.seconds = static_cast<double>(end) / xmi_ticks_per_second;
        songs.push_back(std::move(out));
    }
};

// Takes the table's entry as it is, for callers who bring no ProgramChoice.
struct TableChoice final : ProgramChoice {
    std::uint8_t choose(const ProgramEvent&, std::uint8_t table_entry) override { return table_entry; }
};

} // namespace

// Appends six control changes at delta 0, 24 bytes in all, each with its own status byte. For
// channel 2 that byte is 0xB2. A value of 0x80 or more cannot be a data byte, so nothing is
// written for it. The closing null RPN keeps a later data entry in the song from changing the bend
// range by accident.
void append_bend_range(std::vector<std::uint8_t>& track, std::uint8_t channel, std::uint8_t semitones)
{
    if (semitones >= 0x80)
        return;
    auto control = static_cast<std::uint8_t>(0xB0 | (channel & 0x0F));
    const std::uint8_t events[] = {
        0, control, 0x65, 0x00, 0, control, 0x64, 0x00,      // RPN 0, the bend range
        0, control, 0x06, semitones, 0, control, 0x26, 0x00, // semitones, and no cents
        0, control, 0x65, 0x7F, 0, control, 0x64, 0x7F,      // the null RPN
    };
    track.insert(track.end(), std::begin(events), std::end(events));
}

SmfConversion xmi_to_smf(std::span<const std::uint8_t> xmi, const PatchTable& table, ProgramChoice& choice,
                         const BendRanges& ranges)
{
    // The first parse finds what each song's start needs, and whether the
    // file reads to the end, before anything is written.
    SmfConversion conversion;
    Survey survey(xmi);
    Structure structure = parse_structure(xmi, survey);
    if (structure.format != MusicFormat::XMI) {
        conversion.status = SmfStatus::NOT_XMI;
        return conversion;
    }
    // Writer trusts the layout of the bytes, so a file with an irregularity is turned away here,
    // and the first one is reported.
    if (!structure.complete()) {
        conversion.status = SmfStatus::IRREGULAR;
        conversion.problem_offset = structure.irregularities.front().offset;
        conversion.problem = structure.irregularities.front().what;
        return conversion;
    }
    // A song without a single span still has its place among the tracks.
    survey.songs.resize(structure.tracks.size());

    Writer writer(xmi, structure, survey.songs, table, choice, ranges);
    // The returned structure is dropped, as the Writer already holds the one from the first parse.
    // finish_all must still follow, for a song left open and for songs that gave no spans.
    parse_structure(xmi, writer);
    writer.finish_all();
    if (writer.failed) {
        conversion.status = SmfStatus::IRREGULAR;
        conversion.problem_offset = writer.problem_offset;
        conversion.problem = std::move(writer.problem);
        return conversion;
    }
    conversion.status = SmfStatus::DONE;
    conversion.songs = std::move(writer.songs);
    for (const SmfSong& song : conversion.songs)
        conversion.had_timbres = conversion.had_timbres || song.had_timbres;
    return conversion;
}

SmfConversion xmi_to_smf(std::span<const std::uint8_t> xmi, const PatchTable& table, const BendRanges& ranges)
{
    TableChoice choice;
    return xmi_to_smf(xmi, table, choice, ranges);
}
