/*
 * Splits a Standard MIDI or XMI file into consecutive spans and reports them to a visitor, while
 * collecting tracks, tempos and irregularities in a Structure. Parser moves one position through
 * the file, and `emit` both reports a span and steps over it, so the spans cover the file without
 * gap or overlap. Nested parse methods get the end of their chunk and leave the position exactly
 * there, even after broken data, which `irregular` marks as unparsed. seconds_at later turns ticks
 * into time from the finished Structure.
 */
#include "structure.hpp"

#include <algorithm>
#include <array>

namespace {

// role_name uses the numeric value of a Role as the index, so the order here must follow the
// enumeration.
constexpr std::array<std::string_view, role_count> role_names = {
    "program",     "delta-time",  "xmi-interval", "xmi-duration", "chunk-length",
    "chunk-tag",   "form-type",   "status",       "channel-data", "meta-type",
    "meta-length", "meta-data",   "sysex-length", "sysex-data",   "chunk-data",
    "header",      "pad",         "trailing",     "unparsed",
};

// Has no bounds check: the caller must know that four bytes are there.
std::uint32_t big_endian_32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// A position with fewer than four bytes left is no tag, so callers may ask at the very end of the
// file.
bool is_tag(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view tag)
{
    return at <= bytes.size() && bytes.size() - at >= 4 && std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Four printable characters, as every IFF and SMF chunk tag is.
bool looks_like_tag(std::span<const std::uint8_t> bytes, std::uint64_t at)
{
    // Needs `at` to be no greater than the size, since the unsigned difference would otherwise
    // wrap.
    if (bytes.size() - at < 4)
        return false;
    for (std::uint64_t i = at; i < at + 4; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return false;
    return true;
}

struct Quantity {
    std::uint32_t value = 0;
    std::uint32_t length = 0;
    const char* problem = nullptr;
};

// A variable-length quantity of at most four bytes that ends before `end`.
Quantity read_quantity(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t end)
{
    Quantity quantity;
    for (;;) {
        // Tested before each byte, so an empty range is a problem too and no byte at `end` or
        // beyond is read.
        if (at + quantity.length >= end) {
            quantity.problem = "a variable-length number runs past the end of its chunk";
            return quantity;
        }
        std::uint8_t byte = bytes[at + quantity.length++];
        // Each byte adds seven bits below those already read: 0x81 0x48 gives 1 << 7 | 0x48, or
        // 200. Four bytes reach at most 0x0FFFFFFF.
        quantity.value = quantity.value << 7 | (byte & 0x7F);
        if (byte < 0x80)
            return quantity;
        if (quantity.length == 4) {
            quantity.problem = "a variable-length number longer than four bytes";
            return quantity;
        }
    }
}

} // namespace

// The XMI test needs twelve bytes, because the form type comes after the tag and the length. A
// file that starts with a bare CAT is not taken for XMI.
MusicFormat music_format_of(std::span<const std::uint8_t> first_bytes)
{
    if (is_tag(first_bytes, 0, "MThd"))
        return MusicFormat::SMF;
    if (is_tag(first_bytes, 0, "FORM") && (is_tag(first_bytes, 8, "XDIR") || is_tag(first_bytes, 8, "XMID")))
        return MusicFormat::XMI;
    return MusicFormat::NONE;
}

namespace {

// `at` is the next byte to report, and `track`, `tick` and `event` are stamped on each span by
// `emit`. A track and tick of -1 mean outside any track. Each parse method expects `at` <= its
// `end`, and the unsigned differences `end - at` rely on that.
class Parser {
public:
    Parser(std::span<const std::uint8_t> file, StructureVisitor& visitor) : bytes(file), visitor(visitor) {}

    Structure run()
    {
        structure.format = music_format_of(bytes);
        if (structure.format == MusicFormat::SMF) {
            parse_smf();
        } else if (structure.format == MusicFormat::XMI) {
            structure.fixed_ticks_per_second = 120;
            parse_xmi();
        } else {
            // An unknown file becomes one unparsed span, without an entry among the
            // irregularities.
            if (!bytes.empty())
                emit(bytes.size(), Role::UNPARSED);
            return structure;
        }
        if (at < bytes.size())
            emit(bytes.size() - at, Role::TRAILING);
        // A tempo map counts in time order, whichever track a change is in.
        std::stable_sort(structure.tempos.begin(), structure.tempos.end(),
                         [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
        return structure;
    }

private:
    std::span<const std::uint8_t> bytes;
    StructureVisitor& visitor;
    Structure structure;
    std::uint64_t at = 0;
    std::int32_t track = -1;
    std::int64_t tick = -1;
    std::uint32_t event = 0;

    void emit(std::uint64_t length, Role role)
    {
        // Parts of no length give no span, so a visitor must not wait for the data of an empty
        // meta event.
        if (length == 0)
            return;
        visitor.span({at, length, role, track, tick, event});
        at += length;
    }

    // Marks the bytes up to `end` as unparsed, and why.
    void irregular(std::uint64_t end, std::string what)
    {
        // An entry is made even when `at` already equals `end`, as for a delta time with no event
        // behind it; `emit` then reports nothing.
        structure.irregularities.push_back({at, end, std::move(what)});
        std::int32_t saved_track = track;
        track = -1;
        tick = -1;
        emit(end - at, Role::UNPARSED);
        // The track number comes back because parse_song can go on to the chunks behind a broken
        // EVNT, and these still belong to the song.
        track = saved_track;
    }

    // A chunk's tag and length when both are there and the chunk fits in
    // `end`; otherwise the rest up to `end` is unparsed and 0 comes back.
    bool chunk_header(std::uint64_t end, std::uint32_t& length)
    {
        if (end - at < 8) {
            irregular(end, "a chunk header is cut short");
            return false;
        }
        // The length is read before `emit` moves `at` past the header.
        length = big_endian_32(bytes.data() + at + 4);
        emit(4, Role::CHUNK_TAG);
        emit(4, Role::CHUNK_LENGTH);
        // Once this has passed, `at + length` lies within `end`, which the callers rely on when
        // they pass it down as the end of the chunk. On failure the tag and length have already
        // been reported, and just the rest is unparsed.
        if (length > end - at) {
            irregular(end, "a chunk runs past the end of what holds it");
            return false;
        }
        return true;
    }

    void parse_smf()
    {
        std::uint32_t length = 0;
        if (!chunk_header(bytes.size(), length))
            return;
        if (length < 6) {
            irregular(at + length, "the header chunk is shorter than six bytes");
        } else {
            // The division is the third 16-bit field of the header, behind the format and the
            // track count. A header longer than six bytes is stepped over whole.
            structure.division = static_cast<std::uint16_t>(bytes[at + 4] << 8 | bytes[at + 5]);
            emit(length, Role::HEADER);
            // A negative high byte counts frames per second, and the low byte gives the ticks in a
            // frame: 0xE728 is -25 and 40, so 1000 ticks per second, whatever the tempo.
            std::int8_t frames = static_cast<std::int8_t>(structure.division >> 8);
            if (frames < 0)
                structure.fixed_ticks_per_second = -frames * (structure.division & 0xFF);
        }
        // Leftover bytes that cannot be a chunk header end the loop without an irregularity, and
        // `run` reports them as trailing.
        while (looks_like_tag(bytes, at) && bytes.size() - at >= 8) {
            bool events = is_tag(bytes, at, "MTrk");
            if (!chunk_header(bytes.size(), length))
                return;
            if (!events) {
                emit(length, Role::CHUNK_DATA);
                continue;
            }
            begin_track();
            parse_smf_track(at + length);
            end_track();
        }
    }

    void begin_track()
    {
        // The number is the track's index in structure.tracks, so it must be taken before the new
        // entry is added.
        track = static_cast<std::int32_t>(structure.tracks.size());
        structure.tracks.push_back({});
        tick = 0;
        event = 0;
    }

    void end_track()
    {
        structure.tracks.back().end_tick = tick;
        structure.tracks.back().events = event;
        track = -1;
        tick = -1;
        event = 0;
    }

    // A variable-length number as one span; false when it is broken, and
    // then the rest up to `end` is unparsed.
    bool quantity(std::uint64_t end, Role role, std::uint32_t& value)
    {
        // `value` is set on success alone. A broken number is not stepped over on its own: it goes
        // into the unparsed rest.
        Quantity read = read_quantity(bytes, at, end);
        if (read.problem) {
            irregular(end, read.problem);
            return false;
        }
        value = read.value;
        emit(read.length, role);
        return true;
    }

    // The data bytes of a channel message whose status is `status`, at its
    // offset `status_offset`.
    bool channel_data(std::uint64_t end, std::uint8_t status, std::uint64_t status_offset, bool running)
    {
        // The mask 0xE0 joins 0xC0 and 0xD0, program change and channel pressure, which have one
        // data byte: 0xD3 & 0xE0 is 0xC0.
        std::uint32_t count = (status & 0xE0) == 0xC0 ? 1 : 2;
        if (end - at < count) {
            irregular(end, "a channel message runs past the end of its chunk");
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (bytes[at] >= 0x80) {
                irregular(end, "a data byte of 0x80 or more");
                return false;
            }
            // The second data byte is the velocity, and a note-on with velocity 0 counts as a
            // note-off, so it is left out of the notes.
            if ((status & 0xF0) == 0x90 && i == 1 && bytes[at] > 0)
                ++structure.tracks.back().notes;
            if ((status & 0xF0) == 0xC0) {
                // The visitor hears of the program before its span, while `at` still points at the
                // program byte. Under running status, status_offset is that of an earlier status
                // byte.
                visitor.program_change({at, status_offset, running, static_cast<std::uint8_t>(status & 0x0F),
                                        bytes[at], track, tick});
                emit(1, Role::PROGRAM);
            } else {
                emit(1, Role::CHANNEL_DATA);
            }
        }
        return true;
    }

    // A meta event or a system-exclusive message behind its status byte.
    // Returns false when it is broken or ends the track.
    bool meta_or_exclusive(std::uint64_t end, std::uint8_t status)
    {
        emit(1, Role::STATUS);
        std::uint8_t type = 0;
        if (status == 0xFF) {
            if (at == end) {
                irregular(end, "a meta event is cut short");
                return false;
            }
            type = bytes[at];
            emit(1, Role::META_TYPE);
        }
        std::uint32_t length = 0;
        if (!quantity(end, status == 0xFF ? Role::META_LENGTH : Role::SYSEX_LENGTH, length))
            return false;
        if (length > end - at) {
            irregular(end, status == 0xFF ? "a meta event runs past the end of its chunk"
                                          : "a system-exclusive message runs past the end of its chunk");
            return false;
        }
        // XMI time runs at a fixed rate, so its tempo events are not collected. The bytes 0x07
        // 0xA1 0x20 give 500000 microseconds per quarter. The length check above makes sure that
        // all three are there.
        if (status == 0xFF && type == 0x51 && length == 3 && structure.format == MusicFormat::SMF)
            structure.tempos.push_back(
                {tick, std::uint32_t{bytes[at]} << 16 | std::uint32_t{bytes[at + 1]} << 8 | bytes[at + 2]});
        emit(length, status == 0xFF ? Role::META_DATA : Role::SYSEX_DATA);
        if (status == 0xFF && type == 0x2F) {
            // Players stop at the end of the track; what follows in the chunk
            // is never read as music.
            ++event;
            emit(end - at, Role::CHUNK_DATA);
            return false;
        }
        return true;
    }

    // An event whose status is 0xF0 or more: a meta event or a
    // system-exclusive message, or a system message that has no place in a
    // file. Returns false when the events end here.
    bool system_event(std::uint64_t end, std::uint8_t status)
    {
        if (status == 0xFF || status == 0xF0 || status == 0xF7)
            return meta_or_exclusive(end, status);
        irregular(end, "a system message that has no place in a file");
        return false;
    }

    void parse_smf_track(std::uint64_t end)
    {
        // 0 stands for no status so far, which no real status byte can be.
        std::uint8_t running = 0;
        std::uint64_t running_offset = 0;
        while (at < end) {
            std::uint32_t delta = 0;
            Quantity read = read_quantity(bytes, at, end);
            if (read.problem) {
                irregular(end, read.problem);
                return;
            }
            delta = read.value;
            // Ticks add up from the start of the track, and the tick moves before the delta's span
            // is reported, so that span carries the tick of the event it leads to.
            tick += delta;
            emit(read.length, Role::DELTA_TIME);
            if (at == end) {
                irregular(end, "a delta time with no event behind it");
                return;
            }
            std::uint8_t status = bytes[at];
            if (status >= 0xF0) {
                if (!system_event(end, status))
                    return;
            } else if (status >= 0x80) {
                running = status;
                running_offset = at;
                emit(1, Role::STATUS);
                if (!channel_data(end, status, running_offset, false))
                    return;
            } else {
                // Running status: the byte is already data, so no status span is reported, and
                // channel_data starts at this very byte.
                if (running == 0) {
                    irregular(end, "a data byte where a status byte must be");
                    return;
                }
                if (!channel_data(end, running, running_offset, true))
                    return;
            }
            ++event;
        }
    }

    // An IFF chunk of odd length is followed by a pad byte, where what
    // holds the chunk, up to `end`, leaves room for one.
    void pad_after(std::uint32_t length, std::uint64_t end)
    {
        // A chunk of 5 bytes is followed by one pad byte that its length does not count, so the
        // next header is found 6 bytes on.
        if (length % 2 == 1 && at < end)
            emit(1, Role::PAD);
    }

    void parse_xmi()
    {
        while (at < bytes.size() && looks_like_tag(bytes, at)) {
            bool form = is_tag(bytes, at, "FORM");
            bool cat = is_tag(bytes, at, "CAT ");
            std::uint32_t length = 0;
            if (!chunk_header(bytes.size(), length))
                return;
            // The length counts the form type, so the end is fixed before those four bytes are
            // reported.
            std::uint64_t end = at + length;
            // The length test keeps the type check from reading into the next chunk. A FORM XMID
            // at the top is a single song, a CAT holds a list of them, and a FORM XDIR holds plain
            // chunks.
            if ((form || cat) && length >= 4 && (is_tag(bytes, at, "XDIR") || is_tag(bytes, at, "XMID"))) {
                bool songs = is_tag(bytes, at, "XMID");
                emit(4, Role::FORM_TYPE);
                if (form && songs)
                    parse_song(end);
                else if (cat)
                    parse_songs(end);
                else
                    parse_plain_chunks(end);
            } else {
                emit(length, Role::CHUNK_DATA);
            }
            pad_after(length, bytes.size());
        }
    }

    // The chunks of a container whose contents hold no music: INFO, TIMB,
    // RBRN and any other.
    void parse_plain_chunks(std::uint64_t end)
    {
        while (at < end) {
            std::uint32_t length = 0;
            if (!chunk_header(end, length))
                return;
            emit(length, Role::CHUNK_DATA);
            pad_after(length, end);
        }
    }

    // CAT XMID: one FORM XMID for each song.
    void parse_songs(std::uint64_t end)
    {
        while (at < end) {
            bool song = is_tag(bytes, at, "FORM");
            std::uint32_t length = 0;
            if (!chunk_header(end, length))
                return;
            std::uint64_t chunk_end = at + length;
            // Anything in the list that is not a FORM XMID is stepped over as data and starts no
            // track, so songs are numbered without gaps.
            if (song && length >= 4 && is_tag(bytes, at, "XMID")) {
                emit(4, Role::FORM_TYPE);
                parse_song(chunk_end);
            } else {
                emit(length, Role::CHUNK_DATA);
            }
            pad_after(length, end);
        }
    }

    // FORM XMID after its type: TIMB, RBRN and EVNT.
    void parse_song(std::uint64_t end)
    {
        begin_track();
        bool had_events = false;
        while (at < end) {
            // Just the first EVNT is read as music; a second one would otherwise run on in the
            // same track, and is reported as chunk data.
            bool events = is_tag(bytes, at, "EVNT") && !had_events;
            std::uint32_t length = 0;
            if (!chunk_header(end, length))
                break;
            if (events) {
                had_events = true;
                parse_events(at + length);
            } else {
                emit(length, Role::CHUNK_DATA);
            }
            pad_after(length, end);
        }
        end_track();
    }

    // XMI has no running status: where an event may start, a byte below 0x80 is part of an
    // interval.
    void parse_events(std::uint64_t end)
    {
        while (at < end) {
            std::uint8_t status = bytes[at];
            if (status < 0x80) {
                // The bytes of an interval are added up, not joined as seven-bit groups: 0x7F 0x7F
                // 0x10 is 127 + 127 + 16, or 270 ticks. The run becomes one span and does not
                // count as an event.
                std::uint64_t run = at;
                std::int64_t sum = 0;
                while (run < end && bytes[run] < 0x80)
                    sum += bytes[run++];
                tick += sum;
                emit(run - at, Role::XMI_INTERVAL);
                continue;
            }
            if (status >= 0xF0) {
                if (!system_event(end, status))
                    return;
            } else {
                std::uint64_t status_offset = at;
                emit(1, Role::STATUS);
                if (!channel_data(end, status, status_offset, false))
                    return;
                // An XMI note-on carries its own length behind the velocity, even when the
                // velocity is 0. The length is reported but does not move `tick`.
                if ((status & 0xF0) == 0x90) {
                    std::uint32_t duration = 0;
                    if (!quantity(end, Role::XMI_DURATION, duration))
                        return;
                }
            }
            ++event;
        }
    }
};

} // namespace

std::string_view role_name(Role role) { return role_names[static_cast<std::size_t>(role)]; }

Structure parse_structure(std::span<const std::uint8_t> file, StructureVisitor& visitor)
{
    return Parser(file, visitor).run();
}

// Adds up the stretches between tempo changes, which must be sorted by tick, as parse_structure
// leaves them. With 96 ticks per quarter and a change to 250000 at tick 96, tick 192 lies at 0.5 +
// 0.25 = 0.75 seconds.
double seconds_at(const Structure& structure, std::int64_t tick)
{
    if (structure.fixed_ticks_per_second > 0)
        return static_cast<double>(tick) / structure.fixed_ticks_per_second;
    // A division of 0 would divide by zero, so 96 stands in for it.
    double per_quarter = structure.division == 0 ? 96 : structure.division;
    double seconds = 0;
    std::int64_t from = 0;
    // 500000 microseconds per quarter, or 120 beats per minute, is the Standard MIDI default until
    // the first tempo event.
    double microseconds = 500000;
    for (const Tempo& tempo : structure.tempos) {
        // A change at the very tick asked for, or later, has no effect on the time before it.
        if (tempo.tick >= tick)
            break;
        seconds += static_cast<double>(tempo.tick - from) * microseconds / per_quarter / 1e6;
        from = tempo.tick;
        microseconds = tempo.microseconds_per_quarter;
    }
    return seconds + static_cast<double>(tick - from) * microseconds / per_quarter / 1e6;
}
