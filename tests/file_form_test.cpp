// SPDX-License-Identifier: GPL-2.0-or-later
// The one table of kalven-check's failures, and the per-file form that the
// one-file forms, a collection's rows and the page all go through.
#include "check_report.hpp"
#include "copies.hpp"
#include "failure_words.hpp"
#include "file_form.hpp"
#include "scan_harness.hpp"
#include "xmi_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using xmi_test::chunk;
using xmi_test::Events;

Bytes smf_file(const Bytes& events)
{
    // The zero delta time and FF 2F 00 close the track, so a caller passes the events alone. The
    // header chunk takes 14 bytes and the track's id and length 8 more, so the first event begins
    // at byte 22; the exact copy's test relies on that offset.
    return join({chunk("MThd", {0, 0, 0, 1, 0, 96}), chunk("MTrk", join({events, {0x00, 0xFF, 0x2F, 0x00}}))});
}

// A program change, then a note, on channel 2: notes on channel 1 would
// say General MIDI.
const Bytes clean = smf_file({0x00, 0xC1, 0x05, 0x00, 0x91, 0x3C, 0x40, 0x60, 0x81, 0x3C, 0x00});

// Holds the same song twice, so a test can tell the two apart by their planned names but not by
// their bytes.
Bytes two_songs()
{
    Bytes song = xmi_test::xmi_song(Events().program(1, 5).note(1, 60, 64, 48).wait(48).end().bytes);
    return xmi_test::xmi_file({song, song});
}

// Maps every program to the next one, with 127 wrapping round to 0. No entry maps to itself, so a
// program number that was mapped always differs from its source, and one left alone shows up.
PatchTable plus_one()
{
    PatchTable table;
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<std::uint8_t>((p + 1) % 128);
    return table;
}

// Sets the form and the layout and leaves the other options at their defaults; tests change song,
// json, all or map_warnings afterwards on the returned value.
FormOptions options_of(FileForm form, Layout layout = Layout::ALONE)
{
    FormOptions options;
    options.form = form;
    options.layout = layout;
    return options;
}

// The stated length is that of the bytes given. A test that hands over just the beginning of a
// file must set the length to the whole file's itself.
FileInput input_of(const std::string& name, const Bytes& bytes, const std::string& destination = "")
{
    return {name, bytes, static_cast<std::int64_t>(bytes.size()), "", {}, destination};
}

// A planned file either holds its bytes or has a write function that streams them into a sink, and
// the function goes first when it is there. Tests read a planned file through here so they need
// not know which of the two a form chose.
Bytes written_bytes(const PlannedFile& file)
{
    if (!file.write)
        return file.bytes;
    MemorySink sink;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // stand in a function that returns Bytes.
    EXPECT_TRUE(file.write(sink));
    return sink.bytes;
}

// Every value a pattern may ask for.
Failure full_failure(FailureKind kind)
{
    return {.kind = kind,
            .name = "a.mid",
            .other = "b.mid",
            .destination = "out/a.mid",
            .why = "No such file or directory",
            .number = 7,
            .count = 3,
            .device = Device::GM};
}

} // namespace

TEST(FailureWords, EveryFailureHasItsStatusAndWords)
{
    // Kinds are walked by number from 1, leaving out 0, up to INTERRUPTED. A kind added after
    // INTERRUPTED would go untested here and in the brief-line test below, so INTERRUPTED has to
    // stay last.
    for (int k = 1; k <= static_cast<int>(FailureKind::INTERRUPTED); ++k) {
        auto kind = static_cast<FailureKind>(k);
        const FailureEntry& entry = failure_entry(kind);
        // Fatal, since the checks that follow would otherwise judge another kind's entry.
        ASSERT_EQ(entry.kind, kind) << k;
        EXPECT_FALSE(entry.pattern.empty()) << k;
        EXPECT_TRUE(entry.status == CheckStatus::USAGE_OR_MAP || entry.status == CheckStatus::FILE_FAILED ||
                    entry.status == CheckStatus::INTERRUPTED)
            << k;
        if (entry.shows_usage) {
            EXPECT_EQ(entry.status, CheckStatus::USAGE_OR_MAP) << k;
        }
        std::string words = failure_words(full_failure(kind));
        // full_failure gives each field a value without braces, so a brace left in the words is a
        // placeholder that was misspelt or never filled in.
        EXPECT_EQ(words.find_first_of("{}"), std::string::npos) << words;
        // The words carry no full stop of their own: a row's line adds one after them, and a
        // pattern that ended in one would show two.
        EXPECT_NE(words.back(), '.') << words;
        // A counted pattern needs a word for one and a word for many, as in "1 song" and "2
        // songs".
        if (entry.pattern.find("{count}") != std::string_view::npos) {
            EXPECT_FALSE(entry.one.empty() || entry.many.empty()) << k;
        }
    }
}

TEST(FailureWords, PatternsTakeTheFailuresValues)
{
    EXPECT_EQ(failure_words({.kind = FailureKind::TOO_LARGE, .name = "big.mid", .number = 100}),
              "big.mid: too large to check: more than 100 bytes (--max-size sets the bound)");
    // The count picks the noun, 1 giving "1 song" and 2 giving "2 songs", while the number is the
    // song that was asked for and is filled in as it stands.
    EXPECT_EQ(failure_words({.kind = FailureKind::SONG_NOT_IN_XMI, .name = "x.xmi", .number = 3, .count = 1}),
              "x.xmi has 1 song; --song 3 names none");
    EXPECT_EQ(failure_words({.kind = FailureKind::SONG_NOT_IN_XMI, .name = "x.xmi", .number = 3, .count = 2}),
              "x.xmi has 2 songs; --song 3 names none");
    EXPECT_EQ(failure_words({.kind = FailureKind::EXACT_UNREADABLE, .name = "t.mid", .why = "a cut track", .number = 22}),
              "not writing an exact copy of t.mid: its structure cannot be read to the end (a cut track at byte 22)");
    EXPECT_EQ(failure_words({.kind = FailureKind::DEVICE_REFUSED,
                             .name = "gm.mid",
                             .destination = "o.mid",
                             .device = Device::GM}),
              "not writing o.mid: gm.mid was written for General MIDI, not the MT-32: the conversion changes "
              "instruments that were already right; --any-device writes it all the same");
    EXPECT_EQ(failure_words({.kind = FailureKind::STOPPED, .why = "writing o failed (disk full)", .count = 1}),
              "stopped: writing o failed (disk full); 1 file was written before it");
    // Here the count is what was done and the number is the total: 2 and 9 give "2 files of 9".
    EXPECT_EQ(failure_words({.kind = FailureKind::INTERRUPTED, .number = 9, .count = 2}), "interrupted after 2 files of 9");
}

// Without the all option, a refused or kept file's row is shortened to the path and a brief
// reason, while the tally keeps the full reason. Both texts are checked for each such kind; kinds
// that are tallied otherwise are skipped.
TEST(FailureWords, ARefusedOrKeptFilesLineIsItsPathAndAFewWords)
{
    const std::string path = "some/long/folder/name/of/the/collection/song.mid";
    FormOptions row = options_of(FileForm::WRITE_SMF, Layout::ROW);
    for (int k = 1; k <= static_cast<int>(FailureKind::INTERRUPTED); ++k) {
        auto kind = static_cast<FailureKind>(k);
        Tallied tallied = failure_entry(kind).tallied;
        if (tallied != Tallied::REFUSED && tallied != Tallied::KEPT)
            continue;
        // Device names differ in length, so a brief reason that fits with one could run over with
        // another; each is tried.
        for (const DeviceNames& device : device_table) {
            Failure failure = full_failure(kind);
            failure.name = path;
            failure.device = device.device;
            FileOutcome outcome = failed_file(row, path, "", failure);
            ASSERT_TRUE(outcome.out.starts_with(path + ": ")) << outcome.out;
            // The 1 taken off is the line's closing newline. The path has 48 characters here, so
            // the line may take 48 plus brief_room, and that room includes the colon and space
            // after the path.
            EXPECT_LE(outcome.out.size() - 1, path.size() + brief_room) << outcome.out;
            EXPECT_EQ(outcome.out.find("{"), std::string::npos) << outcome.out;
            // The table has the whole reason, without the names.
            ASSERT_EQ(outcome.tally.reasons.size(), 1u) << k;
            const std::string& reason = outcome.tally.reasons[0].first;
            EXPECT_FALSE(reason.empty()) << k;
            // A path inside the reason would make each file's reason unique, and the tally could
            // no longer add equal reasons together.
            EXPECT_EQ(reason.find(path), std::string::npos) << reason;
            EXPECT_EQ(reason.find("{"), std::string::npos) << reason;
        }
    }
    // The same reason over several files is one row of the table, counted.
    CollectionTally total;
    // Two files with different names fail alike, so their reasons must merge into one entry with
    // the count 2; the NO_SONG failure added next gets an entry of its own.
    for (const char* name : {"a.mid", "b.mid"})
        add_tally(total, failed_file(row, name, "", {.kind = FailureKind::EXISTS, .name = name}).tally);
    add_tally(total, failed_file(row, "c.mid", "", {.kind = FailureKind::NO_SONG, .name = "c.mid"}).tally);
    ASSERT_EQ(total.reasons.size(), 2u);
    EXPECT_EQ(total.reasons[0], (std::pair<std::string, std::size_t>{"the copy exists already; --force replaces it", 2}));
    EXPECT_EQ(total.reasons[1].second, 1u);
    std::string table = tally_text(total, CollectionForm::WRITE, false);
    EXPECT_NE(table.find("\n      2  the copy exists already; --force replaces it\n"), std::string::npos) << table;
}

TEST(FailureWords, ValuesAreNotReadAsPatterns)
{
    // The braces come from the user's option, not from the pattern. If filled-in values were
    // scanned again, {why} would be replaced by this failure's empty reason and the line would end
    // in "--".
    EXPECT_EQ(failure_words({FailureKind::UNKNOWN_OPTION, "--{why}"}), "unknown option --{why}");
}

TEST(FileForm, NoMusicTellsTheSameReadWholeOrByItsFirstBytes)
{
    // 1004 bytes, which must be at least first_bytes_read for the slice below to stay inside the
    // vector.
    Bytes whole = join({bytes_of("RIFF"), Bytes(1000, 0xC0)});
    Bytes first(whole.begin(), whole.begin() + first_bytes_read);
    // A full set of first bytes that is no music settles the matter, so the rest need not be read.
    // The three bytes "MTh" agree with the start of "MThd" and do not settle it.
    EXPECT_FALSE(reads_past_first_bytes(first));
    EXPECT_TRUE(reads_past_first_bytes(bytes_of("MTh")));
    const PatchTable table = plus_one();
    // The page hands over the whole file, the command line its first bytes.
    FileInput held = input_of("noise.bin", whole);
    FileInput read = input_of("noise.bin", first);
    // Without this the report would give the length of the part that was read, and the two outputs
    // would differ.
    read.length = static_cast<std::int64_t>(whole.size());
    FileOutcome from_held = work_on_file(options_of(FileForm::CHECK), held, table);
    FileOutcome from_read = work_on_file(options_of(FileForm::CHECK), read, table);
    EXPECT_EQ(from_held.out, from_read.out);
    EXPECT_EQ(from_held.result.source_length, whole.size());
    EXPECT_EQ(from_read.result.source_length, whole.size());
    EXPECT_TRUE(from_read.result.kalven_refuses);
    // A refused file's predicted copy is as long as the first bytes read, not as long as the
    // source.
    EXPECT_EQ(from_read.result.kalven_length, first_bytes_read);
}

TEST(FileForm, AFileAloneAndARowTellTheSame)
{
    const PatchTable table = plus_one();
    FormOptions alone = options_of(FileForm::CHECK);
    alone.map_warnings = {"the map m.txt, line 4: a warning"};
    FileOutcome outcome = work_on_file(alone, input_of("in.mid", clean), table);
    ReportNames names{"in.mid", "", alone.map, alone.map_warnings};
    // Map warnings come before the report, each given its prefix, full stop and newline by the
    // form; the warning passed in has none of these.
    EXPECT_EQ(outcome.out, "Warning: the map m.txt, line 4: a warning.\n" + text_report(outcome.result, names, false));
    EXPECT_EQ(outcome.status, CheckStatus::EXACT);
    EXPECT_FALSE(outcome.failure);

    FileOutcome row = work_on_file(options_of(FileForm::CHECK, Layout::ROW), input_of("in.mid", clean), table);
    EXPECT_EQ(row.status, outcome.status);
    // A row is the verdict line with the device in brackets after it. The clean file's one program
    // change and note give no sign of a device, hence "unknown".
    EXPECT_EQ(row.out, verdict_line(row.result, names) + " [written for an unknown device]\n");
    EXPECT_TRUE(row.counts);
    EXPECT_EQ(row.tally.files, 1u);
    EXPECT_EQ(row.tally.exact, 1u);
}

TEST(FileForm, TheExactCopyIsPlannedAsOneFile)
{
    const PatchTable table = plus_one();
    FileOutcome outcome = work_on_file(options_of(FileForm::WRITE_EXACT), input_of("in.mid", clean, "out.mid"), table);
    ASSERT_FALSE(outcome.failure);
    ASSERT_EQ(outcome.files.size(), 1u);
    EXPECT_EQ(outcome.files[0].name, "out.mid");
    Bytes expected = clean;
    // Byte 24 is 14 for the header chunk, 8 for the track's id and length, then one delta byte and
    // the status C1.
    expected[24] = 0x06; // the program number, 5 mapped to 6
    EXPECT_EQ(written_bytes(outcome.files[0]), expected);
    EXPECT_EQ(outcome.out, "Wrote out.mid: the exact copy of in.mid, 1 program change mapped, no other byte changed.\n");
    EXPECT_EQ(outcome.tally.files_written, 1u);
}

TEST(FileForm, EachSongOfAnXmiFileIsPlannedWithItsBytes)
{
    const PatchTable table = plus_one();
    Bytes xmi = two_songs();
    FileOutcome outcome = work_on_file(options_of(FileForm::WRITE_SMF), input_of("in.xmi", xmi, "music.mid"), table);
    ASSERT_FALSE(outcome.failure);
    ASSERT_EQ(outcome.files.size(), 2u);
    // With several songs to write, the number goes before the extension and counts from 1.
    EXPECT_EQ(outcome.files[0].name, "music-1.mid");
    EXPECT_EQ(outcome.files[1].name, "music-2.mid");
    for (const PlannedFile& file : outcome.files) {
        Bytes bytes = written_bytes(file);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MThd");
    }
    EXPECT_EQ(outcome.tally.files_written, 2u);

    FormOptions second = options_of(FileForm::WRITE_SMF);
    // Choosing one song leaves the destination's name unnumbered. The option counts from 1, so 2
    // is the last song of this file and 3 is already past it.
    second.song = 2;
    FileOutcome one = work_on_file(second, input_of("in.xmi", xmi, "music.mid"), table);
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_EQ(one.files[0].name, "music.mid");

    second.song = 3;
    FileOutcome none = work_on_file(second, input_of("in.xmi", xmi, "music.mid"), table);
    EXPECT_EQ(none.failure.kind, FailureKind::SONG_NOT_IN_XMI);
    // A song number that does not exist is a mistake in the command, so it has the usage status
    // rather than FILE_FAILED, and nothing is planned.
    EXPECT_EQ(none.status, CheckStatus::USAGE_OR_MAP);
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(failure_words(none.failure), "in.xmi has 2 songs; --song 3 names none");
}

TEST(FileForm, AStandardMidiSourceGetsItsRenderingFromTheSmfForm)
{
    const PatchTable table = plus_one();
    FileOutcome smf = work_on_file(options_of(FileForm::WRITE_SMF), input_of("in.mid", clean, "o.mid"), table);
    ASSERT_EQ(smf.files.size(), 1u);
    // The default check options and false for any device are the same choices the form makes from
    // untouched options, so the bytes can be compared directly. The last check makes sure the
    // source was not simply passed through.
    GmRendering rendering = render_for_gm(clean, table, {}, false);
    ASSERT_EQ(rendering.conversion.songs.size(), 1u);
    EXPECT_EQ(written_bytes(smf.files[0]), rendering.conversion.songs[0].bytes);
    EXPECT_NE(written_bytes(smf.files[0]), Bytes(clean.begin(), clean.end()));
}

TEST(FileForm, ARefusalIsTheCallersToSayAloneAndALineInARow)
{
    const PatchTable table = plus_one();
    // Six bytes off the end remove the four of the end of track and the last note event's two data
    // bytes, leaving a status with nothing after it.
    Bytes cut(clean.begin(), clean.end() - 6);
    for (bool json : {false, true}) {
        FormOptions alone = options_of(FileForm::WRITE_EXACT);
        alone.json = json;
        FileOutcome outcome = work_on_file(alone, input_of("cut.mid", cut, "o.mid"), table);
        EXPECT_EQ(outcome.failure.kind, FailureKind::EXACT_UNREADABLE);
        EXPECT_EQ(outcome.status, CheckStatus::FILE_FAILED);
        // A file alone leaves its text to the caller, who has the failure itself, and this holds
        // with json set too. A row has to carry its own line.
        EXPECT_TRUE(outcome.out.empty());
        EXPECT_TRUE(outcome.files.empty());
    }
    // (--all: the whole reason on the line.)
    FormOptions every_line = options_of(FileForm::WRITE_EXACT, Layout::ROW);
    every_line.all = true;
    FileOutcome row = work_on_file(every_line, input_of("cut.mid", cut, "o.mid"), table);
    ASSERT_TRUE(row.failure);
    EXPECT_EQ(row.out, failure_words(row.failure) + ".\n");
    EXPECT_EQ(row.tally.files, 1u);
    EXPECT_EQ(row.tally.refused, 1u);
    EXPECT_TRUE(row.files.empty());
}

TEST(FileForm, FailedFilesCountAsTheTableSays)
{
    FormOptions row = options_of(FileForm::VERIFY, Layout::ROW);
    row.all = true; // a kept file's whole reason on its line
    // The third value, other, is the folder that was searched; the source's name is also listed
    // among the missing copies.
    FileOutcome missing = failed_file(row, "a.mid", "", {FailureKind::NO_COPY, "a.mid", "conv"});
    EXPECT_EQ(missing.out, "a.mid: no copy of a.mid in conv.\n");
    EXPECT_EQ(missing.tally.missing_copies, std::vector<std::string>{"a.mid"});
    EXPECT_EQ(missing.status, CheckStatus::FILE_FAILED);

    // The failure names the destination, so the line speaks of out/a.mid although the file being
    // worked on is a.mid.
    FileOutcome kept = failed_file(row, "a.mid", "", {FailureKind::EXISTS, "out/a.mid"});
    EXPECT_EQ(kept.out, "out/a.mid exists already; --force replaces it.\n");
    EXPECT_EQ(kept.tally.kept, 1u);

    Failure unread{.kind = FailureKind::CANNOT_READ, .name = "a.mid", .why = "Permission denied"};
    FileOutcome failed = failed_file(row, "a.mid", "", unread);
    // Unlike the kept and missing files above, a failed read ends its line without a full stop.
    EXPECT_EQ(failed.out, "cannot read a.mid: Permission denied\n");
    EXPECT_EQ(failed.tally.failed, 1u);
    row.json = true;
    EXPECT_EQ(failed_file(row, "a.mid", "", unread).out, json_note("a.mid", "error", "cannot read a.mid: Permission denied"));

    FormOptions alone = options_of(FileForm::VERIFY);
    // For a file alone, failed_file gives no text unless json is set; then it gives an error
    // document with both names.
    EXPECT_TRUE(failed_file(alone, "a.mid", "b.mid", unread).out.empty());
    alone.json = true;
    EXPECT_EQ(failed_file(alone, "a.mid", "b.mid", unread).out,
              json_error("a.mid", "b.mid", "cannot read a.mid: Permission denied"));
}

TEST(FailureWords, NamesShowTheirControlCharactersEscaped)
{
    // Some literals are split, as in "\x9b" "2J", because a hex escape takes every hex digit that
    // follows and would swallow the 2. The NUL case passes its length, since the string would
    // otherwise end at the NUL. Outside Windows a backslash is doubled, so a name holding a
    // backslash and an n differs from one holding a newline.
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain ünder.mid", "plain ünder.mid"},
        {"new\nline.mid", "new\\nline.mid"},
        {"tab\there", "tab\\there"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b" "2J", "csi\\xC2\\x9B2J"}, // U+009B, a terminal's one-byte CSI
        // Bytes that are no UTF-8, each escaped alone: a lone C1 byte, a cut
        // sequence, an overlong one, a surrogate; a whole character stays.
        {"lone\x9b" "2J", "lone\\x9B2J"},
        {"cut\xc2", "cut\\xC2"},
        {"half\xc3(", "half\\xC3("},
        {"long\xc0\xaf", "long\\xC0\\xAF"},
        {"half\xed\xa0\x80", "half\\xED\\xA0\\x80"},
        {"four \xf0\x9f\x8e\xb5", "four \xf0\x9f\x8e\xb5"},
#ifdef _WIN32
        {"a\\b.mid", "a\\b.mid"},
#else
        {"a\\b.mid", "a\\\\b.mid"},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_words({FailureKind::CANNOT_READ, c.name, "", "", "gone"}), "cannot read " + c.shown + ": gone")
            << c.shown;
    }
    // The JSON keeps the name as it is.
    std::string document = json_error("new\nline.mid", "", "x");
    EXPECT_NE(document.find("\"new\\nline.mid\""), std::string::npos) << document;
    // A doubled backslash would mean the name had been escaped for display first and then again as
    // JSON.
    EXPECT_EQ(document.find("\\\\n"), std::string::npos) << document;
    EXPECT_EQ(document.find("source_bytes"), std::string::npos) << document;
    // A name that is no UTF-8 is given exactly, as its bytes, beside it.
    document = json_error("a\x9b.mid", "", "x");
    // Two hex digits for each byte: 61 is "a", 9b the stray byte, and 2e6d6964 is ".mid".
    EXPECT_NE(document.find("\"source_bytes\": \"619b2e6d6964\""), std::string::npos) << document;
}
