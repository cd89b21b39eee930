// SPDX-License-Identifier: GPL-2.0-or-later
#include "meta_events.hpp"
#include "pipeline_harness.hpp"

#include <gtest/gtest.h>

namespace {

PatchTable plus_one_table()
{
    PatchTable table;
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<std::uint8_t>((p + 1) & 0x7F);
    return table;
}

const std::string smf_found = "File x.mid is a Standard MIDI (MID) file.\nStart of SMF data found\n";

// Each fixture is sized once and filled in place: g++ 12 at -O2 reports a
// false out-of-bounds copy for a small vector grown by insert.
Bytes track(const Bytes& events)
{
    constexpr std::string_view head("MThd\0\0\0\6\0\0\0\1\0\x60MTrk", 18);
    Bytes all(head.size() + events.size());
    std::copy(head.begin(), head.end(), all.begin());
    std::copy(events.begin(), events.end(), all.begin() + head.size());
    return all;
}

Bytes meta(std::uint8_t type, const Bytes& payload)
{
    Bytes event(3 + payload.size());
    event[0] = 0xFF;
    event[1] = type;
    event[2] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), event.begin() + 3);
    return event;
}

struct MetaCase {
    std::uint8_t type;
    Bytes payload;
    std::string line; // the console line the event gives
};

TEST(MetaEvents, EachTypeGivesItsLineAndIsCopiedUnscanned)
{
    const Bytes hello = bytes_of("Hello");
    const MetaCase cases[] = {
        {0x00, {0x00, 0x01}, "Meta Event: Sequence Number, length 2 -\n"},
        {0x01, hello, "Meta Event: Text, length 5 -Hello\n"},
        {0x02, hello, "Meta Event: Copyright, length 5 -Hello\n"},
        {0x03, hello, "Meta Event: Track Name, length 5 -Hello\n"},
        {0x04, hello, "Meta Event: Instrument Name, length 5 -Hello\n"},
        {0x05, hello, "Meta Event: Lyrics, length 5 -Hello\n"},
        {0x06, hello, "Meta Event: Text Marker, length 5 -Hello\n"},
        {0x07, hello, "Meta Event: Cue point, length 5 -\n"},
        {0x20, {0x09}, "Meta Event: Channel Prefix, length 1 -\n"},
        {0x2F, {}, "Meta Event: End of Track, length 0 -\n"},
        {0x51, {0x07, 0xA1, 0x20}, "Meta Event: Tempo Change, length 3 -\n"},
        {0x54, {0x60, 0, 0, 0, 0}, "Meta Event: SMPTE offset, length 5 -\n"},
        {0x58, {4, 2, 24, 8}, "Meta Event: Time Signature Change, length 4 -\n"},
        {0x59, {0xFF, 0x00}, "Meta Event: Key Signature Change, length 2 -\n"},
        {0x7F, {0xC1, 0x05}, "Meta Event: Sequencer Specific, length 2 -\n"},
        {0x21, {0x00}, "Meta Event: Unknown, length 1 -\n"},
        {0xC3, {}, "Meta Event: Unknown, length 0 -\n"},
        // Only 0x20 to 0x7F of a text is shown.
        {0x01, {0x1F, 0x20, 0x7F, 0x80, 'a', '\n'}, "Meta Event: Text, length 6 - \x7F" "a\n"},
        // Status bytes inside a payload are copied and nothing else.
        {0x01, {0xC1, 0x05, 0xFF, 0x2F, 0x00, 0xF0, 0xF7}, "Meta Event: Text, length 7 -/\n"},
        {0x03, Bytes(200, 'z'), "Meta Event: Track Name, length 200 -" + std::string(200, 'z') + "\n"},
    };
    for (const MetaCase& c : cases) {
        SCOPED_TRACE(c.line);
        const Bytes input = track(meta(c.type, c.payload));
        for (ScanPath path : both_paths) {
            for (std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{4}}) {
                SCOPED_TRACE(path_name(path) + " of " + std::to_string(piece));
                ScanRun run = run_scan_by(path, input, plus_one_table(), piece);
                EXPECT_EQ(run.output, input);
                EXPECT_EQ(run.console, smf_found + c.line);
                EXPECT_EQ(run.result.bytes_processed, input.size());
            }
        }
    }
}

// After a meta event the scan goes on as before.
TEST(MetaEvents, ScanResumesBehindTheEvent)
{
    Bytes events = meta(0x03, {0xC1, 0x05});
    events.insert(events.end(), {0x00, 0xC1, 0x05});
    const Bytes input = track(events);
    for (ScanPath path : both_paths) {
        SCOPED_TRACE(path_name(path));
        ScanRun run = run_scan_by(path, input, plus_one_table());
        Bytes expected = input;
        expected.back() = 0x06;
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.console, smf_found + "Meta Event: Track Name, length 2 -\nPatch change found: 6 changed to 7\n");
    }
}

// The length is one byte, not a variable-length number: of a 129-byte text
// whose length is written 0x81 0x01, the second length byte and 128 letters
// are copied unscanned, and the last payload byte is scanned as an event.
TEST(MetaEvents, OneLengthByteOnly)
{
    Bytes events = {0xFF, 0x01, 0x81, 0x01};
    events.insert(events.end(), 128, 'a');
    events.insert(events.end(), {0xC3, 0x05});
    const Bytes input = track(events);
    for (ScanPath path : both_paths) {
        SCOPED_TRACE(path_name(path));
        ScanRun run = run_scan_by(path, input, plus_one_table());
        Bytes expected = input;
        expected.back() = 0x06;
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.console, smf_found + "Meta Event: Text, length 129 -" + std::string(128, 'a') +
                                   "\nPatch change found: 6 changed to 7\n");
    }
}

struct CutCase {
    const char* where;
    std::size_t keep; // bytes of the event that are there
    std::string console;
};

// A meta event cut short keeps what was printed of its line, without its
// line break; the destination holds exactly the bytes that were there.
TEST(MetaEvents, CutShort)
{
    const Bytes event = meta(0x03, bytes_of("Song"));
    const CutCase cases[] = {
        {"after the status", 1, ""},
        {"after the type", 2, "Meta Event: Track Name, length "},
        {"after the length", 3, "Meta Event: Track Name, length 4 -"},
        {"inside the payload", 5, "Meta Event: Track Name, length 4 -So"},
        {"whole", 7, "Meta Event: Track Name, length 4 -Song\n"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.where);
        const Bytes input = track(Bytes(event.begin(), event.begin() + static_cast<std::ptrdiff_t>(c.keep)));
        for (ScanPath path : both_paths) {
            SCOPED_TRACE(path_name(path));
            ScanRun run = run_scan_by(path, input, plus_one_table(), 1);
            EXPECT_EQ(run.output, input);
            EXPECT_EQ(run.console, smf_found + c.console);
            EXPECT_EQ(run.result.bytes_processed, input.size());
            EXPECT_EQ(run.result.status, ExitStatus::COMPLETED);
        }
    }
}

// 0xFF inside a delta time is taken for a meta status all the same: its next
// byte is the type, the one after the length.
TEST(MetaEvents, FfInsideADeltaTime)
{
    const Bytes input = track({0x91, 0x3C, 0x40, 0xFF, 0x7F, 0x02, 0xC1, 0x05, 0xC1, 0x05});
    for (ScanPath path : both_paths) {
        SCOPED_TRACE(path_name(path));
        ScanRun run = run_scan_by(path, input, plus_one_table());
        Bytes expected = input;
        expected.back() = 0x06;
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.console, smf_found + "Meta Event: Sequencer Specific, length 2 -\n" +
                                   "Patch change found: 6 changed to 7\n");
    }
}

TEST(MetaEvents, SystemExclusiveMessageGivesTwoNotices)
{
    const Bytes input = track({0x00, 0xF0, 0x05, 0x41, 0x10, 0x16, 0x12, 0xF7, 0x00, 0xC2, 0x01});
    for (ScanPath path : both_paths) {
        SCOPED_TRACE(path_name(path));
        ScanRun run = run_scan_by(path, input, plus_one_table());
        Bytes expected = input;
        expected.back() = 0x02;
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.console, smf_found + "System Exclusive event found\nSystem Exclusive event found\n" +
                                   "Patch change found: 2 changed to 3\n");
    }
}

TEST(MetaEvents, OnlyTheSixTextTypesAreText)
{
    for (int type = 0; type < 256; ++type)
        EXPECT_EQ(is_text_meta(static_cast<std::uint8_t>(type)), type >= 1 && type <= 6) << type;
}

} // namespace
