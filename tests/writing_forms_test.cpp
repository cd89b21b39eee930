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

constexpr FileForm every_form[] = {FileForm::CHECK, FileForm::VERIFY, FileForm::WRITE_EXACT, FileForm::WRITE_SMF,
                                   FileForm::WRITE_AUDIO};

Bytes two_songs(bool timbres = false)
{
    Bytes song =
        xmi_test::xmi_song(xmi_test::Events().program(1, 5).note(1, 60, 64, 48).wait(48).end().bytes, timbres);
    return xmi_test::xmi_file({song, song});
}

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
    std::set<std::string_view> options;
    std::set<std::string_view> keys;
    std::size_t writing = 0;
    for (FileForm form : every_form) {
        const WritingForm* row = writing_form(form);
        if (form == FileForm::CHECK || form == FileForm::VERIFY) {
            EXPECT_EQ(row, nullptr);
            EXPECT_EQ(writing_words(form), nullptr);
            continue;
        }
        ++writing;
        ASSERT_NE(row, nullptr) << static_cast<int>(form);
        EXPECT_EQ(row->form, form);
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
            EXPECT_TRUE(refusal.extension.starts_with(".")) << row->option;
            EXPECT_EQ(failure_entry(refusal.refusal).tallied, Tallied::REFUSED) << row->option;
        }
    }
    EXPECT_EQ(writing_forms().size(), writing);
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
    for (const Case& c : cases) {
        EXPECT_EQ(folder_file_name(c.row, c.relative), c.name) << c.row.option << " " << c.relative;
        EXPECT_EQ(folder_file_stem(c.row, c.relative), c.stem) << c.row.option << " " << c.relative;
    }

    EXPECT_EQ(song_file_name("music.mid", 2), "music-2.mid");
    EXPECT_EQ(song_file_name("out.d/music", 3), "out.d/music-3");
    EXPECT_EQ(song_file_name("out/.mid", 1), "out/.mid-1");
    EXPECT_EQ(song_file_name("out.d\\music", 3, "\\/"), "out.d\\music-3");
    EXPECT_EQ(song_file_name("out.d\\music", 3, "/"), "out-3.d\\music");

    // The songs of an XMI file: one file of the source's kind for the exact
    // copy, a Standard MIDI file a song for the rendering.
    Bytes xmi = two_songs();
    FileOutcome copy = written(FileForm::WRITE_EXACT, xmi, "out.d/music.xmi");
    ASSERT_EQ(copy.files.size(), 1u);
    EXPECT_EQ(copy.files[0].name, "out.d/music.xmi");
    EXPECT_EQ(copy.files[0].format, FileKind::XMI);
    FileOutcome songs = written(FileForm::WRITE_SMF, xmi, "out.d/music");
    ASSERT_EQ(songs.files.size(), 2u);
    EXPECT_EQ(songs.files[0].name, "out.d/music-1");
    EXPECT_EQ(songs.files[1].name, "out.d/music-2");
    for (const PlannedFile& file : songs.files)
        EXPECT_EQ(file.format, FileKind::SMF);
}

TEST(WritingForms, ThePlansRemarksAreSaidAlikeInTextAndJson)
{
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
    EXPECT_EQ(row.tally.rendered, 1u);
}
