// SPDX-License-Identifier: GPL-2.0-or-later
// The words of the writing forms: the lines that tell what was written,
// a row for each row of writing_forms.hpp, and the remarks of a plan as
// sentences. Pure, so that the command line and the page say the same.
#pragma once

#include "writing_plan.hpp"

#include <string>
#include <vector>

struct WritingWords {
    FileForm form;
    // A line for each file written, with `mark` at the end of each.
    std::string (*written)(const WritingPlan& plan, const std::string& source_name, const std::string& mark);
};

// The words of a writing form's row; none for a form that writes nothing.
const WritingWords* writing_words(FileForm form);

// "Wrote DESTINATION: the exact copy of SOURCE, N program changes mapped, no
// other byte changed."
std::string exact_copy_written(const WritingPlan& plan, const std::string& source_name, const std::string& mark = "");

// "Wrote music-1.mid: song 1 of music.xmi, 5.833 s, 7 notes; on a General
// MIDI device: bend range 12 on 2 channels, 3 pans mirrored." for each file
// planned.
std::string smf_files_written(const WritingPlan& plan, const std::string& source_name, const std::string& mark = "");

// "Wrote music-1.flac: song 1 of music.xmi, 93.212 s of sound (85.000 s of
// music, then 8 s of fade), 44100 Hz, 7 notes, SoundFont TimGM6mb.sf2 at gain
// 0.200, lowered by 2.1 dB so as not to clip; on a General MIDI device: ..."
// for each file written; their sound must be known.
std::string audio_files_written(const WritingPlan& plan, const std::string& source_name, const std::string& mark = "");

// Each remark of the plan in a sentence.
std::vector<std::string> remark_words(const WritingPlan& plan);
