// SPDX-License-Identifier: GPL-2.0-or-later
// The XMI to Standard MIDI writer, from memory, as it writes music for
// General MIDI as it is: one hand-made song for each way the conversion can
// go wrong, the files it must refuse, random music
// held against a plain model of what must come out, and random Standard
// MIDI music that must sound at the same seconds after a trip through XMI. Every file written
// is read back by the tests' own reader and by the project's parse.
#include "smf_writer.hpp"
#include "structure.hpp"
#include "xmi_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <tuple>
#include <utility>

namespace xmi_test {

// GoogleTest finds a PrintTo by argument-dependent lookup, so this overload stands in the
// namespace of the events it prints. Without it a failed comparison of two songs would show raw
// object bytes instead of ticks and messages.
void PrintTo(const SmfEvent& event, std::ostream* os)
{
    *os << "@" << event.tick << " {";
    // The int conversion makes the stream print a number where a bare uint8_t would print a
    // character. Hex mode stays set on a stream, so it is switched back to decimal for the next
    // tick.
    for (std::uint8_t byte : event.message)
        *os << " " << std::hex << int{byte} << std::dec;
    *os << " }";
}

} // namespace xmi_test

namespace {

using namespace xmi_test;
using Song = std::vector<SmfEvent>;

// A table that changes each program number: 5 becomes 6, and 127 wraps to 0. The expected songs
// hold the unchanged numbers, so a writer that applied the table here would show up at the first
// program change.
PatchTable plus_one()
{
    PatchTable table;
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<std::uint8_t>((p + 1) % 128);
    return table;
}

// Keeps the low eight bits. The explicit conversion is needed because a braced list of bytes
// refuses a narrowing int, and random_smf_music relies on the cut to split a tempo into its three
// bytes.
std::uint8_t u8(int value) { return static_cast<std::uint8_t>(value); }

// Channels count from 0 and must stay within 0..15, since they are merged into the low four bits
// of the status: channel 1 gives 0x91. A larger value would change the kind of message.
SmfEvent on(std::int64_t tick, int channel, int key, int velocity) { return {tick, {u8(0x90 | channel), u8(key), u8(velocity)}}; }
// The release velocity is part of the comparison, so the writer must give 0x40 with each note-off
// it makes, also where the XMI had a note-on of velocity 0.
SmfEvent off(std::int64_t tick, int channel, int key) { return {tick, {u8(0x80 | channel), u8(key), 0x40}}; }
SmfEvent program(std::int64_t tick, int channel, int number) { return {tick, {u8(0xC0 | channel), u8(number)}}; }
SmfEvent control(std::int64_t tick, int channel, int controller, int value)
{
    return {tick, {u8(0xB0 | channel), u8(controller), u8(value)}};
}
// A meta event is held as 0xFF, its type and its data, without the length that stands between them
// in a file. The expected events must follow that shape to compare equal to what read_smf returns.
SmfEvent marker(std::int64_t tick, std::string_view text) { return {tick, join({{0xFF, 0x06}, bytes_of(text)})}; }
SmfEvent end_of_track(std::int64_t tick) { return {tick, {0xFF, 0x2F}}; }

// Held with its leading 0xF0 but without the length byte a file has. The Events builder takes the
// status apart from the data, so the rows below pass the same message there without the 0xF0.
const Bytes gm_system_on = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
// The bytes 07 A1 20 are 500000 microseconds a quarter. With 60 ticks a quarter that makes 120
// ticks a second, which is XMI's own rate, so ticks can be carried over unchanged.
const SmfEvent tempo_500000 = {0, {0xFF, 0x51, 0x07, 0xA1, 0x20}};

// What every song begins with: GM System On, the tempo. Music for General
// MIDI sets its own bend ranges.
Song opening() { return {{0, gm_system_on}, tempo_500000}; }

// Takes the first song by value, so the events are added to a copy and the caller's song stays as
// it was. Nothing is sorted: the events of the second part must already be in the order the file
// should have.
Song then(Song first, const Song& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Sounding note-ons in each track, as the project's parse finds them.
struct NoteOnCount final : StructureVisitor {
    // Indexed by track number, and grown only when a note-on turns up. A silent track behind the
    // last sounding one has no entry, so its index may lie past the end.
    std::vector<std::size_t> per_track;

    void span(const Span&) override {}
    void event(const TrackEvent& event) override
    {
        if (!event.is_note_on())
            return;
        // Track numbers may skip silent tracks. A first note-on in track 2 makes the vector three
        // long, with zeros for tracks 0 and 1.
        if (per_track.size() <= static_cast<std::size_t>(event.track))
            per_track.resize(static_cast<std::size_t>(event.track) + 1);
        ++per_track[static_cast<std::size_t>(event.track)];
    }
};

std::size_t note_ons_in(std::span<const std::uint8_t> file, std::size_t track, Structure* structure = nullptr)
{
    NoteOnCount count;
    Structure parsed = parse_structure(file, count);
    if (structure)
        *structure = parsed;
    // A track without an entry had no note-on, so the answer is 0 and not an access past the end.
    return track < count.per_track.size() ? count.per_track[track] : 0;
}

// What holds for every file written: it reads back cleanly as format 0,
// one track, 60 ticks a quarter; the project's parse reads it to the end
// with the XMI song's note-ons; its length is its end of track.
void expect_sound_file(const SmfSong& song, const Bytes& xmi, const SmfFile& smf)
{
    // An ASSERT leaves only this helper, and the calling test goes on. The one on the empty event
    // list must come before the calls of back() below, which need at least one event.
    ASSERT_EQ(smf.error, "");
    EXPECT_EQ(smf.format, 0);
    EXPECT_EQ(smf.tracks, 1);
    EXPECT_EQ(smf.division, 60);
    ASSERT_FALSE(smf.events.empty());
    EXPECT_EQ(song.end_tick, smf.events.back().tick);
    // 60 ticks a quarter at two quarters a second give 120 ticks a second, so an end at tick 180
    // means 1.5 seconds.
    EXPECT_DOUBLE_EQ(song.seconds, static_cast<double>(smf.events.back().tick) / 120);

    Structure structure;
    std::size_t written = note_ons_in(song.bytes, 0, &structure);
    EXPECT_TRUE(structure.complete());
    EXPECT_EQ(structure.format, MusicFormat::SMF);
    // The parse numbers the songs of an XMI file as tracks, so the song's index picks its note-ons
    // there, while the written file has them all in track 0.
    EXPECT_EQ(written, note_ons_in(xmi, static_cast<std::size_t>(song.song)));
    EXPECT_EQ(song.notes, written);
}

struct Row {
    const char* what;
    Bytes xmi;
    std::vector<Song> songs;
    // An extra check on the conversion's counts and flags, run after the events have been
    // compared. Rows that need none leave it null, so it must be tested before it is called.
    std::function<void(const SmfConversion&)> also = nullptr;
};

// A single FORM XMID with nothing around it. The tests that check byte offsets use it, because
// there the events begin at a fixed place, 20 bytes in.
Bytes lone(const Events& events) { return xmi_song(events.bytes); }
Bytes one_song(const Events& events, bool timbres = false) { return xmi_file({xmi_song(events.bytes, timbres)}); }

// 199 data bytes and the closing 0xF7 make 200, more than the 127 that fit into a one-byte length,
// so the length takes two bytes (81 48). The values wrap at 128 because a data byte must keep its
// high bit clear.
Bytes sysex_of_200()
{
    Bytes data;
    for (int i = 0; i < 199; ++i)
        data.push_back(u8(i % 128));
    data.push_back(0xF7);
    return data;
}

std::vector<Row> rows()
{
    // A system-exclusive message other than GM System On, again without its 0xF0. The row that
    // uses it shows that it is kept in its place, and that the GM message behind it still counts
    // as one at the start.
    const Bytes mt32_reset = {0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x01, 0x00, 0xF7};
    // The first value that needs four bytes as a variable-length quantity, since three bytes carry
    // 21 bits and reach 2^21 - 1.
    const std::uint32_t two_21 = 1u << 21;
    return {
        {"the reference song: a program, two controllers, a note of one second",
         one_song(Events{}.program(1, 5).control(1, 7, 100).control(1, 10, 64).note(1, 60, 64, 120).wait(120).end(),
                  true),
         {then(opening(), {program(0, 1, 5), control(0, 1, 7, 100), control(0, 1, 10, 64), on(0, 1, 60, 64),
                           off(120, 1, 60), end_of_track(120)})},
         [](const SmfConversion& c) {
             EXPECT_TRUE(c.had_timbres);
             EXPECT_DOUBLE_EQ(c.songs[0].seconds, 1.0);
             // The program counts as mapped although its number stays 5 and the table holds 6 for
             // it.
             EXPECT_EQ(c.songs[0].programs_mapped, 1u);
         }},
        {"two songs, a file each, the second with a TIMB chunk",
         xmi_file({xmi_song(Events{}.note(0, 60, 100, 10).end().bytes),
                   xmi_song(Events{}.program(2, 0).wait(5).note(2, 64, 90, 20).end().bytes, true)}),
         {then(opening(), {on(0, 0, 60, 100), off(10, 0, 60), end_of_track(10)}),
          then(opening(), {program(0, 2, 0), on(5, 2, 64, 90), off(25, 2, 64), end_of_track(25)})},
         [](const SmfConversion& c) {
             // The flag is kept for each song, and the one on the conversion is set as soon as one
             // of its songs has the chunk.
             EXPECT_FALSE(c.songs[0].had_timbres);
             EXPECT_TRUE(c.songs[1].had_timbres);
             EXPECT_TRUE(c.had_timbres);
         }},
        {"overlapping notes of one key keep their own ends",
         one_song(Events{}.note(0, 60, 100, 100).wait(50).note(0, 60, 90, 100).wait(200).end()),
         {then(opening(), {on(0, 0, 60, 100), on(50, 0, 60, 90), off(100, 0, 60), off(150, 0, 60), end_of_track(250)})}},
        {"a note of length 0 sounds for a tick, past the song's own end",
         one_song(Events{}.note(0, 60, 100, 0).end()),
         {then(opening(), {on(0, 0, 60, 100), off(1, 0, 60), end_of_track(1)})}},
        {"program changes keep their numbers whatever the table says, on channel 10 too",
         one_song(Events{}.program(9, 5).program(0, 5).note(9, 36, 100, 5).end()),
         {then(opening(), {program(0, 9, 5), program(0, 0, 5), on(0, 9, 36, 100), off(5, 9, 36), end_of_track(5)})},
         [](const SmfConversion& c) {
             // Channel 9 here is MIDI channel 10, the General MIDI drum channel. Its program
             // change is neither dropped nor set apart, so both programs are counted together.
             EXPECT_EQ(c.songs[0].drum_programs_left_out, 0u);
             EXPECT_EQ(c.songs[0].programs_mapped, 2u);
             EXPECT_TRUE(c.songs[0].programs_kept.empty());
         }},
        {"bends are kept and no bend range is set",
         one_song(Events{}.bend(3, 0, 0x50).wait(10).bend(0, 0x10, 0x40).bend(3, 0, 0x40).end()),
         {then(opening(), {{0, {0xE3, 0x00, 0x50}}, {10, {0xE0, 0x10, 0x40}}, {10, {0xE3, 0x00, 0x40}},
                                 end_of_track(10)})}},
        {"a note that ends where the same key starts again ends first, before all else at that tick",
         one_song(Events{}.note(0, 60, 100, 60).wait(60).control(0, 7, 80).note(0, 60, 100, 60).wait(60).end()),
         {then(opening(),
               {on(0, 0, 60, 100), off(60, 0, 60), control(60, 0, 7, 80), on(60, 0, 60, 100), off(120, 0, 60),
                end_of_track(120)})}},
        {"long intervals and notes of 2^21 ticks and the longest length",
         one_song(Events{}.wait(300).note(0, 60, 100, two_21).wait(two_21 + 5).note(0, 62, 100, 0x0FFFFFFF).end()),
         {then(opening(), {on(300, 0, 60, 100), off(300 + two_21, 0, 60), on(300 + two_21 + 5, 0, 62, 100),
                           off(300 + two_21 + 5 + 0x0FFFFFFF, 0, 62), end_of_track(300 + two_21 + 5 + 0x0FFFFFFF)})}},
        {"tempo events are left out and change no time",
         one_song(Events{}
                      .meta(0x51, {0x0F, 0x42, 0x40})
                      .note(0, 60, 100, 120)
                      .wait(60)
                      .meta(0x51, {0x03, 0xD0, 0x90})
                      .wait(60)
                      .note(0, 62, 100, 60)
                      .end()),
         {then(opening(), {on(0, 0, 60, 100), off(120, 0, 60), on(120, 0, 62, 100), off(180, 0, 62), end_of_track(180)})},
         [](const SmfConversion& c) { EXPECT_DOUBLE_EQ(c.songs[0].seconds, 1.5); }},
        {"meta events and system-exclusive messages are kept, a long one too",
         one_song(Events{}
                      .meta(0x01, bytes_of("hi"))
                      .wait(10)
                      .sysex(0xF0, sysex_of_200())
                      .sysex(0xF7, {0x01, 0xF7})
                      .meta(0x06, bytes_of("verse"))
                      .end()),
         {then(opening(), {{0, join({{0xFF, 0x01}, bytes_of("hi")})}, {10, join({{0xF0}, sysex_of_200()})},
                           {10, {0xF7, 0x01, 0xF7}}, marker(10, "verse"), end_of_track(10)})}},
        {"the XMI's own controllers are left out, its loops keep FOR and NEXT and get markers",
         one_song(Events{}
                      .control(0, 0x6D, 1)
                      .control(0, 0x6E, 1)
                      .control(0, 0x72, 3)
                      .control(0, 0x74, 2)
                      .wait(5)
                      .control(0, 0x75, 127)
                      .control(5, 0x78, 1)
                      .control(0, 0x79, 0)
                      .end()),
         {then(opening(), {control(0, 0, 0x6D, 1), marker(0, "loopStart"), control(0, 0, 0x74, 2),
                           control(5, 0, 0x75, 127), marker(5, "loopEnd"), control(5, 0, 0x79, 0),
                           end_of_track(5)})}},
        {"a FOR without a NEXT and a NEXT without a FOR are left out, a BREAK kept",
         one_song(Events{}
                      .control(0, 0x75, 100)
                      .note(0, 60, 100, 5)
                      .control(0, 0x74, 3)
                      .wait(10)
                      .control(0, 0x75, 10)
                      .end()),
         {then(opening(), {on(0, 0, 60, 100), off(5, 0, 60), control(10, 0, 0x75, 10), end_of_track(10)})}},
        {"a lone FORM XMID without XDIR",
         lone(Events{}.program(0, 7).note(0, 67, 80, 30).end()),
         {then(opening(), {program(0, 0, 7), on(0, 0, 67, 80), off(30, 0, 67), end_of_track(30)})}},
        {"an odd EVNT and its pad byte; a song without an end event ends where its time does",
         xmi_file({xmi_song(Events{}.program(0, 1).note(0, 60, 64, 5).wait(9).bytes),
                   xmi_song(Events{}.note(0, 62, 100, 3).end().bytes)}),
         {then(opening(), {program(0, 0, 1), on(0, 0, 60, 64), off(5, 0, 60), end_of_track(9)}),
          then(opening(), {on(0, 0, 62, 100), off(3, 0, 62), end_of_track(3)})}},
        {"a note-on of velocity 0 is a note-off, and its length nothing",
         one_song(Events{}.note(0, 60, 100, 50).wait(10).note(0, 60, 0, 30).wait(50).end()),
         {then(opening(), {on(0, 0, 60, 100), off(10, 0, 60), off(50, 0, 60), end_of_track(60)})},
         [](const SmfConversion& c) { EXPECT_EQ(c.songs[0].notes, 1u); }},
        {"the song's own GM System On at the start stands, and no other is added",
         one_song(Events{}
                      .program(0, 3)
                      .sysex(0xF0, mt32_reset)
                      .sysex(0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
                      .bend(0, 0, 0x40)
                      .end()),
         {{tempo_500000, program(0, 0, 3), {0, join({{0xF0}, mt32_reset})}, {0, gm_system_on},
           {0, {0xE0, 0x00, 0x40}}, end_of_track(0)}}},
        {"a GM System On later in the song does not stand for one at the start",
         one_song(Events{}.wait(10).sysex(0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).end()),
         {then(opening(), {{10, gm_system_on}, end_of_track(10)})}},
        {"what follows the end of track is not music",
         one_song(Events{}.note(0, 60, 100, 5).end().wait(3).note(0, 64, 100, 5)),
         {then(opening(), {on(0, 0, 60, 100), off(5, 0, 60), end_of_track(5)})}},
        {"empty songs keep their places",
         xmi_file({chunk("FORM", bytes_of("XMID")), xmi_song({}), xmi_song(Events{}.note(1, 50, 60, 2).bytes)}),
         {then(opening(), {end_of_track(0)}), then(opening(), {end_of_track(0)}),
          then(opening(), {on(0, 1, 50, 60), off(2, 1, 50), end_of_track(2)})},
         [](const SmfConversion& c) { EXPECT_EQ(c.songs[2].song, 2); }},
    };
}

// Runs each row through the same checks: the status and the number of songs first, as the loop
// indexes both lists, then the general rules of expect_sound_file, and last the exact events in
// their exact order.
TEST(SmfWriter, EachHazardComesOutAsAnXmiPlayerPlaysIt)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        SmfConversion conversion = xmi_as_it_is(row.xmi, plus_one());
        ASSERT_EQ(conversion.status, SmfStatus::DONE);
        ASSERT_EQ(conversion.songs.size(), row.songs.size());
        for (std::size_t i = 0; i < row.songs.size(); ++i) {
            SCOPED_TRACE("song " + std::to_string(i));
            const SmfSong& song = conversion.songs[i];
            EXPECT_EQ(song.song, static_cast<std::int32_t>(i));
            SmfFile smf = read_smf(song.bytes);
            expect_sound_file(song, row.xmi, smf);
            // Compares ticks, messages and order at once. Two events swapped within one tick are a
            // failure too, which is how the rows on note ends and restarts prove anything.
            EXPECT_EQ(smf.events, row.songs[i]);
        }
        // Calling an empty std::function throws, so rows without an extra check are passed over
        // here.
        if (row.also)
            row.also(conversion);
    }
}

TEST(SmfWriter, RefusesWhatIsNotXmi)
{
    // A valid Standard MIDI file of format 0 with one track that holds just its end. It is refused
    // for its kind, not for being damaged.
    const Bytes smf = join({chunk("MThd", {0, 0, 0, 1, 0, 60}), chunk("MTrk", {0x00, 0xFF, 0x2F, 0x00})});
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes, where a plain C string would end at the first of them.
    // The last literal is split in two because the A of AIFF would otherwise be read as another
    // digit of the \x04 escape.
    for (const Bytes& file : {Bytes{}, smf, bytes_of("RIFF\x04\0\0\0WAVE"sv), bytes_of("FORM\0\0\0\x04" "AIFF"sv)}) {
        SmfConversion conversion = xmi_as_it_is(file, plus_one());
        EXPECT_EQ(conversion.status, SmfStatus::NOT_XMI);
        EXPECT_TRUE(conversion.songs.empty());
    }
}

// Cuts the file at each length from 12 bytes up and holds the writer against parse_structure.
// Where the parse finds the cut file complete it must convert; elsewhere it must be refused, with
// the parse's first finding as the reason.
TEST(SmfWriter, RefusesAFileCutShortWhereverItIsCut)
{
    // The first song is whole; the file ends inside the second.
    const Bytes whole = xmi_file({xmi_song(Events{}.program(1, 5).note(1, 60, 64, 120).wait(120).end().bytes, true),
                                  xmi_song(Events{}.note(0, 62, 100, 3).wait(10).end().bytes)});
    // The uncut file has to convert, or the refusals below could come from the music itself and
    // not from the cut.
    ASSERT_EQ(xmi_as_it_is(whole, plus_one()).status, SmfStatus::DONE);
    std::size_t refused = 0;
    for (std::size_t length = 12; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        NoteOnCount ignore;
        Structure structure = parse_structure(cut, ignore);
        SmfConversion conversion = xmi_as_it_is(cut, plus_one());
        if (structure.complete()) {
            // Only where the cut falls between whole chunks.
            EXPECT_EQ(conversion.status, SmfStatus::DONE);
            continue;
        }
        ++refused;
        EXPECT_EQ(conversion.status, SmfStatus::IRREGULAR);
        // The first song may be whole in the cut file, and still nothing is handed out: a file is
        // converted entirely or not at all.
        EXPECT_TRUE(conversion.songs.empty());
        EXPECT_EQ(conversion.problem_offset, structure.irregularities.front().offset);
        EXPECT_EQ(conversion.problem, structure.irregularities.front().what);
    }
    // Guards the test itself. If the parse took most cuts for complete files, the loop would pass
    // mainly through the branch above and hardly test a refusal.
    EXPECT_GT(refused, whole.size() / 2);
}

TEST(SmfWriter, RefusesANoteLengthThatRunsPastItsChunk)
{
    // FORM header 12 bytes, EVNT header 8, then 90 3C 40 and a length that
    // never ends.
    const Bytes file = lone(Events{}.raw({0x90, 0x3C, 0x40, 0x81}));
    SmfConversion conversion = xmi_as_it_is(file, plus_one());
    EXPECT_EQ(conversion.status, SmfStatus::IRREGULAR);
    // 12 and 8 bytes of headers put the note-on at offset 20, and its length starts three bytes
    // later. The reported place is the start of the quantity. Its one byte, 0x81, has the high bit
    // set and so promises another byte that the chunk does not have.
    EXPECT_EQ(conversion.problem_offset, 23u);
    EXPECT_EQ(conversion.problem, MidiProblem::QUANTITY_PAST_CHUNK);
    EXPECT_TRUE(conversion.songs.empty());
}

TEST(SmfWriter, APauseLongerThanADeltaTimeIsRefused)
{
    // The most a Standard MIDI delta time can hold: four bytes of seven bits each, 28 bits in all.
    const std::int64_t longest = 0x0FFFFFFF;
    struct Case {
        const char* what;
        Events events;
        bool refused;
    } cases[] = {
        {"the longest delta time", Events{}.wait(longest).control(0, 7, 1).end(), false},
        {"one tick more before an event", Events{}.wait(longest + 1).control(0, 7, 1).end(), true},
        {"one tick more before the end", Events{}.wait(longest + 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmfConversion conversion = xmi_as_it_is(lone(c.events), plus_one());
        if (!c.refused) {
            ASSERT_EQ(conversion.status, SmfStatus::DONE);
            SmfFile smf = read_smf(conversion.songs[0].bytes);
            ASSERT_EQ(smf.error, "");
            // The controller and the end of track both fall on the last tick that can be reached
            // in one step, so the limit itself is still allowed.
            EXPECT_EQ(smf.events.back().tick, longest);
            continue;
        }
        EXPECT_EQ(conversion.status, SmfStatus::IRREGULAR);
        // The offset is where the pause begins, not the event behind it, so it is the same in the
        // case that has no event after its pause.
        EXPECT_EQ(conversion.problem_offset, 20u); // the interval, behind the FORM and EVNT headers
        EXPECT_EQ(conversion.problem, MidiProblem::PAUSE_TOO_LONG);
        EXPECT_TRUE(conversion.songs.empty());
    }
}

TEST(SmfWriter, AProgramKeepsItsNumberWhereTheTableHasNone)
{
    PatchTable table = plus_one();
    // The table now has no number for program 5 and would turn 7 into 8. Both must come out as
    // they went in and count as mapped, and programs_kept stays empty, since music written as it
    // is does not depend on the table.
    table[5] = 0xFF; // a map line of 0
    const Bytes file = lone(Events{}.program(2, 5).wait(20).program(3, 7).end());
    SmfConversion conversion = xmi_as_it_is(file, table);
    ASSERT_EQ(conversion.status, SmfStatus::DONE);
    const SmfSong& song = conversion.songs[0];
    EXPECT_EQ(read_smf(song.bytes).events, then(opening(), {program(0, 2, 5), program(20, 3, 7), end_of_track(20)}));
    EXPECT_EQ(song.programs_mapped, 2u);
    EXPECT_TRUE(song.programs_kept.empty());
}

TEST(SmfWriter, BendRanges)
{
    // The byte already there shows that the function appends and leaves what stands before it
    // alone.
    Bytes track = {0xAA};
    append_bend_range(track, 15, 2);
    // Six controller messages, each behind a delta time of 0, make 24 bytes. Controllers 0x65 and
    // 0x64 select registered parameter 0, the bend range; 0x06 and 0x26 set 2 semitones and 0
    // cents; the last two deselect the parameter, so that later data entry cannot change it.
    EXPECT_EQ(track, (Bytes{0xAA, 0, 0xBF, 0x65, 0, 0, 0xBF, 0x64, 0, 0, 0xBF, 0x06, 2, 0, 0xBF, 0x26, 0,
                            0, 0xBF, 0x65, 0x7F, 0, 0xBF, 0x64, 0x7F}));
    // 0x80 does not fit a seven-bit data byte, so nothing may be appended and the 25 bytes from
    // before remain.
    append_bend_range(track, 3, 0x80);
    EXPECT_EQ(track.size(), 25u);
}

// Random music and a plain model of what must come out of it: every event
// at its tick, note-offs ahead of whatever else falls on their tick, the
// rest in the XMI's order.
struct Model {
    // The XMI bytes and the expected events grow side by side: whoever adds to one must add the
    // matching entry to the other, or leave it out on purpose where the writer drops the event.
    Events events;
    std::vector<std::tuple<std::int64_t, int, std::uint64_t, SmfEvent>> timed; // tick, 0 for a note's end, order
    // A note may sound past the last pause of the song, and the end of track must not come before
    // its note-off.
    std::int64_t last_off = 0;
    std::uint64_t order = 0;

    // The running number breaks ties, so equal ticks and ranks keep the order of the calls. A note
    // of 10 ticks, a pause of 10 and a controller give the keys (0,1,0), (10,0,1) and (10,1,2):
    // the note-off goes ahead of the controller.
    void add(std::int64_t tick, int rank, SmfEvent event) { timed.emplace_back(tick, rank, order++, std::move(event)); }

    Song expected() const
    {
        Song song = opening();
        auto sorted = timed;
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            // Compares the three keys without the event. The running number differs in each entry,
            // so no two are equal and an unstable sort gives one fixed order.
            return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
                   std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
        });
        for (const auto& entry : sorted)
            song.push_back(std::get<3>(entry));
        // With the song's time at tick 9 and the last note-off at 12, the track ends at 12.
        song.push_back(end_of_track(std::max(events.tick, last_off)));
        return song;
    }
};

// Draws up to 40 steps, and for each writes the XMI event and what should come of it. Time moves
// only in the first case, so several events often share a tick and their order is put to the test.
Model random_song(std::mt19937& random)
{
    Model model;
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int count = pick(0, 40);
    for (int i = 0; i < count; ++i) {
        int channel = pick(0, 15);
        std::int64_t now = model.events.tick;
        switch (pick(0, 5)) {
        case 0:
            // Mostly short pauses, but one in ten may reach 100000 ticks, so that delta times of
            // more than one byte occur.
            model.events.wait(pick(0, 9) == 0 ? pick(0, 100000) : pick(0, 200));
            break;
        case 1:
        case 2: {
            int key = pick(0, 127);
            int velocity = pick(0, 9) == 0 ? 0 : pick(1, 127);
            // One length in twenty is drawn up to 2^22, past the 2^21 at which the length takes a
            // fourth byte.
            auto length = static_cast<std::uint32_t>(pick(0, 19) == 0 ? pick(0, 1 << 22) : pick(0, 300));
            model.events.note(channel, key, velocity, length);
            if (velocity == 0) {
                // Velocity 0 makes this a note-off at its own place among the events, so it has
                // rank 1 and does not move ahead of its tick as a note's end does. Its length is
                // still in the XMI, but the model expects nothing from it.
                model.add(now, 1, off(now, channel, key));
            } else {
                model.add(now, 1, on(now, channel, key, velocity));
                // A length of 0 still sounds for one tick, so that the note-off comes after its
                // note-on.
                std::int64_t end = now + std::max<std::int64_t>(length, 1);
                model.add(end, 0, off(end, channel, key));
                model.last_off = std::max(model.last_off, end);
            }
            break;
        }
        case 3: {
            int number = pick(0, 127);
            model.events.program(channel, number);
            model.add(now, 1, program(now, channel, number));
            break;
        }
        case 4: {
            int controller = pick(0, 127);
            int value = pick(0, 127);
            // Loops have tests of their own; here FOR and NEXT would cut and
            // repeat what the model keeps in order.
            if (controller == 0x74 || controller == 0x75)
                controller = 0x76;
            model.events.control(channel, controller, value);
            // Controllers 0x6E to 0x78 go into the XMI but not into the model, because the writer
            // must drop them. Their neighbours 0x6D and 0x79 are expected in the output. The 0x76
            // put in above therefore has to vanish as well.
            if (controller < 0x6E || controller > 0x78)
                model.add(now, 1, control(now, channel, controller, value));
            break;
        }
        default: {
            int lsb = pick(0, 127);
            int msb = pick(0, 127);
            model.events.bend(channel, lsb, msb);
            model.add(now, 1, {now, {u8(0xE0 | channel), u8(lsb), u8(msb)}});
            break;
        }
        }
    }
    // Half of the songs stop without an end event. The expected end is the same, since a song then
    // ends where its time does.
    if (pick(0, 1))
        model.events.end();
    return model;
}

// Three hundred files of one to three random songs, each compared event by event with its model.
// The seed is traced, so a failing file can be made again with the same standard library; another
// library may draw other numbers from its distributions.
TEST(SmfWriter, RandomMusicKeepsEveryEventAtItsTimeInSeconds)
{
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        PatchTable table;
        // About one entry in ten is 0xFF, the rest are numbers below 128. The models know nothing
        // of the table, so the songs must come out the same whatever it holds.
        for (auto& entry : table)
            entry = std::uniform_int_distribution<int>(0, 9)(random) == 0 ? 0xFF : u8(random() % 128);
        std::vector<Model> models;
        std::vector<Bytes> songs;
        for (int i = std::uniform_int_distribution<int>(1, 3)(random); i > 0; --i) {
            models.push_back(random_song(random));
            songs.push_back(xmi_song(models.back().events.bytes, random() % 2 == 0));
        }
        const Bytes file = xmi_file(songs);
        SmfConversion conversion = xmi_as_it_is(file, table);
        ASSERT_EQ(conversion.status, SmfStatus::DONE);
        ASSERT_EQ(conversion.songs.size(), models.size());
        std::size_t written = 0;
        for (std::size_t i = 0; i < models.size(); ++i) {
            const SmfSong& song = conversion.songs[i];
            written += song.bytes.size();
            SmfFile smf = read_smf(song.bytes);
            expect_sound_file(song, file, smf);
            Song expected = models[i].expected();
            // Has to stop the test on a mismatch, because the loop below uses one index for both
            // lists.
            ASSERT_EQ(smf.events, expected);
            // The time of each note through the file's own tempo map and
            // division, as the project's parse reads them, against the XMI's
            // 120 ticks a second.
            NoteOnCount ignore;
            Structure structure = parse_structure(song.bytes, ignore);
            for (std::size_t e = 0; e < smf.events.size(); ++e) {
                // The mask lets through 0x80 to 0x9F, so note-offs and note-ons of all sixteen
                // channels are timed by one test.
                if ((smf.events[e].message[0] & 0xE0) == 0x80) {
                    EXPECT_NEAR(seconds_at(structure, smf.events[e].tick), static_cast<double>(expected[e].tick) / 120,
                                1e-9);
                }
            }
        }
        // What the memory use is held to: four bytes a source byte, and the
        // opening of each song.
        EXPECT_LE(written, 4 * file.size() + 512 * models.size());
    }
}

// Standard MIDI music, made into XMI and written back: the same notes and
// messages at the same seconds. All times below are in 120ths of a second,
// XMI's ticks.
struct Sound {
    // The order of these members matters: the defaulted comparison goes through them from the top,
    // so a sort puts notes in order of their start, then their end. It also supplies the equality
    // that the final check needs.
    std::int64_t start = 0;
    std::int64_t end = 0;
    int channel = 0;
    int key = 0;
    int velocity = 0;

    auto operator<=>(const Sound&) const = default;
};

void PrintTo(const Sound& sound, std::ostream* os)
{
    *os << "channel " << sound.channel << " key " << sound.key << " velocity " << sound.velocity << " from "
        << sound.start << " to " << sound.end;
}

// The third byte is looked at only once the status is known to be a note-on, because a program
// change or a short meta event has just two.
bool is_on(const Bytes& message) { return (message[0] & 0xF0) == 0x90 && message[2] != 0; }
bool is_off(const Bytes& message)
{
    // Standard MIDI has two ways to end a note, a note-off or a note-on of velocity 0, and
    // random_smf_music writes both.
    return (message[0] & 0xF0) == 0x80 || ((message[0] & 0xF0) == 0x90 && message[2] == 0);
}

// The tempo events of every track, and where a tick falls through them.
struct TempoMap {
    std::int64_t division = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> changes; // tick, microseconds a quarter

    explicit TempoMap(const SmfFile& smf) : division(smf.division)
    {
        // Tempo events of all tracks count for the whole file, so they are gathered across tracks.
        // An event held without its length is five bytes long: 0xFF, 0x51 and three bytes of
        // tempo.
        for (const std::vector<SmfEvent>& track : smf.every_track)
            for (const SmfEvent& event : track)
                if (const Bytes& m = event.message; m.size() == 5 && m[0] == 0xFF && m[1] == 0x51)
                    changes.emplace_back(event.tick, m[2] << 16 | m[3] << 8 | m[4]);
        // The sort is stable, so of two changes at one tick the one found later stays last. In
        // xmi_tick the first then covers no time and the second holds.
        std::stable_sort(changes.begin(), changes.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // In 120ths of a second, counted exactly; nothing when the tick falls
    // between two of them.
    std::optional<std::int64_t> xmi_tick(std::int64_t tick) const
    {
        // Sums ticks times tempo for each stretch and divides once at the end, so nothing is
        // rounded on the way.
        std::int64_t microseconds_times_division = 0;
        std::int64_t from = 0;
        // Until the first tempo event the standard sets 120 quarters a minute, 500000 microseconds
        // each.
        std::int64_t tempo = 500000;
        for (const auto& [at, microseconds] : changes) {
            // A change at the tick itself affects only what comes after it.
            if (at >= tick)
                break;
            microseconds_times_division += (at - from) * tempo;
            from = at;
            tempo = microseconds;
        }
        microseconds_times_division += (tick - from) * tempo;
        // At division 60 and tempo 500000, tick 60 gives 30,000,000; times 120 and divided by
        // 60,000,000 that is 60, so a written file's ticks are XMI ticks. At division 96, tick 1
        // gives 60,000,000 against 96,000,000, which leaves a remainder and so no tick.
        const std::int64_t per_xmi_tick = division * 1'000'000;
        if (microseconds_times_division * 120 % per_xmi_tick != 0)
            return std::nullopt;
        return microseconds_times_division * 120 / per_xmi_tick;
    }
};

// What a converter from Standard MIDI to XMI writes: every track in one
// song, each event at its time through the tempo map, a note-on with the
// length to its note-off; meta events left out (XMI's rate is fixed) but for
// the end of the longest track.
Bytes xmi_from_smf(const Bytes& file)
{
    SmfFile smf = read_smf(file);
    // ASSERT needs a function that returns nothing, so the failure is recorded here and an empty
    // result tells the caller to stop.
    EXPECT_EQ(smf.error, "");
    if (!smf.error.empty())
        return {};
    TempoMap tempo(smf);
    struct Placed {
        std::int64_t tick = 0;
        Bytes message;
        std::int64_t length = -1; // of a note, once its note-off is found
    };
    std::vector<Placed> merged;
    std::int64_t end = 0;
    for (const std::vector<SmfEvent>& track : smf.every_track) {
        for (const SmfEvent& event : track) {
            std::optional<std::int64_t> at = tempo.xmi_tick(event.tick);
            if (!at) {
                ADD_FAILURE() << "Standard MIDI tick " << event.tick << " falls between XMI ticks";
                return {};
            }
            // Channel messages of all tracks go into one list. Of the meta events just the ends of
            // track are used, and the latest of them becomes the song's end.
            if (event.message[0] != 0xFF)
                merged.push_back({*at, event.message});
            else if (event.message[1] == 0x2F)
                end = std::max(end, *at);
        }
    }
    // A key struck again where it ends is let go first.
    std::stable_sort(merged.begin(), merged.end(), [](const Placed& a, const Placed& b) {
        // Ties of the same kind keep the order in which the tracks were read. If a note-on came
        // ahead of the note-off at its tick, the pairing below would give that note-off to the new
        // note and lose the old one's length.
        return a.tick != b.tick ? a.tick < b.tick : is_off(a.message) && !is_off(b.message);
    });
    // Maps a channel and key to the place of its open note-on. Places in the list stay valid
    // because the sorting is done by now.
    std::map<std::pair<int, int>, std::size_t> sounding;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const Bytes& message = merged[i].message;
        std::pair<int, int> key(message[0] & 0x0F, message[1]);
        if (is_on(message)) {
            sounding[key] = i;
        } else if (is_off(message)) {
            auto note = sounding.find(key);
            if (note == sounding.end()) {
                ADD_FAILURE() << "a note-off with no note at Standard MIDI tick " << merged[i].tick;
                return {};
            }
            // A note-on at 100 with its note-off at 160 gets length 60. The entry is then erased,
            // so a second note-off for the same key is reported as having no note.
            merged[note->second].length = merged[i].tick - merged[note->second].tick;
            sounding.erase(note);
        }
    }
    Events events;
    for (const Placed& placed : merged) {
        // The list is in time order, so the pause is 0 or more. The builder keeps its own time,
        // which makes this the distance from the event before.
        events.wait(placed.tick - events.tick);
        const Bytes& message = placed.message;
        if (is_on(message))
            events.note(message[0] & 0x0F, message[1], message[2], static_cast<std::uint32_t>(placed.length));
        else if (!is_off(message))
            events.raw(message);
    }
    // The end of the longest track may lie behind the last event, and this last pause keeps that
    // silence in the song.
    events.wait(end - events.tick).end();
    return xmi_file({xmi_song(events.bytes)});
}

// The notes and the other channel messages of a written song, after its
// opening (GM System On, bend ranges, tempo).
void sounds_of(const SmfFile& smf, std::vector<Sound>& notes, std::vector<SmfEvent>& others)
{
    TempoMap tempo(smf);
    std::map<std::pair<int, int>, Sound> sounding;
    const std::vector<SmfEvent>& events = smf.events;
    // GM System On comes before the tempo, so the first meta event marks where the opening's last
    // part begins. Starting there skips the message, and the tempo and other meta events fall
    // through the tests below.
    auto opening = std::find_if(events.begin(), events.end(), [](const SmfEvent& e) { return e.message[0] == 0xFF; });
    for (auto event = opening; event != events.end(); ++event) {
        const Bytes& message = event->message;
        std::optional<std::int64_t> at = tempo.xmi_tick(event->tick);
        ASSERT_TRUE(at) << "tick " << event->tick << " falls between XMI ticks";
        std::pair<int, int> key(message[0] & 0x0F, message[1]);
        if (is_on(message)) {
            // The end is filled in when the note-off comes. Notes are therefore collected in the
            // order they end, and the caller must sort them before comparing.
            sounding[key] = {*at, 0, key.first, key.second, message[2]};
        } else if (is_off(message)) {
            auto note = sounding.find(key);
            ASSERT_TRUE(note != sounding.end()) << "a note-off with no note at tick " << event->tick;
            note->second.end = *at;
            notes.push_back(note->second);
            sounding.erase(note);
        } else if (message[0] < 0xF0) {
            others.push_back({*at, message});
        }
    }
    EXPECT_TRUE(sounding.empty()) << "notes that never end";
}

// Random music made in 120ths of a second, then given Standard MIDI ticks
// by a tempo map made so that every time is a whole number of them, and
// what must come of it.
//
// The division is 3r ticks a quarter. Each stretch of the tempo map gives
// k ticks for a 120th of a second: a tempo of 25000r/k microseconds a
// quarter is 3r * 1000000 / (25000r/k) = 120k ticks a second. Every k below
// divides 25000, so that tempo is whole; and the changes of tempo fall on
// 120ths of a second too.
struct SmfMusic {
    // The file holds Standard MIDI ticks, while the lists beside it keep the 120ths of a second
    // from which those ticks were made.
    Bytes file;
    std::vector<Sound> notes;
    std::vector<SmfEvent> others; // programs as they came
    std::int64_t end = 0;
};

SmfMusic random_smf_music(std::mt19937& random)
{
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int ks[] = {1, 2, 4, 5, 8, 10, 20, 25, 40, 50};
    auto any_k = [&] { return ks[pick(0, static_cast<int>(std::size(ks)) - 1)]; };
    // The largest tempo is 25000 * 600 / 1 = 15,000,000 microseconds, still below the 2^24 that
    // three bytes can hold. A larger r would need that checked again.
    const int r = pick(1, 600);
    std::vector<std::pair<std::int64_t, int>> stretches = {{0, any_k()}}; // from, k
    // Later stretches start at 1 or after, so none can replace the one at 0, and each moment has a
    // tempo given by the file.
    for (int i = pick(1, 4); i > 0; --i)
        stretches.emplace_back(pick(1, 3000), any_k());
    std::sort(stretches.begin(), stretches.end());
    // Two stretches may be drawn with the same start. The sort has put them side by side, and the
    // one with the smaller k is kept.
    stretches.erase(std::unique(stretches.begin(), stretches.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    stretches.end());
    // Adds up the stretches before the given time. With k of 2 from 0 and 5 from 100, the time 130
    // becomes 100 * 2 + 30 * 5 = 350 ticks.
    auto smf_tick = [&](std::int64_t at) {
        std::int64_t tick = 0;
        for (std::size_t i = 0; i < stretches.size() && stretches[i].first < at; ++i) {
            std::int64_t until = i + 1 < stretches.size() ? std::min(at, stretches[i + 1].first) : at;
            tick += (until - stretches[i].first) * stretches[i].second;
        }
        return tick;
    };

    SmfMusic music;
    std::vector<std::vector<SmfEvent>> tracks(static_cast<std::size_t>(pick(2, 5)));
    for (const auto& [from, k] : stretches) {
        const std::int64_t microseconds = 25000 * r / k;
        tracks[0].push_back({from, {0xFF, 0x51, u8(microseconds >> 16), u8(microseconds >> 8), u8(microseconds)}});
    }
    // The time from which a key may be struck again, shared by all tracks because they end up in
    // one song. A key not yet used reads as 0 and is free at once.
    std::map<std::pair<int, int>, std::int64_t> free_from; // channel and key
    for (std::vector<SmfEvent>& track : tracks) {
        std::int64_t now = 0;
        // The first track also carries the tempo events, so its end must not come before the last
        // of them.
        std::int64_t last = &track == &tracks[0] ? stretches.back().first : 0; // the last change of tempo
        for (int i = pick(0, 30); i > 0; --i) {
            now += pick(0, 9) == 0 ? pick(0, 2000) : pick(0, 40);
            int channel = pick(0, 15);
            switch (pick(0, 4)) {
            case 0:
            case 1: {
                int key = pick(0, 127);
                std::int64_t start = now;
                // Now and then a key struck again the moment it is let go.
                if (!music.notes.empty() && pick(0, 3) == 0) {
                    const Sound before = music.notes[static_cast<std::size_t>(
                        pick(0, static_cast<int>(music.notes.size()) - 1))];
                    // Holds only if no later note has taken the key since. The new note then
                    // starts exactly where the earlier one ends, perhaps in another track and at a
                    // time before now, which is one reason the track is sorted at the end.
                    if (free_from[{before.channel, before.key}] == before.end) {
                        channel = before.channel;
                        key = before.key;
                        start = before.end;
                    }
                }
                // The break leaves the switch, so this step adds no note, and the loop goes on
                // with the time already moved.
                if (free_from[{channel, key}] > start)
                    break; // one key of a channel sounds once at a time, so its note-offs are plain
                const int velocity = pick(1, 127);
                // At least one tick long, since a note of length 0 would come back from XMI as one
                // tick and not match.
                const std::int64_t end = start + (pick(0, 19) == 0 ? pick(1, 5000) : pick(1, 300));
                free_from[{channel, key}] = end;
                music.notes.push_back({start, end, channel, key, velocity});
                track.push_back(on(start, channel, key, velocity));
                // Either form of note-off must give the same note in the end, so the list of
                // expected notes does not say which was used.
                track.push_back(pick(0, 1) ? off(end, channel, key) : on(end, channel, key, 0));
                last = std::max(last, end);
                break;
            }
            case 2: {
                const int number = pick(0, 127);
                track.push_back(program(now, channel, number));
                music.others.push_back(program(now, channel, number));
                break;
            }
            case 3: {
                int controller = 0;
                do
                    controller = pick(0, 127);
                while (controller >= 0x6E && controller <= 0x78); // what XMI gives meanings of its own
                const int value = pick(0, 127);
                track.push_back(control(now, channel, controller, value));
                music.others.push_back(control(now, channel, controller, value));
                break;
            }
            default: {
                const SmfEvent bend = {now, {u8(0xE0 | channel), u8(pick(0, 127)), u8(pick(0, 127))}};
                track.push_back(bend);
                music.others.push_back(bend);
                break;
            }
            }
            last = std::max(last, now);
        }
        const std::int64_t end = last + pick(0, 30);
        music.end = std::max(music.end, end);
        track.push_back(end_of_track(end));
        // In time order, a note-off ahead of what else is at its time.
        std::stable_sort(track.begin(), track.end(), [](const SmfEvent& a, const SmfEvent& b) {
            return a.tick != b.tick ? a.tick < b.tick : is_off(a.message) && !is_off(b.message);
        });
        for (SmfEvent& event : track)
            event.tick = smf_tick(event.tick);
    }
    music.file = smf_file(1, static_cast<std::uint16_t>(3 * r), tracks);
    return music;
}

TEST(SmfWriter, StandardMidiMusicThroughXmiSoundsAtTheSameSeconds)
{
    const PatchTable table = plus_one();
    // SmfEvent lists are ordered by tick and then by message bytes, so both sides reach one order
    // whatever way the tracks were merged.
    auto in_order = [](const SmfEvent& a, const SmfEvent& b) {
        return std::tie(a.tick, a.message) < std::tie(b.tick, b.message);
    };
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        SmfMusic music = random_smf_music(random);
        const Bytes xmi = xmi_from_smf(music.file);
        // An empty result means xmi_from_smf has already recorded why, and there is nothing to
        // convert.
        ASSERT_FALSE(xmi.empty());
        SmfConversion conversion = xmi_as_it_is(xmi, table);
        ASSERT_EQ(conversion.status, SmfStatus::DONE);
        ASSERT_EQ(conversion.songs.size(), 1u);
        const SmfSong& song = conversion.songs[0];
        SmfFile smf = read_smf(song.bytes);
        expect_sound_file(song, xmi, smf);
        // The length in seconds must be that of the longest track, including the silence after its
        // last event.
        EXPECT_DOUBLE_EQ(song.seconds, static_cast<double>(music.end) / 120);

        std::vector<Sound> notes;
        std::vector<SmfEvent> others;
        sounds_of(smf, notes, others);
        // Messages at one time may come in another order from tracks merged.
        std::sort(notes.begin(), notes.end());
        std::sort(music.notes.begin(), music.notes.end());
        // Start, end, channel, key and velocity must all agree exactly. Both lists count in 120ths
        // of a second, so no tolerance is needed.
        EXPECT_EQ(notes, music.notes);
        std::sort(others.begin(), others.end(), in_order);
        std::sort(music.others.begin(), music.others.end(), in_order);
        EXPECT_EQ(others, music.others);
        EXPECT_EQ(song.notes, music.notes.size());
    }
}

} // namespace
