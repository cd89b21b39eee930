// SPDX-License-Identifier: GPL-2.0-or-later
#include "writing_words.hpp"

#include "check_report.hpp"
#include "words.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// Puts a finished WritingPlan into words and changes nothing in it. Callers ask writing_words for
// the row of a form, and the row's function gives one line, ended by a line feed, for each file in
// plan.written. Remarks go another way, the same for all forms: remark_words passes each to
// remark_sentence, which hands those on loops to loop_remark_words. Rows are found by their form,
// so their order here does not matter.
constexpr WritingWords table[] = {
    {FileForm::WRITE_EXACT, exact_copy_written},
    {FileForm::WRITE_SMF, smf_files_written},
    {FileForm::WRITE_AUDIO, audio_files_written},
};

std::string mark_words(const LoopMark& mark)
{
    // Channels are held from 0, so 9 is said as "channel 10". The text goes before the closing
    // bracket in the cases below.
    std::string channel = " on channel " + std::to_string(mark.channel + 1);
    switch (mark.kind) {
    case LoopMarkKind::FOR: return "a FOR (CC 116" + channel + ")";
    case LoopMarkKind::NEXT: return "a NEXT (CC 117" + channel + ")";
    case LoopMarkKind::BREAK:
        return "a BREAK (CC 117 of " + std::to_string(mark.value) + channel + ")";
    case LoopMarkKind::MARKER_START: return "the marker loopStart";
    case LoopMarkKind::MARKER_END: return "the marker loopEnd";
    case LoopMarkKind::TO_END: return "a CC 111" + channel;
    }
    return "";
}

std::string loop_remark_words(const WritingRemark& remark, bool standard)
{
    char seconds[32];
    // The remark brings its time in seconds, so no structure is needed here to turn a tick into
    // one.
    std::snprintf(seconds, sizeof seconds, "%.3f", remark.seconds);
    std::string where = (standard ? "Track " : "Song ") + std::to_string(remark.loop.mark.track + 1) + ", " +
                        seconds + " s: ";
    // Begins in lower case with "a" or "the" and is finished by the problem's words: a NEXT on
    // channel 0 becomes "A NEXT (CC 117 on channel 1) with no FOR before it is ignored."
    std::string what = mark_words(remark.loop.mark);
    switch (remark.loop.problem) {
    case LoopProblem::FOR_WITHOUT_NEXT: what += " with no NEXT after it is ignored"; break;
    case LoopProblem::NEXT_WITHOUT_FOR: what += " with no FOR before it is ignored"; break;
    case LoopProblem::START_WITHOUT_END: what += " with no loopEnd after it is ignored"; break;
    case LoopProblem::END_WITHOUT_START: what += " with no loopStart before it is ignored"; break;
    case LoopProblem::CROSSING:
        what += " opens a loop that ends past the end of the loop around it, and is ignored";
        break;
    case LoopProblem::BREAK: what += " is kept as it came; it is not followed"; break;
    }
    what[0] = static_cast<char>(what[0] == 'a' ? 'A' : what[0] == 't' ? 'T' : what[0]);
    return where + what + ".";
}

std::string remark_sentence(const WritingRemark& remark, bool standard)
{
    // `count` and `number` mean different things from kind to kind, so whoever makes a remark must
    // fill them as its case reads them.
    switch (remark.kind) {
    case RemarkKind::TIMBRES_LEFT_OUT:
        return "The TIMB chunks (the timbres a song asks the game's driver to load) have no place in a Standard "
               "MIDI file and are left out.";
    // Here `count` is the surplus and not the tracks held: 5 held of 3 declared needs `count` 2
    // and `number` 3.
    case RemarkKind::TRACKS_PAST_COUNT:
        return plural(remark.count, "track chunk", "track chunks") + " past the " + std::to_string(remark.number) +
               " the header declares left out: the source's readers do not play them.";
    // Here `count` is all the tracks held: 2 held of 3 declared needs `count` 2 and `number` 3.
    case RemarkKind::TRACKS_SHORT_OF_COUNT:
        return "The header declares " + plural(remark.number, "track", "tracks") + " and the file holds " +
               std::to_string(remark.count) + ": the rendering's header counts the tracks it holds.";
    case RemarkKind::DRUM_PROGRAMS_LEFT_OUT:
        return plural(remark.count, "program change", "program changes") +
               " on channel 10 left out: the MT-32's rhythm part has no programs, and on a General MIDI device a "
               "program change there selects another drum kit.";
    // Leaves the switch for the return below; this kind alone reads remark.loop and
    // remark.seconds.
    case RemarkKind::LOOP:
        break;
    }
    return loop_remark_words(remark, standard);
}

} // namespace

const WritingWords* writing_words(FileForm form)
{
    auto words =
        std::find_if(std::begin(table), std::end(table), [form](const WritingWords& w) { return w.form == form; });
    // A form without a row gives nullptr, which the caller must test for. Otherwise the pointer is
    // into the constant table, stays valid and is not to be freed.
    return words == std::end(table) ? nullptr : words;
}

std::string exact_copy_written(const WritingPlan& plan, const std::string& source_name, const std::string& mark)
{
    std::string text;
    // A plan with no files gives an empty text. plan.programs is told for the whole plan, so it
    // would be the same on each line.
    for (const WrittenFile& entry : plan.written)
        text += "Wrote " + escaped_name(entry.file) + ": the exact copy of " + escaped_name(source_name) + ", " +
                plural(plan.programs, "program change", "program changes") + " mapped, no other byte changed." +
                mark + "\n";
    return text;
}

std::string smf_files_written(const WritingPlan& plan, const std::string& source_name, const std::string& mark)
{
    std::string text;
    for (const WrittenFile& entry : plan.written) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", entry.seconds);
        text += "Wrote " + escaped_name(entry.file) + ": ";
        // Only a source that is no Standard MIDI file has its songs numbered in the line.
        if (!plan.standard)
            text += "song " + std::to_string(entry.song) + " of ";
        text += escaped_name(source_name) + ", " + seconds + " s, " + plural(entry.notes, "note", "notes") +
                rendering_clause(entry) + loops_clause(entry) + "." + mark + "\n";
    }
    return text;
}

std::string audio_files_written(const WritingPlan& plan, const std::string& source_name, const std::string& mark)
{
    std::string text;
    for (const WrittenFile& entry : plan.written) {
        // A file without a sound is worded from a default SoundMade, where value() would throw.
        SoundMade sound = entry.sound.value_or(SoundMade{});
        text += "Wrote " + escaped_name(entry.file) + ": ";
        if (!plan.standard)
            text += "song " + std::to_string(entry.song) + " of ";
        // sound_clause stands where smf_files_written tells seconds and notes; the clauses after
        // it are the same in both.
        text += escaped_name(source_name) + ", " + sound_clause(entry, sound) + rendering_clause(entry) +
                loops_clause(entry) + "." + mark + "\n";
    }
    return text;
}

std::vector<std::string> remark_words(const WritingPlan& plan)
{
    std::vector<std::string> words;
    // One sentence for each remark, in the plan's order and without a line feed, so the caller
    // sets them out.
    for (const WritingRemark& remark : plan.remarks)
        words.push_back(remark_sentence(remark, plan.standard));
    return words;
}
