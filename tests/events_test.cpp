// SPDX-License-Identifier: GPL-2.0-or-later
// The events the structure parse hands out, from memory: a table of small
// files, each event of which is held to what it must say and to the bytes
// it was read from; and the byte primitives every reader and writer uses.
#include "device_words.hpp"
#include "midi_bytes.hpp"
#include "structure.hpp"
#include "structure_parse.hpp"
#include "xmi_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using xmi_test::chunk;
using xmi_test::quantity;

// A file built piece by piece, each event's bytes remembered where they
// land, so that the expected ranges come from the file itself.
struct Built {
    Bytes file;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges; // of each event marked
};

// A track (or an EVNT chunk) as its parts: bytes that lead to an event,
// and the event's own bytes.
struct Piece {
    Bytes lead;   // a delta time or an interval
    Bytes event;  // what the event is read from
    bool marked;  // an event is expected of it
};

// The file and the range of each marked piece, with the body of each track
// or song starting at `first` and the next after `step` more bytes.
Built smf_of(const std::vector<std::vector<Piece>>& tracks)
{
    Built built;
    built.file = chunk("MThd", {0, 1, 0, static_cast<std::uint8_t>(tracks.size()), 0, 96});
    for (const auto& pieces : tracks) {
        Bytes body;
        std::uint64_t start = built.file.size() + 8;
        for (const Piece& piece : pieces) {
            body = join({body, piece.lead});
            if (piece.marked)
                built.ranges.emplace_back(start + body.size(), start + body.size() + piece.event.size());
            body = join({body, piece.event});
        }
        built.file = join({built.file, bytes_of("MTrk"), xmi_test::be32(static_cast<std::uint32_t>(body.size())), body});
    }
    return built;
}

Built xmi_of(const std::vector<Piece>& pieces)
{
    Bytes events;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> relative;
    for (const Piece& piece : pieces) {
        events = join({events, piece.lead});
        if (piece.marked)
            relative.emplace_back(events.size(), events.size() + piece.event.size());
        events = join({events, piece.event});
    }
    Built built;
    built.file = xmi_test::xmi_file({xmi_test::xmi_song(events)});
    // The EVNT chunk's body is the only place these bytes stand.
    auto at = std::search(built.file.begin(), built.file.end(), events.begin(), events.end());
    std::uint64_t start = static_cast<std::uint64_t>(at - built.file.begin());
    for (const auto& [from, to] : relative)
        built.ranges.emplace_back(start + from, start + to);
    return built;
}

struct Events final : StructureVisitor {
    std::vector<TrackEvent> events;
    std::vector<Span> spans;
    void span(const Span& span) override { spans.push_back(span); }
    void event(const TrackEvent& event) override { events.push_back(event); }
};

// What an event must say; its range comes from the file as built.
struct Expected {
    EventKind kind;
    std::uint8_t status;
    bool running;
    bool complete;
    Bytes data;     // a channel message's data bytes
    Bytes body;     // a meta event's or packet's
    std::int32_t track;
    std::int64_t tick;
    std::uint32_t index;
    std::uint8_t meta_type = 0;
    std::uint32_t duration = 0;
    std::int64_t status_back = 0; // how far before the event its status byte lies (running status)
};

struct Case {
    const char* what;
    Built built;
    std::vector<Expected> expected;
};

Bytes text(std::string_view s) { return bytes_of(s); }

std::vector<Case> cases()
{
    return {
        {"running status is kept across meta and system-exclusive events",
         smf_of({{{{0x00}, {0x90, 0x3C, 0x40}, true},
                  {{0x05}, join({{0xFF, 0x01, 0x02}, text("hi")}), true},
                  {{0x00}, {0xF0, 0x02, 0x41, 0xF7}, true},
                  {{0x03}, {0x3E, 0x50}, true},
                  {{0x00}, {0xFF, 0x2F, 0x00}, true}}}),
         {{EventKind::CHANNEL, 0x90, false, true, {0x3C, 0x40}, {}, 0, 0, 0},
          {EventKind::META, 0xFF, false, true, {}, text("hi"), 0, 5, 1, 0x01},
          {EventKind::SYSEX, 0xF0, false, true, {}, {0x41, 0xF7}, 0, 5, 2},
          // Its status is the note-on's, 3 + 1 + 5 + 1 + 4 + 1 bytes before it.
          {EventKind::CHANNEL, 0x90, true, true, {0x3E, 0x50}, {}, 0, 8, 3, 0, 0, 15},
          {EventKind::META, 0xFF, false, true, {}, {}, 0, 8, 4, 0x2F}}},
        {"a note-on of velocity 0 is a note-on that does not sound; a long delta time counts whole",
         smf_of({{{{0x00}, {0x91, 0x40, 0x00}, true},
                  {quantity(300), {0xC1, 0x07}, true},
                  {{0x00}, {0xFF, 0x2F, 0x00}, true}},
                 {{{0x81, 0x00}, {0xE2, 0x00, 0x40}, true}}}),
         {{EventKind::CHANNEL, 0x91, false, true, {0x40, 0x00}, {}, 0, 0, 0},
          {EventKind::CHANNEL, 0xC1, false, true, {0x07}, {}, 0, 300, 1},
          {EventKind::META, 0xFF, false, true, {}, {}, 0, 300, 2, 0x2F},
          {EventKind::CHANNEL, 0xE2, false, true, {0x00, 0x40}, {}, 1, 128, 0}}},
        {"F7 packets go on a message or send bytes as they are",
         smf_of({{{{0x00}, {0xF0, 0x03, 0x41, 0x10, 0x16}, true},
                  {{0x10}, {0xF7, 0x02, 0x12, 0xF7}, true},
                  {{0x00}, {0xF7, 0x01, 0xFA}, true}}}),
         {{EventKind::SYSEX, 0xF0, false, true, {}, {0x41, 0x10, 0x16}, 0, 0, 0},
          {EventKind::ESCAPE, 0xF7, false, true, {}, {0x12, 0xF7}, 0, 16, 1},
          {EventKind::ESCAPE, 0xF7, false, true, {}, {0xFA}, 0, 16, 2}}},
        {"XMI: a note's length is its own, intervals add up, a program change has no length",
         xmi_of({{{}, join({{0x92, 0x3C, 0x7F}, quantity(200)}), true},
                 {{0x7F, 0x7F, 0x7F, 0x2D}, {0xC2, 0x05}, true},
                 {{0x01}, {0x92, 0x3E, 0x00, 0x05}, true},
                 {{}, {0xFF, 0x2F, 0x00}, true}}),
         {{EventKind::CHANNEL, 0x92, false, true, {0x3C, 0x7F}, {}, 0, 0, 0, 0, 200},
          {EventKind::CHANNEL, 0xC2, false, true, {0x05}, {}, 0, 426, 1},
          {EventKind::CHANNEL, 0x92, false, true, {0x3E, 0x00}, {}, 0, 427, 2, 0, 5},
          {EventKind::META, 0xFF, false, true, {}, {}, 0, 427, 3, 0x2F}}},
        {"a channel message cut short by the end of its chunk comes with what is there",
         smf_of({{{{0x00}, {0xC3, 0x01}, true}, {{0x00}, {0x93, 0x3C}, true}}}),
         {{EventKind::CHANNEL, 0xC3, false, true, {0x01}, {}, 0, 0, 0},
          {EventKind::CHANNEL, 0x93, false, false, {0x3C}, {}, 0, 0, 1}}},
        {"a data byte of 0x80 or more ends a message under running status after what was taken",
         smf_of({{{{0x00}, {0x94, 0x3C, 0x40}, true}, {{0x00}, {0x3C}, true}, {{}, {0x81, 0x00, 0x00}, false}}}),
         {{EventKind::CHANNEL, 0x94, false, true, {0x3C, 0x40}, {}, 0, 0, 0},
          {EventKind::CHANNEL, 0x94, true, false, {0x3C}, {}, 0, 0, 1, 0, 0, 4}}},
        {"a system-exclusive message cut short keeps the bytes up to the end of its chunk",
         smf_of({{{{0x00}, {0xF0, 0x05, 0x41, 0x10}, true}}}),
         {{EventKind::SYSEX, 0xF0, false, false, {}, {0x41, 0x10}, 0, 0, 0}}},
        {"a meta event whose length cannot be read comes without a body",
         smf_of({{{{0x00}, {0xFF, 0x03}, true}, {{}, {0x81}, false}}}),
         {{EventKind::META, 0xFF, false, false, {}, {}, 0, 0, 0, 0x03}}},
    };
}

TEST(Events, EachEventSaysWhatItIsAndWhereItsBytesAre)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const Bytes& file = c.built.file;
        Events parsed;
        parse_structure(file, parsed);
        ASSERT_EQ(parsed.events.size(), c.expected.size());
        ASSERT_EQ(c.built.ranges.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            const TrackEvent& got = parsed.events[i];
            const Expected& want = c.expected[i];
            const auto [from, to] = c.built.ranges[i];
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.running_status, want.running);
            EXPECT_EQ(got.complete, want.complete);
            EXPECT_EQ(Bytes(got.data.begin(), got.data.begin() + got.data_count), want.data);
            EXPECT_EQ(Bytes(got.body.begin(), got.body.end()), want.body);
            EXPECT_EQ(got.track, want.track);
            EXPECT_EQ(got.tick, want.tick);
            EXPECT_EQ(got.index, want.index);
            EXPECT_EQ(got.meta_type, want.meta_type);
            EXPECT_EQ(got.duration, want.duration);
            // The range is the event's bytes in the file, no more.
            EXPECT_EQ(got.offset, from);
            EXPECT_EQ(got.end, to);
            ASSERT_LE(got.end, file.size());
            EXPECT_EQ(got.status_offset, got.offset - static_cast<std::uint64_t>(want.status_back));
            EXPECT_EQ(file[got.status_offset], got.status);
            if (!got.body.empty()) {
                EXPECT_GE(got.body.data(), file.data() + got.offset);
                EXPECT_EQ(got.body.data() + got.body.size(), file.data() + got.end);
            }
            if (want.kind == EventKind::CHANNEL) {
                EXPECT_EQ(got.end - got.offset, (want.running ? 0u : 1u) + got.data_count +
                                                    (want.duration ? quantity(want.duration).size() : 0u));
            }
        }
    }
}

// The spans of an event lie within its range, and every real program change
// is one event.
TEST(Events, EventsAndSpansAreOneParse)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Events parsed;
        parse_structure(c.built.file, parsed);
        std::size_t next = 0;
        for (const Span& span : parsed.spans) {
            if (span.role == Role::PROGRAM || span.role == Role::CHANNEL_DATA || span.role == Role::META_DATA ||
                span.role == Role::SYSEX_DATA || span.role == Role::XMI_DURATION) {
                while (next < parsed.events.size() && parsed.events[next].end <= span.offset)
                    ++next;
                ASSERT_LT(next, parsed.events.size()) << role_name(span.role) << " at " << span.offset;
                EXPECT_GE(span.offset, parsed.events[next].offset);
                EXPECT_LE(span.offset + span.length, parsed.events[next].end);
                EXPECT_EQ(span.event, parsed.events[next].index);
            }
        }
    }
}

// A visitor that asks for no spans still gets every event, and a parse for
// it gives the same structure.
struct OnlyEvents {
    static constexpr RoleSet roles = 0;
    std::vector<TrackEvent> events;
    void span(const Span&) { ADD_FAILURE() << "a span no one asked for"; }
    void event(const TrackEvent& event) { events.push_back(event); }
};

TEST(Events, AVisitorGetsOnlyWhatItAsksFor)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Events all;
        Structure with_spans = parse_structure(c.built.file, all);
        OnlyEvents only;
        Structure without = parse_events(c.built.file, only);
        ASSERT_EQ(only.events.size(), all.events.size());
        for (std::size_t i = 0; i < all.events.size(); ++i) {
            EXPECT_EQ(only.events[i].offset, all.events[i].offset);
            EXPECT_EQ(only.events[i].end, all.events[i].end);
        }
        EXPECT_EQ(without.irregularities.size(), with_spans.irregularities.size());
        ASSERT_EQ(without.tracks.size(), with_spans.tracks.size());
        for (std::size_t t = 0; t < without.tracks.size(); ++t)
            EXPECT_EQ(without.tracks[t].notes, with_spans.tracks[t].notes);
    }
}

TEST(MidiBytes, VariableLengthNumbersReadBackAsWritten)
{
    for (std::uint32_t value : {0u, 1u, 0x7Fu, 0x80u, 0x3FFFu, 0x4000u, 0x1FFFFFu, 0x200000u, 0x0FFFFFFFu}) {
        std::vector<std::uint8_t> out;
        put_quantity(out, value);
        Quantity read = read_quantity(out, 0, out.size());
        EXPECT_EQ(read.problem, MidiProblem::NONE) << value;
        EXPECT_EQ(read.value, value);
        EXPECT_EQ(read.length, out.size());
        EXPECT_EQ(out.size(), value < 0x80 ? 1u : value < 0x4000 ? 2u : value < 0x200000 ? 3u : 4u);
    }
    const Bytes five = {0x81, 0x81, 0x81, 0x81, 0x01};
    EXPECT_EQ(read_quantity(five, 0, five.size()).problem, MidiProblem::QUANTITY_TOO_LONG);
    const Bytes cut = {0x00, 0x81, 0x81};
    EXPECT_EQ(read_quantity(cut, 1, cut.size()).problem, MidiProblem::QUANTITY_PAST_CHUNK);
    EXPECT_EQ(read_quantity(cut, 0, 0).problem, MidiProblem::QUANTITY_PAST_CHUNK);
}

// Each kind of irregularity has words of its own, none for no problem.
TEST(MidiBytes, EachProblemIsSaidInWordsOfItsOwn)
{
    EXPECT_EQ(irregularity_words(MidiProblem::NONE), "");
    EXPECT_EQ(irregularity_words(MidiProblem::QUANTITY_TOO_LONG), "a variable-length number longer than four bytes");
    EXPECT_EQ(irregularity_words(MidiProblem::QUANTITY_PAST_CHUNK),
              "a variable-length number runs past the end of its chunk");
    std::vector<std::string_view> said;
    for (auto kind = static_cast<int>(MidiProblem::CHUNK_HEADER_CUT); kind <= static_cast<int>(MidiProblem::TRACK_TOO_LONG);
         ++kind) {
        std::string_view words = irregularity_words(static_cast<MidiProblem>(kind));
        EXPECT_FALSE(words.empty()) << kind;
        EXPECT_EQ(std::find(said.begin(), said.end(), words), said.end()) << words;
        said.push_back(words);
    }
}

TEST(MidiBytes, TagsAndNumbersStayInsideTheirBytes)
{
    const Bytes bytes = {'M', 'T', 'r', 'k', 0x00, 0x01, 0x02, 0x03};
    EXPECT_TRUE(is_tag(bytes, 0, "MTrk"));
    EXPECT_FALSE(is_tag(bytes, 1, "Trkx"));
    EXPECT_FALSE(is_tag(bytes, 6, "MTrk"));
    EXPECT_FALSE(is_tag(bytes, 9, "MTrk"));
    EXPECT_TRUE(looks_like_tag(bytes, 0));
    EXPECT_FALSE(looks_like_tag(bytes, 4));
    EXPECT_FALSE(looks_like_tag(bytes, 6));
    EXPECT_EQ(big_endian_32(bytes, 4), 0x00010203u);
    EXPECT_EQ(big_endian_32(bytes, 5), 0u);
    std::vector<std::uint8_t> out(4);
    put_big_endian_32(out, 0, 0xDEADBEEF);
    EXPECT_EQ(big_endian_32(out, 0), 0xDEADBEEFu);
}

} // namespace
