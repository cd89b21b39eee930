// SPDX-License-Identifier: GPL-2.0-or-later
// The map, the timbre map and the set-up file from their bytes, as the
// command line and the page load them.
#include "failure_words.hpp"
#include "inputs.hpp"
#include "xmi_builder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A map of these lines, each closed by a line feed but the last when
// `open_end`.
Bytes map_text(const std::vector<std::string>& lines, bool open_end = false)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    // Dropping the last line feed leaves the final line open, as in a file that ends without one.
    // The emptiness test matters because pop_back on an empty string is undefined.
    if (open_end && !text.empty())
        text.pop_back();
    return Bytes(text.begin(), text.end());
}

// Line k maps program k to itself; `changed` replaces some lines.
std::vector<std::string> identity_lines(std::size_t count, std::vector<std::pair<std::size_t, std::string>> changed = {})
{
    std::vector<std::string> lines;
    for (std::size_t k = 1; k <= count; ++k)
        lines.push_back(std::to_string(k));
    // The line numbers in `changed` count from 1 as well and are not checked, so each must lie in
    // 1 to `count` or the write falls outside the vector.
    for (const auto& [line, text] : changed)
        lines[line - 1] = text;
    return lines;
}

// Appends `extra` bytes of 'x' to a copy of the text, so the caller's bytes stay as they were.
Bytes with_tail(Bytes text, std::size_t extra)
{
    text.insert(text.end(), extra, 'x');
    return text;
}

TEST(MapInput, LoadsTheTableOrSaysItIsShortAndWarnsOfSuspectLines)
{
    struct Case {
        const char* what;
        Bytes text;
        bool read_failed;
        FailureKind kind;
        // Whole sentences, compared word for word and in order. They go unused in a row that
        // expects a failure, where the loop checks for the old warnings instead.
        std::vector<std::string> warnings;
        std::uint8_t last_entry; // the table's entry for program 128, when loaded
    };
    const std::string name = "maps/patchcnv.txt";
    const Case cases[] = {
        {"128 lines", map_text(identity_lines(128)), false, FailureKind::NONE, {}, 127},
        {"127 lines", map_text(identity_lines(127)), false, FailureKind::MAP_TOO_SHORT, {}, 0},
        {"nothing", {}, false, FailureKind::MAP_TOO_SHORT, {}, 0},
        {"the last line without its line feed", map_text(identity_lines(128), true), false, FailureKind::NONE, {},
         127},
        // A piece that a failed read cut short was never read whole.
        {"a read failed in the last line", map_text(identity_lines(128), true), true, FailureKind::MAP_TOO_SHORT,
         {}, 0},
        {"a read failed past the table", map_text(identity_lines(130)), true, FailureKind::NONE, {}, 127},
        {"more than the table reaches", with_tail(map_text(identity_lines(128)), 100000), false,
         FailureKind::NONE, {}, 127},
        {"a number out of range", map_text(identity_lines(128, {{3, "200"}})), false, FailureKind::NONE,
         {"the map maps/patchcnv.txt, line 3: program 3 gets 200, outside 1 to 128; KALVEN writes it as 200, "
          "a byte no player reads as a program"},
         127},
        // Two entries from line 2: the map then ends one line early.
        {"a line read as two entries", map_text(identity_lines(127, {{2, "000017"}})), false, FailureKind::NONE,
         {"the map maps/patchcnv.txt, line 2, is read as 2 entries (programs 2 to 3): KALVEN reads a line in "
          "pieces of five characters, its line feed included, so each later line maps a later program"},
         126},
    };
    for (const Case& c : cases) {
        MapInput map;
        // The sevens and the warning "before" are marks. A good load must overwrite both, since
        // entry 0 of these maps is 0 and the expected warnings never include "before"; a failed
        // load must leave both standing.
        map.table.fill(7);
        map.warnings = {"before"};
        Failure failure = load_map_input(c.text, c.read_failed, name, map);
        EXPECT_EQ(failure.kind, c.kind) << c.what;
        if (failure) {
            EXPECT_EQ(failure_words(failure), "the map maps/patchcnv.txt is shorter than 128 lines") << c.what;
            EXPECT_EQ(map.table[0], 7) << c.what << ": a short map leaves the table as it was";
            EXPECT_EQ(map.warnings, std::vector<std::string>{"before"}) << c.what;
            continue;
        }
        EXPECT_EQ(map.table[0], 0) << c.what;
        EXPECT_EQ(map.table[127], c.last_entry) << c.what;
        EXPECT_EQ(map.warnings, c.warnings) << c.what;
        // Each warning sentence has one suspect record behind it, so the two lists must be equally
        // long.
        EXPECT_EQ(map.suspects.size(), c.warnings.size()) << c.what;
    }
}

TEST(MapInput, SuspectLinesCarryWhatThePageShows)
{
    MapInput map;
    ASSERT_FALSE(load_map_input(map_text(identity_lines(128, {{5, "0"}})), false, "patchcnv.txt", map));
    ASSERT_EQ(map.suspects.size(), 1u);
    EXPECT_EQ(map.suspects[0].problem, MapProblem::OUT_OF_RANGE);
    EXPECT_EQ(map.suspects[0].line, 5u);
    EXPECT_EQ(map.suspects[0].program, 5u);
    // The record keeps the number as it was written, not the byte that went into the table.
    EXPECT_EQ(map.suspects[0].value, 0);
    // KALVEN stores 0 less one in a byte: program 5 becomes 256.
    EXPECT_EQ(map.table[4], 255);
}

TEST(TimbresInput, LoadsTheLinesOrNamesTheBadOne)
{
    struct Case {
        const char* text;
        std::uint64_t bad_line; // 0: every line reads
        std::size_t lines;
    };
    const Case cases[] = {
        {"Flute 2 = 57\n# a comment\n\"Game #3\" = 12\n", 0, 2},
        {"", 0, 0},
        {"ok = 3\n\nFlute = 129\n", 3, 0},
        {"Flute 2 57\n", 1, 0},
        {"ok = 3\nok 2 = 4\nFlute = x\n", 3, 0},
    };
    // An empty map that is not null, so comparing pointers afterwards tells whether the load put a
    // new map in its place.
    auto before = std::make_shared<const TimbreMap>();
    for (const Case& c : cases) {
        std::shared_ptr<const TimbreMap> timbres = before;
        std::string text = c.text;
        Failure failure = load_timbres_input(Bytes(text.begin(), text.end()), "sounds.txt", timbres);
        if (c.bad_line == 0) {
            ASSERT_FALSE(failure) << c.text << ": " << failure_words(failure);
            // Even the empty text must give a new map, one with no lines, rather than keep the old
            // one.
            ASSERT_NE(timbres, before) << c.text;
            EXPECT_EQ(timbres->lines.size(), c.lines) << c.text;
            continue;
        }
        EXPECT_EQ(failure.kind, FailureKind::BAD_TIMBRES_LINE) << c.text;
        EXPECT_EQ(failure.number, c.bad_line) << c.text;
        EXPECT_FALSE(failure.why.empty()) << c.text;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the sentence begins with this prefix. The reason that follows is left open.
        EXPECT_EQ(failure_words(failure).rfind("the timbre map sounds.txt, line " + std::to_string(c.bad_line) + ": ",
                                               0),
                  0u)
            << failure_words(failure);
        EXPECT_EQ(timbres, before) << c.text << ": a bad map leaves the one before";
    }
    // Starts from a null pointer this time, so the load must also work with no earlier map.
    std::shared_ptr<const TimbreMap> timbres;
    std::string text = "Flute 2 = 57\n";
    ASSERT_FALSE(load_timbres_input(Bytes(text.begin(), text.end()), "sounds.txt", timbres));
    // The file says "Flute 2" and the lookup uses small letters, so names must be found whatever
    // their case.
    ASSERT_NE(timbres->find("flute 2"), nullptr);
    // The file counts programs from 1 and the map stores them from 0, so 57 becomes 56.
    EXPECT_EQ(timbres->find("flute 2")->program, 56);
}

// An MT-32 write of one patch entry (patch P at 05 00 00 + 8 (P - 1)) to
// unit `unit`, without F0 and F7.
Bytes patch_write(std::uint8_t unit, std::uint8_t patch, std::uint8_t timbre)
{
    // Addresses are made of seven-bit bytes, so 05 00 00 is 5 shifted left by 14. Patch 2 lies 8
    // further on, at 05 00 08. `patch` must be at least 1, as 0 would wrap round.
    unsigned linear = (5u << 14) + 8u * (patch - 1u);
    Bytes body = {static_cast<std::uint8_t>(linear >> 14 & 0x7F), static_cast<std::uint8_t>(linear >> 7 & 0x7F),
                  static_cast<std::uint8_t>(linear & 0x7F), 1, timbre, 24, 50, 12, 0, 1, 0};
    // The checksum brings address, data and itself to a multiple of 128. For patch 1 and timbre 3
    // the body adds up to 96, so the checksum is 32. The outer remainder turns 128 into 0 when the
    // sum is already a multiple, keeping the byte within seven bits.
    unsigned sum = 0;
    for (std::uint8_t byte : body)
        sum += byte;
    body.push_back(static_cast<std::uint8_t>((128 - sum % 128) % 128));
    return join({{0x41, unit, 0x16, 0x12}, body});
}

Bytes syx(const Bytes& message) { return join({{0xF0}, message, {0xF7}}); }

// An XMI file whose song k sends the write of patch k alone.
Bytes songs_setting_patches(std::size_t count)
{
    // As each song writes a different patch, the patches that come back show which songs were
    // read, and in what order.
    std::vector<Bytes> songs;
    for (std::size_t k = 1; k <= count; ++k) {
        // The event's status byte F0 is passed separately below, so the message holds only what
        // follows it, up to and including F7.
        Bytes message = join({patch_write(0x10, static_cast<std::uint8_t>(k), 3), {0xF7}});
        songs.push_back(xmi_test::xmi_song(xmi_test::Events().sysex(0xF0, message).wait(10).end().bytes));
    }
    return xmi_test::xmi_file(songs);
}

TEST(SetupInput, ReadsTheMessagesForTheSongAndTheUnitAsked)
{
    struct Case {
        const char* what;
        Bytes bytes;
        // 0 asks for every song; otherwise songs count from 1, so 2 picks the one that writes
        // patch 2.
        std::size_t song;
        // Without a unit, a write to any unit counts as MT32; with one, a write to another unit is
        // still read but gets the kind MT32_MODEL_ELSEWHERE.
        std::optional<std::uint8_t> unit;
        // Offset of the first byte that does not fit, or empty when the file must load. A plain 0
        // in a row is a real offset, unlike {}. In the last row it is 18, the length of the
        // message before the stray 00.
        std::optional<std::uint64_t> bad_byte;
        std::vector<std::uint8_t> patches; // the patch each message writes, from 1
        MessageKind kind;                  // of every message
    };
    const Bytes to_16 = syx(patch_write(0x10, 1, 3));
    const Bytes to_17 = syx(patch_write(0x11, 1, 3));
    const Case cases[] = {
        {"a message to unit 16", to_16, 0, 0x10, {}, {1}, MessageKind::MT32},
        {"a message to unit 17, unit 16 asked", to_17, 0, 0x10, {}, {1}, MessageKind::MT32_MODEL_ELSEWHERE},
        {"a message to unit 17, unit 17 asked", to_17, 0, 0x11, {}, {1}, MessageKind::MT32},
        {"a message to unit 17, no unit asked", to_17, 0, std::nullopt, {}, {1}, MessageKind::MT32},
        {"a message to unit 16, unit 17 asked", to_16, 0, 0x11, {}, {1}, MessageKind::MT32_MODEL_ELSEWHERE},
        {"two messages", join({to_16, syx(patch_write(0x10, 2, 3))}), 0, 0x10, {}, {1, 2}, MessageKind::MT32},
        {"every song of an XMI file", songs_setting_patches(3), 0, 0x10, {}, {1, 2, 3}, MessageKind::MT32},
        {"the second song of an XMI file", songs_setting_patches(3), 2, 0x10, {}, {2}, MessageKind::MT32},
        {"text", xmi_test::bytes_of("hello"), 0, 0x10, 0, {}, MessageKind::MT32},
        {"nothing", {}, 0, 0x10, 0, {}, MessageKind::MT32},
        {"a byte between messages", join({to_16, {0x00, 0xF0}}), 0, 0x10, to_16.size(), {}, MessageKind::MT32},
    };
    for (const Case& c : cases) {
        // Fresh for every row, so a null `setup` after a failure shows that nothing was stored.
        SoundOptions sounds;
        Failure failure = load_setup_input(c.bytes, c.what, c.song, c.unit, sounds);
        if (c.bad_byte) {
            EXPECT_EQ(failure.kind, FailureKind::BAD_SETUP) << c.what;
            EXPECT_EQ(failure.number, *c.bad_byte) << c.what;
            EXPECT_EQ(failure.name, c.what);
            EXPECT_FALSE(failure.why.empty()) << c.what;
            EXPECT_EQ(sounds.setup, nullptr) << c.what << ": a bad file leaves the sounds as they were";
            EXPECT_EQ(sounds.setup_name, "") << c.what;
            continue;
        }
        ASSERT_FALSE(failure) << c.what << ": " << failure_words(failure);
        ASSERT_NE(sounds.setup, nullptr) << c.what;
        EXPECT_EQ(sounds.setup_name, c.what);
        // Must stop the test on a mismatch, because the loop below indexes the messages by the
        // expected list.
        ASSERT_EQ(sounds.setup->size(), c.patches.size()) << c.what;
        for (std::size_t i = 0; i < c.patches.size(); ++i) {
            // The bytes start behind F0: 41, the unit, 16 and 12 come first, then the three
            // address bytes, so index 6 is the lowest of them.
            const DeviceMessage& message = (*sounds.setup)[i];
            EXPECT_EQ(message.kind, c.kind) << c.what << ", message " << i;
            EXPECT_TRUE(in_setup_file(message.at.offset)) << c.what;
            // Patch P's address ends in 8 (P - 1).
            ASSERT_GE(message.bytes.size(), 7u) << c.what;
            // This byte alone tells patches apart up to 16, where it is 120; patch 17 would carry
            // into the byte before it.
            EXPECT_EQ(message.bytes[6], 8 * (c.patches[i] - 1)) << c.what << ", message " << i;
        }
    }
}

} // namespace
