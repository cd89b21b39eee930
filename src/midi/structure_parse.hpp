// SPDX-License-Identifier: GPL-2.0-or-later
// The structure parse itself, for code that reads music: it hands a
// visitor every event whole and the spans of the roles the visitor asks
// for, through plain inlined calls, so that a visitor pays only for what it
// takes.
//
// A visitor is a class with
//     static constexpr RoleSet roles;      the roles whose spans it wants
//     void span(const Span&);              called for each of those
//     void event(const TrackEvent&);       every event, once its bytes are spanned
// and, if it wants spans only where they hold certain offsets,
//     static constexpr RoleSet watched_roles;
//     std::uint64_t watch() const;         the next offset it wants
//     void watched(const Span&);           the span of such a role that holds it
// The parse keeps the watched offset at hand and asks again after each
// span it hands out.
#pragma once

#include "midi_bytes.hpp"
#include "structure.hpp"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

template <class Visitor>
concept EventVisitor = requires(Visitor& visitor, const Span& span, const TrackEvent& event) {
    { Visitor::roles } -> std::convertible_to<RoleSet>;
    visitor.span(span);
    visitor.event(event);
};

template <class Visitor>
constexpr RoleSet watched_roles_of()
{
    if constexpr (requires { Visitor::watched_roles; })
        return Visitor::watched_roles;
    else
        return 0;
}

template <class Visitor>
[[gnu::always_inline]] inline std::uint64_t watch_of(const Visitor& visitor)
{
    if constexpr (requires { visitor.watch(); })
        return visitor.watch();
    else
        return UINT64_MAX;
}

// Hands `span` to `visitor` if it asks for it, always or where it watches.
template <class Visitor>
[[gnu::always_inline]] inline void offer_span(Visitor& visitor, const Span& span)
{
    if (Visitor::roles & role_bit(span.role))
        visitor.span(span);
    else if constexpr (watched_roles_of<Visitor>() != 0)
        if ((watched_roles_of<Visitor>() & role_bit(span.role)) && span.offset + span.length > watch_of(visitor))
            [[unlikely]]
            visitor.watched(span);
}

// Two visitors served by one parse.
template <EventVisitor First, EventVisitor Second>
struct BothVisitors {
    static constexpr RoleSet roles = First::roles | Second::roles;
    static constexpr RoleSet watched_roles = watched_roles_of<First>() | watched_roles_of<Second>();
    First& first;
    Second& second;

    [[gnu::always_inline]] void span(const Span& span)
    {
        offer_span(first, span);
        offer_span(second, span);
    }
    [[gnu::always_inline]] void event(const TrackEvent& event)
    {
        first.event(event);
        second.event(event);
    }
    [[gnu::always_inline]] std::uint64_t watch() const { return std::min(watch_of(first), watch_of(second)); }
    void watched(const Span& span) { this->span(span); }
};

namespace structure_parse {

template <EventVisitor Visitor>
class Parser {
public:
    Parser(std::span<const std::uint8_t> file, Visitor& visitor) : bytes(file), visitor(visitor) {}

    Structure run()
    {
        structure.format = music_format_of(bytes);
        if (structure.format == MusicFormat::SMF) {
            parse_smf();
        } else if (structure.format == MusicFormat::XMI) {
            structure.fixed_ticks_per_second = 120;
            parse_xmi();
        } else {
            if (!bytes.empty())
                emit(bytes.size(), Role::UNPARSED);
            return std::move(structure);
        }
        if (at < bytes.size())
            emit(bytes.size() - at, Role::TRAILING);
        // A tempo map counts in time order, whichever track a change is in.
        std::stable_sort(structure.tempos.begin(), structure.tempos.end(),
                         [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
        return std::move(structure);
    }

private:
    std::span<const std::uint8_t> bytes;
    Visitor& visitor;
    Structure structure;
    std::uint64_t at = 0;
    std::int32_t track = -1;
    std::int64_t tick = -1;
    std::uint32_t event = 0;
    std::uint32_t notes = 0; // of the track in hand

    [[gnu::always_inline]] void emit(std::uint64_t length, Role role)
    {
        if (length == 0)
            return;
        offer_span(visitor, {at, length, role, track, tick, event});
        at += length;
    }

    // Marks the bytes up to `end` as unparsed, and why.
    [[gnu::noinline]] void irregular(std::uint64_t end, MidiProblem what)
    {
        structure.irregularities.push_back({at, end, what});
        std::int32_t saved_track = track;
        track = -1;
        tick = -1;
        emit(end - at, Role::UNPARSED);
        track = saved_track;
    }

    // An event the parse could not read to its end, handed out with what
    // was read of it, up to `through`, before the rest of its chunk is
    // marked unparsed.
    void cut_short(TrackEvent& cut, std::uint64_t through)
    {
        cut.complete = false;
        cut.end = through;
        visitor.event(cut);
    }

    [[gnu::always_inline]] TrackEvent begun(EventKind kind, std::uint8_t status, std::uint64_t offset)
    {
        TrackEvent begun;
        begun.kind = kind;
        begun.status = status;
        begun.track = track;
        begun.tick = tick;
        begun.index = event;
        begun.offset = offset;
        begun.status_offset = offset;
        return begun;
    }

    // A chunk's tag and length when both are there and the chunk fits in
    // `end`; otherwise the rest up to `end` is unparsed and false comes back.
    bool chunk_header(std::uint64_t end, std::uint32_t& length)
    {
        if (end - at < 8) {
            irregular(end, MidiProblem::CHUNK_HEADER_CUT);
            return false;
        }
        length = big_endian_32(bytes, at + 4);
        emit(4, Role::CHUNK_TAG);
        emit(4, Role::CHUNK_LENGTH);
        if (length > end - at) {
            irregular(end, MidiProblem::CHUNK_PAST_HOLDER);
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
            irregular(at + length, MidiProblem::HEADER_TOO_SHORT);
        } else {
            structure.division = static_cast<std::uint16_t>(bytes[at + 4] << 8 | bytes[at + 5]);
            emit(length, Role::HEADER);
            std::int8_t frames = static_cast<std::int8_t>(structure.division >> 8);
            if (frames < 0)
                structure.fixed_ticks_per_second = -frames * (structure.division & 0xFF);
        }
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
        track = static_cast<std::int32_t>(structure.tracks.size());
        structure.tracks.push_back({});
        tick = 0;
        event = 0;
        notes = 0;
    }

    void end_track()
    {
        structure.tracks.back().end_tick = tick;
        structure.tracks.back().events = event;
        structure.tracks.back().notes = notes;
        track = -1;
        tick = -1;
        event = 0;
    }

    // The data bytes of the channel message `message`, read into it and
    // spanned. False when they are cut short or broken: the event is then
    // handed out as it stands, if any of it was read.
    [[gnu::always_inline]] bool channel_data(std::uint64_t end, TrackEvent& message)
    {
        std::uint8_t status = message.status;
        std::uint32_t count = (status & 0xE0) == 0xC0 ? 1 : 2;
        if (end - at < count) {
            if (!message.running_status) {
                while (message.data_count < end - at && bytes[at + message.data_count] < 0x80) {
                    message.data[message.data_count] = bytes[at + message.data_count];
                    ++message.data_count;
                }
                cut_short(message, at + message.data_count);
            }
            irregular(end, MidiProblem::CHANNEL_MESSAGE_PAST_CHUNK);
            return false;
        }
        std::uint8_t first = bytes[at];
        std::uint8_t second = count == 2 ? bytes[at + 1] : 0;
        if ((first | second) >= 0x80) [[unlikely]]
            return broken_data(end, message, count);
        message.data = {first, second};
        message.data_count = static_cast<std::uint8_t>(count);
        // One span for the data of a message, whose bytes share a role.
        emit(count, count == 1 && (status & 0xF0) == 0xC0 ? Role::PROGRAM : Role::CHANNEL_DATA);
        notes += static_cast<std::uint32_t>(int{(status & 0xF0) == 0x90} & int{second > 0});
        message.end = at;
        return true;
    }

    // Data bytes of which one is 0x80 or more: those before it are taken.
    [[gnu::noinline]] bool broken_data(std::uint64_t end, TrackEvent& message, std::uint32_t count)
    {
        Role role = (message.status & 0xF0) == 0xC0 ? Role::PROGRAM : Role::CHANNEL_DATA;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (bytes[at] >= 0x80) {
                if (!message.running_status || i > 0)
                    cut_short(message, at);
                irregular(end, MidiProblem::DATA_BYTE_TOO_HIGH);
                return false;
            }
            message.data[i] = bytes[at];
            message.data_count = static_cast<std::uint8_t>(i + 1);
            emit(1, role);
        }
        return true;
    }

    // A meta event or a system-exclusive message behind its status byte.
    // Returns false when it is broken or ends the track.
    bool meta_or_exclusive(std::uint64_t end, std::uint8_t status)
    {
        bool meta = status == 0xFF;
        TrackEvent message = begun(meta ? EventKind::META : status == 0xF0 ? EventKind::SYSEX : EventKind::ESCAPE,
                                   status, at);
        emit(1, Role::STATUS);
        if (meta) {
            if (at == end) {
                irregular(end, MidiProblem::META_CUT);
                return false;
            }
            message.meta_type = bytes[at];
            emit(1, Role::META_TYPE);
        }
        Quantity length = read_quantity(bytes, at, end);
        if (length.problem != MidiProblem::NONE) {
            cut_short(message, at);
            irregular(end, length.problem);
            return false;
        }
        emit(length.length, meta ? Role::META_LENGTH : Role::SYSEX_LENGTH);
        if (length.value > end - at) {
            message.body = bytes.subspan(at, end - at);
            cut_short(message, end);
            irregular(end, meta ? MidiProblem::META_PAST_CHUNK : MidiProblem::SYSEX_PAST_CHUNK);
            return false;
        }
        message.body = bytes.subspan(at, length.value);
        if (meta && message.meta_type == 0x51 && length.value == 3 && structure.format == MusicFormat::SMF)
            structure.tempos.push_back(
                {tick, std::uint32_t{bytes[at]} << 16 | std::uint32_t{bytes[at + 1]} << 8 | bytes[at + 2]});
        emit(length.value, meta ? Role::META_DATA : Role::SYSEX_DATA);
        message.end = at;
        visitor.event(message);
        if (meta && message.meta_type == 0x2F) {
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
        irregular(end, MidiProblem::SYSTEM_MESSAGE_OUT_OF_PLACE);
        return false;
    }

    // The place, the time, the event count and the notes of a run of whole
    // events, kept in locals, with the next offset the visitor watches for;
    // stored to the members before anything else is read, loaded after.
    struct Run {
        struct State {
            std::uint64_t pos;
            std::int64_t time;
            std::uint32_t index;
            std::uint32_t sounding;
        };
        Parser& parser;
        const std::int32_t track;
        State state;
        std::uint64_t watch = 0;

        explicit Run(Parser& parser) : parser(parser), track(parser.track) { load(); }

        void store()
        {
            parser.at = state.pos;
            parser.tick = state.time;
            parser.event = state.index;
            parser.notes = state.sounding;
        }
        void load()
        {
            state = {parser.at, parser.tick, parser.event, parser.notes};
            watch = watch_of(parser.visitor);
        }
        [[gnu::always_inline]] void span(std::uint64_t length, Role role)
        {
            if (Visitor::roles & role_bit(role)) {
                parser.visitor.span({state.pos, length, role, track, state.time, state.index});
                watch = watch_of(parser.visitor);
            } else if constexpr (watched_roles_of<Visitor>() != 0) {
                if ((watched_roles_of<Visitor>() & role_bit(role)) && state.pos + length > watch) [[unlikely]] {
                    parser.visitor.watched({state.pos, length, role, track, state.time, state.index});
                    watch = watch_of(parser.visitor);
                }
            }
            state.pos += length;
        }
    };

    // The events of a track chunk, up to `end`. Whole channel messages,
    // nearly every event of a track, are read with the place, the time and
    // the count in locals; anything else goes through the members.
    void parse_smf_track(std::uint64_t end)
    {
        std::uint8_t running = 0;
        std::uint64_t running_offset = 0;
        const std::uint8_t* data = bytes.data();
        Run run(*this);
        auto& [pos, time, index, sounding] = run.state;
        while (pos < end) {
            std::uint8_t first = data[pos];
            if (first < 0x80) [[likely]] {
                time += first;
                run.span(1, Role::DELTA_TIME);
            } else {
                Quantity delta = read_quantity(bytes, pos, end);
                if (delta.problem != MidiProblem::NONE) {
                    run.store();
                    irregular(end, delta.problem);
                    return;
                }
                time += delta.value;
                run.span(delta.length, Role::DELTA_TIME);
            }
            if (pos == end) {
                run.store();
                irregular(end, MidiProblem::DELTA_WITHOUT_EVENT);
                return;
            }
            std::uint8_t status = data[pos];
            bool own = status >= 0x80;
            if (status >= 0xF0 || (!own && running == 0)) {
                run.store();
                bool more = status >= 0xF0 && system_event(end, status);
                if (!more) {
                    if (status < 0xF0)
                        irregular(end, MidiProblem::DATA_BYTE_FOR_STATUS);
                    return;
                }
                run.load();
                ++index;
                continue;
            }
            if (own) {
                running = status;
                running_offset = pos;
            }
            std::uint8_t in_effect = own ? status : running;
            std::uint32_t count = (in_effect & 0xE0) == 0xC0 ? 1 : 2;
            std::uint64_t from = pos + own;
            if (end - from < count || (data[from] | (count == 2 ? data[from + 1] : 0)) >= 0x80) [[unlikely]] {
                // Cut short or broken: told as the members tell it.
                run.store();
                TrackEvent message = begun(EventKind::CHANNEL, in_effect, at);
                message.running_status = !own;
                message.status_offset = running_offset;
                if (own)
                    emit(1, Role::STATUS);
                channel_data(end, message);
                return;
            }
            TrackEvent message;
            message.status = in_effect;
            message.running_status = !own;
            message.data_count = static_cast<std::uint8_t>(count);
            message.data = {data[from], count == 2 ? data[from + 1] : std::uint8_t{0}};
            message.track = run.track;
            message.tick = time;
            message.index = index;
            message.offset = pos;
            message.status_offset = running_offset;
            if (own)
                run.span(1, Role::STATUS);
            run.span(count, count == 1 && (in_effect & 0xF0) == 0xC0 ? Role::PROGRAM : Role::CHANNEL_DATA);
            sounding += static_cast<std::uint32_t>(int{(in_effect & 0xF0) == 0x90} & int{message.data[1] > 0});
            message.end = pos;
            visitor.event(message);
            ++index;
        }
        run.store();
    }

    // An IFF chunk of odd length is followed by a pad byte, where what
    // holds the chunk, up to `end`, leaves room for one.
    void pad_after(std::uint32_t length, std::uint64_t end)
    {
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
            std::uint64_t end = at + length;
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

    // The events of an EVNT chunk, up to `end`; whole channel messages with
    // the place, the time and the count in locals, as in a track chunk.
    void parse_events(std::uint64_t end)
    {
        const std::uint8_t* data = bytes.data();
        Run run(*this);
        auto& [pos, time, index, sounding] = run.state;
        while (pos < end) {
            std::uint8_t status = data[pos];
            if (status < 0x80) {
                std::uint64_t last = pos;
                std::int64_t sum = 0;
                while (last < end && data[last] < 0x80)
                    sum += data[last++];
                time += sum;
                run.span(last - pos, Role::XMI_INTERVAL);
                continue;
            }
            std::uint32_t count = (status & 0xE0) == 0xC0 ? 1 : 2;
            bool note = (status & 0xF0) == 0x90;
            bool whole = status < 0xF0 && end - pos > count && (data[pos + 1] | (count == 2 ? data[pos + 2] : 0)) < 0x80;
            Quantity duration;
            if (whole && note) {
                duration = read_quantity(bytes, pos + 1 + count, end);
                whole = duration.problem == MidiProblem::NONE;
            }
            if (!whole) [[unlikely]] {
                run.store();
                if (!other_xmi_event(end, status))
                    return;
                run.load();
                ++index;
                continue;
            }
            TrackEvent message;
            message.status = status;
            message.data_count = static_cast<std::uint8_t>(count);
            message.data = {data[pos + 1], count == 2 ? data[pos + 2] : std::uint8_t{0}};
            message.track = run.track;
            message.tick = time;
            message.index = index;
            message.offset = pos;
            message.status_offset = pos;
            run.span(1, Role::STATUS);
            run.span(count, count == 1 && (status & 0xF0) == 0xC0 ? Role::PROGRAM : Role::CHANNEL_DATA);
            sounding += static_cast<std::uint32_t>(int{note} & int{message.data[1] > 0});
            if (note) {
                message.duration = duration.value;
                run.span(duration.length, Role::XMI_DURATION);
            }
            message.end = pos;
            visitor.event(message);
            ++index;
        }
        run.store();
    }

    // An XMI event that is not a channel message read whole at once: a
    // system event, a note with a longer length, or one cut short or broken.
    // False when the events end here.
    bool other_xmi_event(std::uint64_t end, std::uint8_t status)
    {
        if (status >= 0xF0)
            return system_event(end, status);
        TrackEvent message = begun(EventKind::CHANNEL, status, at);
        emit(1, Role::STATUS);
        if (!channel_data(end, message))
            return false;
        if ((status & 0xF0) == 0x90) {
            Quantity duration = read_quantity(bytes, at, end);
            if (duration.problem != MidiProblem::NONE) {
                cut_short(message, at);
                irregular(end, duration.problem);
                return false;
            }
            message.duration = duration.value;
            emit(duration.length, Role::XMI_DURATION);
            message.end = at;
        }
        visitor.event(message);
        return true;
    }
};

} // namespace structure_parse

// Parses `file` as parse_structure does, handing `visitor` its events and
// the spans of its roles.
template <EventVisitor Visitor>
Structure parse_events(std::span<const std::uint8_t> file, Visitor& visitor)
{
    return structure_parse::Parser<Visitor>(file, visitor).run();
}
