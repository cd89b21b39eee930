// SPDX-License-Identifier: GPL-2.0-or-later
// The structure parse and the check, from memory: one small hand-made file
// for each way the single pass can hurt a file, and what the check says of
// it. Every file is also held to three properties: the parse labels every
// byte exactly once, the predicted copy is the one KALVEN's scan writes, and
// verifying that copy agrees with the prediction.
#include "check.hpp"
#include "copies.hpp"
#include "check_report.hpp"
#include "scan_harness.hpp"
#include "structure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

Bytes be32(std::uint32_t n)
{
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

Bytes chunk(std::string_view tag, const Bytes& body)
{
    return join({bytes_of(tag), be32(static_cast<std::uint32_t>(body.size())), body});
}

// A Standard MIDI file of 100 ticks a quarter note; each track is given
// without its end-of-track event.
Bytes smf(std::initializer_list<Bytes> tracks)
{
    Bytes file = chunk("MThd", {0, 1, 0, static_cast<std::uint8_t>(tracks.size()), 0, 100});
    for (const Bytes& events : tracks)
        file = join({file, chunk("MTrk", join({events, {0x00, 0xFF, 0x2F, 0x00}}))});
    return file;
}

// One second a quarter note, so that a tick is 10 ms.
const Bytes slow_tempo = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};

Bytes xmi_song(const Bytes& events)
{
    Bytes body = join({bytes_of("XMID"), chunk("TIMB", {1, 0, 5, 0}),
                         chunk("EVNT", join({events, {0xFF, 0x2F, 0x00}}))});
    if (body.size() % 2)
        body.push_back(0); // the pad byte of the odd EVNT
    return chunk("FORM", body);
}

Bytes xmi(std::initializer_list<Bytes> songs)
{
    Bytes all = bytes_of("XMID");
    for (const Bytes& song : songs)
        all = join({all, song});
    return join({chunk("FORM", join({bytes_of("XDIR"), chunk("INFO", {static_cast<std::uint8_t>(songs.size()), 0})})),
                   chunk("CAT ", all)});
}

PatchTable plus_one()
{
    PatchTable table;
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<std::uint8_t>((p + 1) % 128);
    return table;
}

struct Labels final : StructureVisitor {
    std::vector<Span> spans;
    void span(const Span& span) override { spans.push_back(span); }
};

Bytes with_changes(const Bytes& source, const std::vector<ByteChange>& changes)
{
    Bytes copy = source;
    for (const ByteChange& change : changes)
        copy[change.offset] = change.to;
    return copy;
}

const ByteChange* change_with(const CheckResult& result, Role role)
{
    for (const ByteChange& change : result.changes)
        if (change.role == role)
            return &change;
    return nullptr;
}

struct Hazard {
    const char* what;
    Bytes file;
    Verdict verdict;
    std::function<void(const CheckResult&)> also;
};

std::vector<Hazard> hazards()
{
    // Two songs: the second one's length ends in 0xC4, so the pass maps the
    // "X" of its form type.
    Bytes second_song = xmi_song(join({{0xC2, 0x07}, Bytes(167, 0x01)}));
    // A second track 0xC105 bytes long: one system-exclusive message of
    // 49404 bytes (0x83 0x81 0x7C), its closing F7 included, and the end.
    Bytes long_sysex(0xC105 - 5, 0x00);
    long_sysex[1] = 0xF0;
    long_sysex[2] = 0x83;
    long_sysex[3] = 0x81;
    long_sysex[4] = 0x7C;
    return {
        {"a clean file converts exactly", smf({join({slow_tempo, {0x00, 0xC1, 0x05, 0x10, 0x91, 0x3C, 0x40}})}),
         Verdict::EXACT,
         [](const CheckResult& r) {
             ASSERT_EQ(r.changes.size(), 1u);
             EXPECT_EQ(r.changes[0].effect, Effect::MAPPED);
             EXPECT_EQ(r.changes[0].channel, 1);
             EXPECT_EQ(r.programs_mapped, 1u);
             EXPECT_TRUE(r.missed.empty());
         }},
        {"a delta time with a 0xC1 continuation byte shifts the rest of the track",
         smf({join({slow_tempo, {0xC1, 0x05, 0x91, 0x3C, 0x40, 0x10, 0x81, 0x3C, 0x40}})}), Verdict::TIMING,
         [](const CheckResult& r) {
             const ByteChange* delta = change_with(r, Role::DELTA_TIME);
             ASSERT_NE(delta, nullptr);
             EXPECT_EQ(delta->effect, Effect::TIMING);
             EXPECT_EQ(delta->shift_ticks, 1);
             EXPECT_NEAR(delta->shift_seconds, 0.01, 1e-9);
             EXPECT_EQ(delta->events_moved, 3u); // the note on, the note off, the end of the track
             EXPECT_NEAR(r.largest_shift_seconds, 0.01, 1e-9);
         }},
        {"a 0xFF inside a delta time swallows the program change behind it",
         smf({join({slow_tempo, {0xFF, 0x01, 0xC1, 0x05, 0x00, 0x91, 0x3C, 0x40}})}), Verdict::DATA,
         [](const CheckResult& r) {
             ASSERT_EQ(r.missed.size(), 1u);
             EXPECT_EQ(r.missed[0].why, MissReason::INSIDE_META);
             EXPECT_EQ(r.missed[0].program, 5);
             EXPECT_TRUE(r.missed[0].map_changes_it);
             EXPECT_TRUE(r.changes.empty());
         }},
        {"running-status program changes are missed",
         smf({{0x00, 0xC1, 0x05, 0x10, 0x06, 0x10, 0x07}}), Verdict::DATA,
         [](const CheckResult& r) {
             ASSERT_EQ(r.missed.size(), 2u);
             EXPECT_EQ(r.missed[0].why, MissReason::RUNNING_STATUS);
             EXPECT_EQ(r.missed[1].program, 7);
             EXPECT_EQ(r.programs_mapped, 1u);
         }},
        {"a track length with a 0xC1 byte is changed",
         smf({join({slow_tempo}), join({long_sysex, {0xF7}})}), Verdict::STRUCTURE,
         [](const CheckResult& r) {
             const ByteChange* length = change_with(r, Role::CHUNK_LENGTH);
             ASSERT_NE(length, nullptr);
             EXPECT_EQ(length->from, 0x05);
             EXPECT_EQ(length->to, 0x06);
             EXPECT_EQ(length->effect, Effect::STRUCTURE);
         }},
        {"a system-exclusive payload with a 0xC3 byte",
         smf({{0x00, 0xF0, 0x05, 0x41, 0xC3, 0x12, 0x34, 0xF7}}), Verdict::DATA,
         [](const CheckResult& r) {
             const ByteChange* data = change_with(r, Role::SYSEX_DATA);
             ASSERT_NE(data, nullptr);
             EXPECT_EQ(data->from, 0x12);
             EXPECT_EQ(data->effect, Effect::DATA);
         }},
        {"the second song's XMID form type changes",
         xmi({xmi_song({0xC1, 0x05, 0x91, 0x3C, 0x40, 0x10}), second_song}), Verdict::STRUCTURE,
         [](const CheckResult& r) {
             const ByteChange* form = change_with(r, Role::FORM_TYPE);
             ASSERT_NE(form, nullptr);
             EXPECT_EQ(form->from, 'X');
             EXPECT_EQ(form->track, -1);
             EXPECT_EQ(r.programs_mapped, 2u); // the pass finds its way back by the second song's events
         }},
        {"an XMI note duration with a 0xC0 byte",
         xmi({xmi_song({0xC1, 0x05, 0x91, 0x3C, 0x40, 0xC0, 0x00, 0x78})}), Verdict::TIMING,
         [](const CheckResult& r) {
             const ByteChange* duration = change_with(r, Role::XMI_DURATION);
             ASSERT_NE(duration, nullptr);
             EXPECT_EQ(duration->shift_ticks, 1);
             EXPECT_NEAR(duration->shift_seconds, 1.0 / 120, 1e-9);
             EXPECT_EQ(duration->track, 0);
         }},
        {"a file that is not MIDI", bytes_of("RIFF....WAVEfmt "), Verdict::UNREADABLE,
         [](const CheckResult& r) {
             EXPECT_EQ(r.structure.format, MusicFormat::NONE);
             EXPECT_TRUE(r.kalven_refuses);
             EXPECT_EQ(r.kalven_length, 4u);
         }},
        {"a track that runs past the end of the file",
         join({chunk("MThd", {0, 0, 0, 1, 0, 100}), bytes_of("MTrk"), be32(100), {0x00, 0xC1, 0x05}}),
         Verdict::STRUCTURE,
         [](const CheckResult& r) {
             ASSERT_EQ(r.structure.irregularities.size(), 1u);
             EXPECT_EQ(r.structure.irregularities[0].offset, 22u);
             const ByteChange* unparsed = change_with(r, Role::UNPARSED);
             ASSERT_NE(unparsed, nullptr);
             EXPECT_EQ(unparsed->effect, Effect::STRUCTURE);
         }},
    };
}

// A failing row is named by what it shows, not by its bytes.
void PrintTo(const Hazard& hazard, std::ostream* out) { *out << hazard.what; }

class HazardTest : public ::testing::TestWithParam<Hazard> {};

TEST_P(HazardTest, VerdictAndProperties)
{
    const Hazard& hazard = GetParam();
    const PatchTable table = plus_one();
    CheckResult result = check_conversion(hazard.file, table);
    EXPECT_EQ(verdict_name(result.verdict), verdict_name(hazard.verdict));
    hazard.also(result);

    Labels labels;
    parse_structure(hazard.file, labels);
    std::uint64_t next = 0;
    for (const Span& span : labels.spans) {
        ASSERT_EQ(span.offset, next) << role_name(span.role);
        ASSERT_GT(span.length, 0u);
        next += span.length;
    }
    EXPECT_EQ(next, hazard.file.size());

    ScanRun kalven = run_scan(hazard.file, table);
    EXPECT_EQ(result.kalven_refuses, kalven.result.status == ExitStatus::BAD_FORMAT);
    Bytes predicted = with_changes(hazard.file, result.changes);
    predicted.resize(result.kalven_length);
    EXPECT_EQ(predicted, kalven.output);

    CheckResult verified = check_conversion(hazard.file, table, std::span<const std::uint8_t>(kalven.output));
    EXPECT_TRUE(verified.same_as_kalven);
    EXPECT_EQ(verified.verdict, result.verdict);
    EXPECT_EQ(verified.changes.size(), result.changes.size());
}

INSTANTIATE_TEST_SUITE_P(Check, HazardTest, ::testing::ValuesIn(hazards()),
                         [](const ::testing::TestParamInfo<Hazard>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The exact copy maps every real program number, running status and every
// song included, and changes nothing else; checked against its source it is
// exact, and the pass's own copy is not it.
TEST(Check, ExactCopyChangesProgramNumbersOnly)
{
    const PatchTable table = plus_one();
    for (const Hazard& hazard : hazards()) {
        ExactPlan plan = plan_exact_copy(hazard.file);
        if (!plan.structure.complete())
            continue;
        MemorySink sink;
        ASSERT_TRUE(write_exact_copy(hazard.file, plan, table, sink)) << hazard.what;
        ASSERT_EQ(sink.bytes.size(), hazard.file.size());
        Labels labels;
        parse_structure(hazard.file, labels);
        for (const Span& span : labels.spans)
            for (std::uint64_t i = span.offset; i < span.offset + span.length; ++i) {
                std::uint8_t expected = span.role == Role::PROGRAM ? table[hazard.file[i]] : hazard.file[i];
                ASSERT_EQ(sink.bytes[i], expected) << hazard.what << " at " << i;
            }
        CheckResult exact = check_conversion(hazard.file, table, std::span<const std::uint8_t>(sink.bytes));
        EXPECT_EQ(exact.verdict, Verdict::EXACT) << hazard.what;
        EXPECT_EQ(exact.same_as_kalven, hazard.verdict == Verdict::EXACT) << hazard.what;
    }
}

// A copy of another length, and a copy that maps a program to the wrong
// number.
TEST(Check, VerifyTellsOtherCopiesApart)
{
    const PatchTable table = plus_one();
    const Bytes source = smf({{0x00, 0xC1, 0x05}});
    Bytes shorter(source.begin(), source.end() - 1);
    CheckResult cut = check_conversion(source, table, std::span<const std::uint8_t>(shorter));
    EXPECT_EQ(cut.verdict, Verdict::STRUCTURE);
    EXPECT_FALSE(cut.same_as_kalven);
    EXPECT_EQ(cut.copy_length, source.size() - 1);

    Bytes wrong = source;
    wrong[24] = 0x09;
    CheckResult odd = check_conversion(source, table, std::span<const std::uint8_t>(wrong));
    ASSERT_EQ(odd.changes.size(), 1u);
    EXPECT_EQ(odd.changes[0].effect, Effect::DATA);
    EXPECT_EQ(odd.verdict, Verdict::DATA);
    EXPECT_EQ(odd.differs_from_kalven, 1u);

    CheckResult unchanged = check_conversion(source, table, std::span<const std::uint8_t>(source));
    ASSERT_EQ(unchanged.missed.size(), 1u);
    EXPECT_EQ(unchanged.missed[0].why, MissReason::LEFT_IN_COPY);
}

// The tempo map: a shift is measured at the tempo in force where it falls.
TEST(Structure, SecondsFollowTheTempoMap)
{
    // 100 ticks a quarter; 1 s a quarter until tick 200, then 0.5 s.
    Bytes file = smf({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x81, 0x48, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}});
    Labels labels;
    Structure structure = parse_structure(file, labels);
    ASSERT_EQ(structure.tempos.size(), 2u);
    EXPECT_DOUBLE_EQ(seconds_at(structure, 100), 1.0);
    EXPECT_DOUBLE_EQ(seconds_at(structure, 300), 2.5);
    ASSERT_EQ(structure.tracks.size(), 1u);
    EXPECT_EQ(structure.tracks[0].end_tick, 200);
    EXPECT_EQ(structure.tracks[0].events, 3u);
}

// How a collection's files are told apart: by their first twelve bytes.
TEST(Structure, FormatOfTheFirstBytes)
{
    using namespace std::literals;
    struct Case {
        std::string_view bytes;
        MusicFormat format;
    } cases[] = {
        {"MThd"sv, MusicFormat::SMF},
        {"MThd\0\0\0\6"sv, MusicFormat::SMF},
        {"FORM\0\0\0\016XDIR"sv, MusicFormat::XMI},
        {"FORM\0\0\0\016XMIDTIMB"sv, MusicFormat::XMI},
        {"FORM\0\0\0\016AIFF"sv, MusicFormat::NONE}, // a sound, not music
        {"FORM\0\0\0\016XDI"sv, MusicFormat::NONE},  // cut before its type ends
        {"FORM"sv, MusicFormat::NONE},
        {"MTh"sv, MusicFormat::NONE},
        {""sv, MusicFormat::NONE},
        {"RIFF\0\0\0\0RMID"sv, MusicFormat::NONE},
        {"xMThd"sv, MusicFormat::NONE},
    };
    for (const Case& c : cases) {
        Bytes bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(music_format_of(bytes), c.format) << c.bytes;
        Labels labels;
        EXPECT_EQ(parse_structure(bytes, labels).format, c.format) << c.bytes;
    }
}

// The report for one damaged file, whole.
TEST(Check, TextReportOfADamagedFile)
{
    const Bytes file = smf({join({slow_tempo, {0xC1, 0x05, 0xC2, 0x07, 0x10, 0x08}})});
    CheckResult result = check_conversion(file, plus_one());
    EXPECT_EQ(text_report(result, {"song.mid", "", "patchcnv.txt"}, false),
              "song.mid: does not convert exactly: timing off by up to 0.010 s (1 timing change), "
              "1 program change missed.\n"
              "written for: unknown (no message addresses a device, and no notes play on channel 1 nor on 11 to 16)\n"
              "2 real program changes, 1 of them mapped as the map says.\n"
              "  byte 30 (track 1, tick 8325): delta-time 0x05 -> 0x06, timing: 1 tick later (+0.010 s); "
              "moves the last 3 of the track's 4 events (0.160 s of music)\n"
              "  byte 32 (track 1, tick 8325): program change on channel 3, 8 -> 9, mapped as intended\n"
              "  byte 34 (track 1, tick 8341): program change on channel 3 to 9 not mapped: "
              "running status: it has no status byte of its own\n");
}

TEST(Check, LongReportsAreShortened)
{
    Bytes events;
    for (int i = 0; i < 30; ++i)
        events.insert(events.end(), {0x00, 0xC1, 0x05});
    CheckResult result = check_conversion(smf({events}), plus_one());
    std::string shortened = text_report(result, {"a.mid", "", "m"}, false);
    EXPECT_NE(shortened.find("  ... and 10 more lines (--all shows every line)\n"), std::string::npos);
    std::string whole = text_report(result, {"a.mid", "", "m"}, true);
    // The verdict, what it was written for, the count, then a line a change.
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 3 + 30);
}

} // namespace
