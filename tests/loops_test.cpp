// SPDX-License-Identifier: GPL-2.0-or-later
// Loops: how they are read from XMI and Standard MIDI files, and how the
// XMI writer plays them, kept as loops or written out pass after pass.
#include "loops.hpp"
#include "smf_writer.hpp"
#include "xmi_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace xmi_test;

// Wraps one list of events as an XMI file with a single song, which is therefore song 0.
Bytes one_song(const Events& events) { return xmi_file({xmi_song(events.bytes)}); }

// A Standard MIDI file of format 1, 60 ticks a quarter; each track's events
// are whole messages with their delta times.
Bytes smf_file(const std::vector<Bytes>& tracks)
{
    // The track count goes into the low byte of its field alone, so at most 255 tracks can be
    // written.
    Bytes all = chunk("MThd", {0, 0, 0, 1, 0, static_cast<std::uint8_t>(tracks.size()), 0, 60});
    // End of Track is added with a delta of 0, so a track ends on the tick of its last event. The
    // loops that run to the end of a track depend on this.
    for (const Bytes& track : tracks)
        all = join({all, chunk("MTrk", join({track, {0x00, 0xFF, 0x2F, 0x00}}))});
    return all;
}

// `channel` is the number in the status byte, 0 to 15; a larger one would spill into the command
// bits. The default 1 is the channel that note() uses.
Bytes cc(std::uint32_t delta, int controller, int value, int channel = 1)
{
    return join({quantity(delta), {static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(controller),
                                   static_cast<std::uint8_t>(value)}});
}

Bytes marker(std::uint32_t delta, std::string_view text)
{
    return join({quantity(delta), {0xFF, 0x06}, quantity(static_cast<std::uint32_t>(text.size())), bytes_of(text)});
}

// Sends a note-on with no note-off, which is enough for tests that look only at where notes start.
Bytes note(std::uint32_t delta, int key) { return join({quantity(delta), {0x91, static_cast<std::uint8_t>(key), 100}}); }

// The parts of a Loop that the table compares. The offsets of its events are left out, as they
// depend on the layout of the file.
struct Seen {
    std::int64_t start = 0;
    std::int64_t end = 0;
    // 0 means for ever, as in a FOR with the value 0 or a CC 111.
    int passes = 0;
    // 0 for a loop with none around it, 1 for a loop inside one other.
    int depth = 0;
    // A set of bits: a loop marked by both controllers and markers carries both.
    int forms = 0;

    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to show a Seen in a failed
// comparison, for example "60-120 x3 depth 0 forms ...".
void PrintTo(const Seen& seen, std::ostream* os)
{
    *os << seen.start << "-" << seen.end << " x" << seen.passes << " depth " << seen.depth << " forms " << seen.forms;
}

struct ReadCase {
    const char* what;
    Bytes file;
    std::vector<Seen> loops;
    // In the order in which the reader must report them; empty when it has nothing to remark on.
    std::vector<LoopProblem> remarks;
};

std::vector<ReadCase> read_cases()
{
    constexpr int controllers = LOOP_CONTROLLERS;
    constexpr int markers = LOOP_MARKERS;
    // A NEXT closes the latest open FOR: in the nested row the one at 60 closes the FOR from 30,
    // and the one at 90 the FOR from 0. The outer loop is listed first. The value of CC 117
    // decides its meaning, 64 or more closing the loop and 63 being a BREAK. In the crossing row,
    // 50 to 150 overlaps the end of 0 to 100, so the loop that started first stays and the other
    // becomes a remark.
    return {
        {"an XMI FOR 3 and its NEXT",
         one_song(Events{}.wait(60).control(1, 116, 3).wait(60).control(1, 117, 127).end()),
         {{60, 120, 3, 0, controllers}},
         {}},
        {"nested loops nest",
         one_song(Events{}.control(1, 116, 2).wait(30).control(1, 116, 0).wait(30).control(1, 117, 64).wait(30)
                      .control(1, 117, 127).end()),
         {{0, 90, 2, 0, controllers}, {30, 60, 0, 1, controllers}},
         {}},
        {"a FOR and a NEXT sent on two channels at once are one loop",
         one_song(Events{}.control(1, 116, 4).control(2, 116, 4).wait(10).control(1, 117, 127)
                      .control(2, 117, 127).end()),
         {{0, 10, 4, 0, controllers}},
         {}},
        {"a NEXT without a FOR and a FOR without a NEXT make no loop",
         one_song(Events{}.control(1, 117, 127).wait(10).control(1, 116, 2).end()),
         {},
         {LoopProblem::NEXT_WITHOUT_FOR, LoopProblem::FOR_WITHOUT_NEXT}},
        {"a BREAK is said and the loop around it stands",
         one_song(Events{}.control(1, 116, 2).wait(5).control(1, 117, 63).wait(5).control(1, 117, 127).end()),
         {{0, 10, 2, 0, controllers}},
         {LoopProblem::BREAK}},
        {"CC 111 in an XMI locks a channel and is no loop",
         one_song(Events{}.control(1, 111, 0).wait(10).end()),
         {},
         {}},
        {"each XMI song has its loops",
         xmi_file({xmi_song(Events{}.control(0, 116, 2).wait(4).control(0, 117, 127).end().bytes),
                   xmi_song(Events{}.wait(7).control(0, 116, 5).wait(3).control(0, 117, 127).end().bytes)}),
         {{0, 4, 2, 0, controllers}, {7, 10, 5, 0, controllers}},
         {}},
        {"CC 111 in a Standard MIDI file loops to the end of its track, for ever",
         smf_file({join({note(0, 60), cc(60, 111, 0), note(60, 62)})}),
         {{60, 120, 0, 0, LOOP_TO_END}},
         {}},
        {"markers and controllers at the same times are one loop, its count the controller's",
         smf_file({join({marker(60, "loopStart"), cc(0, 116, 3), marker(60, "loopEnd"), cc(0, 117, 127)})}),
         {{60, 120, 3, 0, controllers | markers}},
         {}},
        {"a loop marked in two tracks at the same times is one",
         smf_file({join({marker(10, "loopStart"), marker(20, "loopEnd")}),
                   join({cc(10, 116, 0), cc(20, 117, 127)})}),
         {{10, 30, 0, 0, controllers | markers}},
         {}},
        {"a loop that crosses the end of another is not one",
         smf_file({join({marker(0, "loopStart"), marker(100, "loopEnd")}),
                   join({cc(50, 116, 2), cc(100, 117, 127)})}),
         {{0, 100, 0, 0, markers}},
         {LoopProblem::CROSSING}},
        {"a lone loopEnd and a lone loopStart",
         smf_file({join({marker(5, "loopEnd"), marker(5, "loopStart")})}),
         {},
         {LoopProblem::END_WITHOUT_START, LoopProblem::START_WITHOUT_END}},
    };
}

TEST(Loops, AreReadAlikeFromEverySource)
{
    for (const ReadCase& row : read_cases()) {
        SCOPED_TRACE(row.what);
        LoopReading reading = read_loops(row.file);
        // Loops from all songs and tracks come in one list, so the comparison also fixes their
        // order and number.
        std::vector<Seen> seen;
        for (const Loop& loop : reading.loops)
            seen.push_back({loop.start_tick, loop.end_tick, loop.passes, loop.depth, loop.forms});
        EXPECT_EQ(seen, row.loops);
        std::vector<LoopProblem> remarks;
        for (const LoopRemark& remark : reading.remarks)
            remarks.push_back(remark.problem);
        EXPECT_EQ(remarks, row.remarks);
        // Every event a loop is made of is known by its offset.
        for (const Loop& loop : reading.loops)
            for (std::uint64_t offset : loop.starts)
                EXPECT_TRUE(reading.is_loop_event(offset));
    }
}

// What a player hears of a written song: its note-ons (key at tick), its
// loop controllers and markers, and its end.
std::vector<std::string> heard(const SmfSong& song)
{
    // Reads the written bytes back instead of looking at the converter's own data, so a song that
    // does not parse shows up here as well.
    SmfFile smf = read_smf(song.bytes);
    EXPECT_EQ(smf.error, "");
    std::vector<std::string> out;
    for (const SmfEvent& event : smf.events) {
        const Bytes& m = event.message;
        std::string at = std::to_string(event.tick) + ":";
        // A note-on with velocity 0 is a note-off and is passed over. In a marker, the text
        // follows FF 06 directly, because the message holds no length byte; this is why the copy
        // starts at index 2.
        if ((m[0] & 0xF0) == 0x90 && m.size() == 3 && m[2] > 0)
            out.push_back(at + "on" + std::to_string(m[1]));
        else if ((m[0] & 0xF0) == 0xB0 && (m[1] == 116 || m[1] == 117))
            out.push_back(at + "cc" + std::to_string(m[1]) + "=" + std::to_string(m[2]));
        else if (m[0] == 0xFF && m[1] == 0x06)
            out.push_back(at + std::string(m.begin() + 2, m.end()));
        else if (m[0] == 0xFF && m[1] == 0x2F)
            out.push_back(at + "end");
    }
    return out;
}

struct PlayCase {
    const char* what;
    Events events;
    // 0 keeps loops as loops; any other number writes each loop out that many times, whatever
    // count its FOR gives.
    std::size_t passes;
    std::vector<std::string> heard;
};

// The loop runs from 60 to 120 with a note before it and one after. Written out three times it
// starts at 60, 120 and 180, so the last note moves from 120 to 240 and the end from 150 to 270.
Events for3() { return Events{}.note(1, 60, 100, 20).wait(60).control(1, 116, 3).note(1, 62, 100, 20).wait(60)
                           .control(1, 117, 127).note(1, 64, 100, 20).wait(30).end(); }

Events endless()
{
    // Key 62 starts at 60 and lasts 90 ticks, past the NEXT at 120, so the writer has to end it
    // early when the song stops there. The notes after the NEXT can never be reached and must not
    // appear.
    return Events{}.note(1, 60, 100, 20).wait(60).control(1, 116, 0).note(1, 62, 100, 90).wait(60)
        .control(1, 117, 127).note(1, 50, 100, 20).wait(72000).note(1, 48, 100, 20).wait(240).end();
}

Events nested()
{
    // The outer loop runs from 0 to 90 and the inner from 30 to 60, with a note in each stretch so
    // that every pass can be told apart.
    return Events{}.control(1, 116, 2).note(1, 69, 100, 20).wait(30).control(1, 116, 3).note(1, 71, 100, 20)
        .wait(30).control(1, 117, 127).note(1, 72, 100, 20).wait(30).control(1, 117, 127).note(1, 67, 100, 20)
        .wait(30).end();
}

std::vector<PlayCase> play_cases()
{
    // In the nested row one outer pass takes 30 ticks, two inner passes of 30 and another 30,
    // which is 120. Two of them put the last note at 240, and 30 ticks more give the end at 270.
    return {
        {"a FOR 3 kept as a loop, its count and markers kept", for3(), 0,
         {"0:on60", "60:loopStart", "60:cc116=3", "60:on62", "120:cc117=127", "120:loopEnd", "120:on64", "150:end"}},
        {"a loop written out three times, its controllers left out", for3(), 3,
         {"0:on60", "60:on62", "120:on62", "180:on62", "240:on64", "270:end"}},
        {"a loop written out once", for3(), 1, {"0:on60", "60:on62", "120:on64", "150:end"}},
        {"an endless loop ends the song at its NEXT", endless(), 0,
         {"0:on60", "60:loopStart", "60:cc116=0", "60:on62", "120:cc117=127", "120:loopEnd", "120:end"}},
        {"an endless loop written out twice, and nothing after", endless(), 2,
         {"0:on60", "60:on62", "120:on62", "180:end"}},
        {"nested loops written out twice each", nested(), 2,
         {"0:on69", "30:on71", "60:on71", "90:on72", "120:on69", "150:on71", "180:on71", "210:on72", "240:on67",
          "270:end"}},
    };
}

TEST(Loops, XmiSongsPlayThemAsAsked)
{
    // Each program maps to itself, so the patch table has no effect on what is heard.
    PatchTable table{};
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<std::uint8_t>(p);
    for (const PlayCase& row : play_cases()) {
        SCOPED_TRACE(row.what);
        Bytes file = one_song(row.events);
        LoopReading loops = read_loops(file);
        SmfConversion conversion =
            xmi_as_it_is(file, table, &loops, LoopPlay{row.passes});
        // Both checks must stop the test, since the lines below use songs[0].
        ASSERT_EQ(conversion.status, SmfStatus::DONE);
        ASSERT_EQ(conversion.songs.size(), 1u);
        EXPECT_EQ(heard(conversion.songs[0]), row.heard);
        // XMI time runs at a fixed rate, so the length in seconds follows from the last tick
        // alone, without a tempo.
        EXPECT_DOUBLE_EQ(conversion.songs[0].seconds,
                         static_cast<double>(conversion.songs[0].end_tick) / xmi_ticks_per_second);
        // Nothing is left sounding at the end.
        SmfFile smf = read_smf(conversion.songs[0].bytes);
        // A balance over all keys and channels: each note-on adds one, and each note-off, or
        // note-on with velocity 0, takes one away. A note cut off by the end of the song, or still
        // ringing when its next pass starts, needs its own note-off to bring this back to 0.
        int sounding = 0;
        for (const SmfEvent& event : smf.events) {
            std::uint8_t command = event.message[0] & 0xF0;
            if (command == 0x90 && event.message[2] > 0)
                ++sounding;
            else if (command == 0x80 || command == 0x90)
                --sounding;
        }
        EXPECT_EQ(sounding, 0);
    }
}

TEST(Loops, PlayedEndCountsEveryPass)
{
    LoopReading loops = read_loops(one_song(nested()));
    // Kept loops with a count do not move the end, so the tick comes back unchanged.
    EXPECT_EQ(played_end(loops.of_song(0), 120, {}), 120);
    // The same 270 as in the nested row of play_cases, where the song is really written out.
    EXPECT_EQ(played_end(loops.of_song(0), 120, {2}), 270);
    LoopReading forever = read_loops(one_song(endless()));
    // A kept endless loop ends the song at its NEXT, at 120, however late the given end is.
    EXPECT_EQ(played_end(forever.of_song(0), 72440, {}), 120);
    // 60 ticks before the loop and three passes of 60 make 240; what follows an endless loop adds
    // nothing.
    EXPECT_EQ(played_end(forever.of_song(0), 72440, {3}), 240);
    // Each loop of a count its own passes (the outer 2, the inner 3 of 30
    // ticks), an endless one those asked.
    EXPECT_EQ(played_end(loops.of_song(0), 120, {2, true}), 330);
    // One outer pass is 30, three inner passes of 30 and another 30, so 150; two of them and the
    // last 30 ticks make 330. Asking for 5 changes nothing, because both loops have counts of
    // their own.
    EXPECT_EQ(played_end(loops.of_song(0), 120, {5, true}), 330);
    // An endless loop has no count to go by, so here the 3 asked for applies: 60 + 3 * 60.
    EXPECT_EQ(played_end(forever.of_song(0), 72440, {3, true}), 240);
}

// A track that ends on a note of its last tick, inside a loop to its end:
// the note is the loop's, in every pass.
TEST(Loops, ALoopToTheEndOfItsTrackHoldsItsLastTick)
{
    // The loop runs from 60 to 120, and its second note starts at 120, exactly on the end tick. A
    // writer that took the end as exclusive would lose that note or play it only once.
    Bytes file = smf_file({join({note(0, 60), cc(60, 111, 0), note(60, 62)})});
    // parse_structure reports spans to a visitor; this one ignores them, as the test needs only
    // the returned structure.
    struct : StructureVisitor {
        void span(const Span&) override {}
    } none;
    Structure structure = parse_structure(file, none);
    LoopReading loops = read_loops(file);
    ASSERT_EQ(loops.loops.size(), 1u);
    for (std::size_t passes : {1u, 2u}) {
        SCOPED_TRACE(passes);
        SmfConversion conversion = smf_loops_written_out(file, structure, loops, LoopPlay{passes});
        ASSERT_EQ(conversion.status, SmfStatus::DONE);
        std::vector<std::string> got = heard(conversion.songs[0]);
        // Keeps just the note-ons, so the end of the song and any loop controllers do not affect
        // the comparison.
        std::vector<std::string> notes;
        for (const std::string& event : got)
            if (event.find(":on") != std::string::npos)
                notes.push_back(event);
        std::vector<std::string> wanted = {"0:on60", "120:on62"};
        // The second pass comes 60 ticks later, which is the length of the loop, and moves the
        // note from 120 to 180.
        if (passes == 2)
            wanted.push_back("180:on62");
        EXPECT_EQ(notes, wanted);
    }
}

} // namespace
