// SPDX-License-Identifier: GPL-2.0-or-later
// The table of the writing forms: a row and words for each form that
// writes, and the names its files take alone and over a folder.
#include "check_usage.hpp"
#include "failure_words.hpp"
#include "file_form.hpp"
#include "writing_forms.hpp"
#include "writing_words.hpp"
#include "xmi_builder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace {

// Checks the table of writing forms and then runs the forms on small XMI files built in memory.
// The first test goes over the list below and holds each form to its row, its words and the usage
// text. The others pass a source through `written`, which hands it to `work_on_file`, and look at
// the outcome: the planned files' names, kinds and bytes, and the text or JSON said of them. For
// sound the outcome carries a function instead of text, and the test calls it with made-up
// results, so nothing here is rendered. The list is kept by hand: a new form has to be added to
// it.
constexpr FileForm every_form[] = {FileForm::CHECK, FileForm::VERIFY, FileForm::WRITE_EXACT, FileForm::WRITE_SMF,
                                   FileForm::WRITE_AUDIO};

// The same song twice, each with one program change and one note of 48 ticks, so that a file's
// outcome can differ between the songs only by their number. With `timbres` each song also carries
// a TIMB chunk.
Bytes two_songs(bool timbres = false)
{
    Bytes song =
        xmi_test::xmi_song(xmi_test::Events().program(1, 5).note(1, 60, 64, 48).wait(48).end().bytes, timbres);
    return xmi_test::xmi_file({song, song});
}

// Works on `source` as if it had been read whole from in.xmi: the length given is that of the
// bytes. That name is the one the messages repeat.
FileOutcome written(FileForm form, const Bytes& source, const std::string& destination, Layout layout = Layout::ALONE,
                    bool json = false)
{
    FormOptions options;
    options.form = form;
    options.layout = layout;
    options.all = true;
    options.json = json;
    return work_on_file(options, {"in.xmi", source, static_cast<std::int64_t>(source.size()), "", {}, destination},
                        PatchTable{});
}

} // namespace

TEST(WritingForms, EveryFormThatWritesHasOneRowAndItsWords)
{
    // The sets hold views of the rows' own text; an insert that finds its text already there
    // returns false in `second`, which shows two rows sharing an option or a key.
    std::set<std::string_view> options;
    std::set<std::string_view> keys;
    std::size_t writing = 0;
    for (FileForm form : every_form) {
        const WritingForm* row = writing_form(form);
        // The forms that only read must have neither row nor words; they are left out of the count
        // compared with the table's size at the end.
        if (form == FileForm::CHECK || form == FileForm::VERIFY) {
            EXPECT_EQ(row, nullptr);
            EXPECT_EQ(writing_words(form), nullptr);
            continue;
        }
        ++writing;
        // An assertion that ends the test, since the lines below read through `row`. The form is
        // shown as a number because without a row there is no option to print.
        ASSERT_NE(row, nullptr) << static_cast<int>(form);
        EXPECT_EQ(row->form, form);
        // The same row by address, not an equal copy: looking up by form and by option must lead
        // to one table.
        EXPECT_EQ(writing_form_named(row->option), row);
        ASSERT_NE(writing_words(form), nullptr) << row->option;
        EXPECT_NE(row->plan, nullptr) << row->option;
        EXPECT_TRUE(options.insert(row->option).second) << row->option;
        EXPECT_TRUE(keys.insert(row->key).second) << row->key;
        // The usage block gives each form and what it takes.
        EXPECT_NE(usage_text.find(std::string(row->option) + " DESTINATION SOURCE"), std::string_view::npos)
            << row->option;
        // A source it cannot write, or two that would take one name, is refused.
        for (FailureKind kind : {row->not_music, row->unreadable, row->clash})
            EXPECT_EQ(failure_entry(kind).tallied, Tallied::REFUSED) << row->option;
        EXPECT_TRUE(takes_source(*row, MusicFormat::SMF) && takes_source(*row, MusicFormat::XMI)) << row->option;
        EXPECT_FALSE(takes_source(*row, MusicFormat::NONE)) << row->option;
        for (const KindRefusal& refusal : row->kind_refusals) {
            EXPECT_NE(refusal.written, refusal.held) << row->option;
            EXPECT_EQ(failure_entry(refusal.refusal).tallied, Tallied::REFUSED) << row->option;
        }
        for (const NameRefusal& refusal : row->name_refusals) {
            // The extension is kept with its dot, as the names tested below have it.
            EXPECT_TRUE(refusal.extension.starts_with(".")) << row->option;
            EXPECT_EQ(failure_entry(refusal.refusal).tallied, Tallied::REFUSED) << row->option;
        }
    }
    // Each form counted has a row of its own, so equal numbers mean the table has no row for a
    // form missing from the list above.
    EXPECT_EQ(writing_forms().size(), writing);
    // The beginning of an option is no option: the lookup wants the whole word.
    EXPECT_EQ(writing_form_named("--write"), nullptr);
}

TEST(WritingForms, FilesAreNamedAloneAndOverAFolderAsEachFormNamesThem)
{
    const WritingForm& exact = *writing_form(FileForm::WRITE_EXACT);
    const WritingForm& smf = *writing_form(FileForm::WRITE_SMF);
    struct Case {
        const WritingForm& row;
        std::string relative;
        std::string name; // under the folder of copies
        std::string stem; // what another source's files must not meet
    } cases[] = {
        {exact, "a/b.XMI", "a/b.XMI", "a/b.XMI"},
        {exact, "a/b", "a/b", "a/b"},
        {smf, "a/b.xmi", "a/b.mid", "a/b"},
        {smf, "a/b.mid", "a/b.mid", "a/b"},
        {smf, "a.d/b", "a.d/b.mid", "a.d/b"},
        {smf, "a/.hidden", "a/.hidden.mid", "a/.hidden"},
        {smf, "intro-2.xmi", "intro-2.mid", "intro-2"},
    };
    // The exact copy keeps the name whole, so its stem is the name. The rendering swaps the
    // extension, so a/b.xmi and a/b.mid both come to a/b.mid and share the stem a/b, which is how
    // the clash is seen. A dot in a folder's name, or one that begins the file's name, starts no
    // extension.
    for (const Case& c : cases) {
        EXPECT_EQ(folder_file_name(c.row, c.relative), c.name) << c.row.option << " " << c.relative;
        EXPECT_EQ(folder_file_stem(c.row, c.relative), c.stem) << c.row.option << " " << c.relative;
    }

    // The number goes before the extension of the last part of the path, or at its end where there
    // is none; .mid alone counts as a name without extension.
    EXPECT_EQ(song_file_name("music.mid", 2), "music-2.mid");
    EXPECT_EQ(song_file_name("out.d/music", 3), "out.d/music-3");
    EXPECT_EQ(song_file_name("out/.mid", 1), "out/.mid-1");
    // The third argument lists the characters that part folders. With the backslash among them the
    // dot belongs to the folder out.d; with only the slash the whole text is one name, its
    // extension begins at that dot, and the number lands before it.
    EXPECT_EQ(song_file_name("out.d\\music", 3, "\\/"), "out.d\\music-3");
    EXPECT_EQ(song_file_name("out.d\\music", 3, "/"), "out-3.d\\music");

    // The songs of an XMI file: one file of the source's kind for the exact
    // copy, a Standard MIDI file a song for the rendering.
    Bytes xmi = two_songs();
    FileOutcome copy = written(FileForm::WRITE_EXACT, xmi, "out.d/music.xmi");
    ASSERT_EQ(copy.files.size(), 1u);
    EXPECT_EQ(copy.files[0].name, "out.d/music.xmi");
    EXPECT_EQ(copy.files[0].format, FileKind::XMI);
    // A destination without an extension is given none: only the song's number is added.
    FileOutcome songs = written(FileForm::WRITE_SMF, xmi, "out.d/music");
    ASSERT_EQ(songs.files.size(), 2u);
    EXPECT_EQ(songs.files[0].name, "out.d/music-1");
    EXPECT_EQ(songs.files[1].name, "out.d/music-2");
    for (const PlannedFile& file : songs.files)
        EXPECT_EQ(file.format, FileKind::SMF);
}

TEST(WritingForms, ThePlansRemarksAreSaidAlikeInTextAndJson)
{
    // Both songs have a TIMB chunk, yet the JSON below must list the remark once, for the file and
    // not for each song.
    Bytes xmi = two_songs(true);
    FileOutcome text = written(FileForm::WRITE_SMF, xmi, "music.mid");
    FileOutcome row = written(FileForm::WRITE_SMF, xmi, "music.mid", Layout::ROW);
    FileOutcome json = written(FileForm::WRITE_SMF, xmi, "music.mid", Layout::ALONE, true);
    const std::string timbres = "The TIMB chunks (the timbres a song asks the game's driver to load) have no place "
                                "in a Standard MIDI file and are left out.";
    EXPECT_NE(text.out.find("\n" + timbres + "\n"), std::string::npos) << text.out;
    EXPECT_NE(row.out.find("\n  " + timbres + "\n"), std::string::npos) << row.out;
    nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["remarks"], nlohmann::json::array({timbres}));

    // The exact copy says no remarks, and its line is the copy's alone.
    FileOutcome copy = written(FileForm::WRITE_EXACT, xmi, "copy.xmi");
    EXPECT_EQ(copy.out, "Wrote copy.xmi: the exact copy of in.xmi, 2 program changes mapped, no other byte changed.\n");
    EXPECT_EQ(copy.tally.rendered, 0u);
    // Counts sources, not songs: this file of two songs adds one.
    EXPECT_EQ(row.tally.rendered, 1u);
}

TEST(WritingForms, TheAudioFormsFilesAreSoundOfTheSongsWordedOnceWritten)
{
    // What a file on the disk holds, by its first bytes.
    struct Head {
        Bytes bytes;
        FileKind kind;
    } heads[] = {
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, FileKind::AUDIO},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D'}, FileKind::NONE},
        {{'f', 'L', 'a', 'C', 0, 0, 0, 0x22}, FileKind::AUDIO},
        {{'O', 'g', 'g', 'S', 0, 2}, FileKind::AUDIO},
        {{'I', 'D', '3', 4, 0, 0}, FileKind::AUDIO},
        {{0xFF, 0xFB, 0x90, 0x64}, FileKind::AUDIO}, // an MPEG-1 layer III frame
        {{0xFF, 0xF9, 0x50}, FileKind::NONE},        // layer bits 00: no MPEG audio frame
        {{0xFF, 0xFB, 0xF0}, FileKind::NONE},        // bit-rate index 1111
        {{'M', 'T', 'h', 'd', 0, 0, 0, 6}, FileKind::SMF},
        {two_songs(), FileKind::XMI},
        {{'R', 'I', 'F'}, FileKind::NONE},
    };
    // The three bytes that end the table are too short for any signature and must come out as no
    // kind at all.
    for (const Head& head : heads)
        EXPECT_EQ(file_kind_of(head.bytes), head.kind) << head.bytes.size();

    // Over a folder NAME.flac, or the kind asked for.
    const WritingForm& audio = *writing_form(FileForm::WRITE_AUDIO);
    EXPECT_EQ(folder_file_name(audio, "a/b.xmi"), "a/b.flac");
    EXPECT_EQ(folder_file_name(audio, "a/b.xmi", ".wav"), "a/b.wav");
    // The extension asked for does not reach the stem, so sources clash alike whichever kind of
    // sound is written.
    EXPECT_EQ(folder_file_stem(audio, "a/b.mid", ".ogg"), "a/b");
    EXPECT_TRUE(audio.worded_after && audio.numbered_songs && audio.renders);

    // Song 1 sets the master volume to 80 and the reverb to hall, time 7,
    // level 0 before its first note, and loops for ever from tick 60 to 120;
    // song 2 keeps the power-on set-up and has no loop.
    Bytes first = xmi_test::xmi_song(xmi_test::Events()
                                         .sysex(0xF0, {0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 0x50, 0x0A, 0xF7})
                                         .sysex(0xF0, {0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x01, 0x01, 0x07, 0x00,
                                                       0x67, 0xF7})
                                         .note(1, 60, 64, 30)
                                         .wait(60)
                                         .control(1, 116, 0)
                                         .note(1, 62, 64, 30)
                                         .wait(60)
                                         .control(1, 117, 127)
                                         .end()
                                         .bytes);
    Bytes second =
        xmi_test::xmi_song(xmi_test::Events().program(1, 5).note(1, 60, 64, 48).wait(48).end().bytes);
    FileOutcome songs = written(FileForm::WRITE_AUDIO, xmi_test::xmi_file({first, second}), "out.d/music.ogg");
    ASSERT_TRUE(!songs.failure) << songs.out;
    ASSERT_EQ(songs.files.size(), 2u);
    EXPECT_EQ(songs.files[0].name, "out.d/music-1.ogg");
    EXPECT_EQ(songs.files[1].name, "out.d/music-2.ogg");
    const SoundPlan& set = songs.files[0].sound;
    // The first message's data byte is 0x50, which is 80; the second's are 01 07 00, the mode,
    // time and level in one run. The byte before F7 is the checksum: 10 00 16 50 add up to 0x76,
    // and 0x0A brings that to 0x80.
    EXPECT_EQ(set.master_volume, 80);
    EXPECT_EQ(set.reverb_mode, 1);
    EXPECT_EQ(set.reverb_time, 7);
    EXPECT_EQ(set.reverb_level, 0);
    // Two passes, then the fade from where they end (tick 180), over a third.
    EXPECT_TRUE(set.endless);
    // The loop is 60 ticks long and starts at tick 60, so two passes end at 60 + 2 x 60 = 180.
    EXPECT_EQ(set.fade_from_tick, std::optional<std::int64_t>{180});
    const SoundPlan& plain = songs.files[1].sound;
    EXPECT_EQ(plain.master_volume, 100);
    EXPECT_EQ(plain.reverb_mode, 0);
    EXPECT_EQ(plain.reverb_time, 5);
    EXPECT_EQ(plain.reverb_level, 3);
    EXPECT_FALSE(plain.endless);
    EXPECT_FALSE(plain.fade_from_tick);
    for (const PlannedFile& file : songs.files) {
        EXPECT_EQ(file.format, FileKind::AUDIO);
        // The format names what will be written, while the bytes are still the Standard MIDI file
        // to be rendered. More than 14 bytes means something follows the header, and also keeps
        // the comparison inside the file.
        EXPECT_TRUE(file.bytes.size() > 14 && std::equal(file.bytes.begin(), file.bytes.begin() + 4, "MThd"));
    }

    // The lines wait for the sound.
    EXPECT_TRUE(songs.out.empty()) << songs.out;
    ASSERT_TRUE(songs.worded);
    // Stand for what a renderer would report, one for each planned file and in the same order. The
    // 8 in the second must appear nowhere: a sound that dies away has no fade, so the JSON gives
    // 0.
    SoundMade faded{4.5, 44100, 0.123, 2.14, SoundEnding::FADED, 3, "/fonts/GM.sf2"};
    SoundMade rang{2.25, 44100, 0.2, 0, SoundEnding::DIED_AWAY, 8, "/fonts/GM.sf2"};
    std::string text = songs.worded({faded, rang});
    // At 120 ticks a second, tick 180 is 1.500 s, and 3 s of fade make 4.500 s. The three notes
    // are the one before the loop and the one inside it played twice. Of the SoundFont's path the
    // text keeps only the file name.
    EXPECT_NE(text.find("Wrote out.d/music-1.ogg: song 1 of in.xmi, 4.500 s of sound (1.500 s of music, then 3 s of "
                        "fade), 44100 Hz, 3 notes, SoundFont GM.sf2 at gain 0.123, lowered by 2.1 dB so as not to "
                        "clip; "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("a loop from 0.500 to 1.000 s, 2 passes written out, endless, the song ending after them.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Wrote out.d/music-2.ogg: song 2 of in.xmi, 2.250 s of sound (0.400 s of music, then its "
                        "sound dying away), 44100 Hz, 1 note, SoundFont GM.sf2 at gain 0.200; "),
              std::string::npos)
        << text;
    // Searches from the second song's line on, as the first has the phrase; a song lowered by 0 dB
    // says nothing of it.
    EXPECT_EQ(text.find("lowered by", text.find("music-2")), std::string::npos) << text;

    FileOutcome json = written(FileForm::WRITE_AUDIO, xmi_test::xmi_file({first, second}), "music.ogg",
                               Layout::ALONE, true);
    ASSERT_TRUE(json.worded);
    nlohmann::json document = nlohmann::json::parse(json.worded({faded, rang}));
    const nlohmann::json& entry = document["written"][0];
    // The JSON gives the values unrounded, 2.14 where the text says 2.1, and the SoundFont with
    // its whole path.
    EXPECT_EQ(entry["seconds"], 4.5);
    EXPECT_EQ(entry["music_seconds"], 1.5);
    EXPECT_EQ(entry["soundfont"], "/fonts/GM.sf2");
    EXPECT_EQ(entry["gain"], 0.123);
    EXPECT_EQ(entry["lowered_by_db"], 2.14);
    EXPECT_EQ(entry["ending"], "faded");
    EXPECT_EQ(entry["fade_seconds"], 3);
    EXPECT_EQ(entry["loops"][0]["passes"], 2);
    EXPECT_EQ(document["written"][1]["ending"], "died_away");
    EXPECT_EQ(document["written"][1]["fade_seconds"], 0);
}
