// SPDX-License-Identifier: GPL-2.0-or-later
// The check's result as a text report for a person or as one JSON document
// for a script.
#pragma once

#include "check.hpp"
#include "writing_plan.hpp"

#include <cstddef>
#include <string>
#include <vector>

struct ReportNames {
    std::string source;
    std::string copy; // empty unless a copy is verified
    std::string map;
    std::vector<std::string> map_warnings{}; // map_warning's words for each suspect line
};

// What a suspect line of the map does to KALVEN's copy, in a sentence.
std::string map_warning(const MapLineProblem& problem, const std::string& map_name);

// Which map a run uses when the current folder has none.
std::string installed_map_note(const std::string& map_name);

// How many lines of detail the text report shows unless asked for all.
inline constexpr std::size_t report_lines_shown = 20;

// The report's first line: the verdict in a sentence, naming the file.
std::string verdict_line(const CheckResult& result, const ReportNames& names);

// Adds `lines` to `text`, each indented, cut at report_lines_shown unless
// `every_line`, with a line telling how many more there are.
void add_cut_lines(std::string& text, const std::vector<std::string>& lines, bool every_line);

std::string text_report(const CheckResult& result, const ReportNames& names, bool every_line);

// The text report's line for one change, one byte taken for a program
// number, one program change the pass misses.
std::string change_line(const CheckResult& result, const ByteChange& change);
std::string taken_line(const CheckResult& result, const TakenByte& taken);
std::string missed_line(const CheckResult& result, const MissedProgram& missed);

// The line that follows the verdict of such a file: that the conversion
// changes instruments that were already right; "" for any other file.
std::string device_warning(const DeviceReport& devices, const std::string& name);

// "written for: General MIDI (GM System On at byte 22 (track 1, tick 0))"
std::string written_for_line(const CheckResult& result);

// A document over several lines for a person to read, or on one line, as
// JSON Lines holds one document a line.
enum class JsonLayout { PRETTY, ONE_LINE };

std::string json_report(const CheckResult& result, const ReportNames& names,
                        JsonLayout layout = JsonLayout::PRETTY);

// The document of a file that could not be checked at all: its name (and
// the copy's, when one was to be verified) and why.
std::string json_error(const std::string& source, const std::string& copy, const std::string& error,
                       JsonLayout layout = JsonLayout::PRETTY);

// The document of a file of a collection that is not checked or written as
// asked: its name and, under `key` ("error", "refused", "kept"), why.
std::string json_note(const std::string& source, const std::string& key, const std::string& text,
                      JsonLayout layout = JsonLayout::ONE_LINE);

// "; a loop from 1.000 to 3.000 s, 3 passes", "; 2 loops: ...", or nothing.
std::string loops_clause(const WrittenFile& file);

// "; on a General MIDI device: bend range 12 on 3 channels, 41 pans
// mirrored", "; written as it is, for General MIDI", or nothing.
std::string rendering_clause(const WrittenFile& file);

// An audio file's sound: "93.212 s of sound (85.000 s of music, then 8 s of
// fade), 44100 Hz, 7 notes, SoundFont TimGM6mb.sf2 at gain 0.200, lowered by
// 2.1 dB so as not to clip".
std::string sound_clause(const WrittenFile& file, const SoundMade& sound);

// "using the SoundFont /usr/share/sounds/sf2/default-GM.sf2 (none named by
// --soundfont)", on standard error.
std::string default_sound_font_note(const std::string& path);

// Why an audio file could not be made, without its full stop.
std::string sound_failure_words(SoundFailure failure);

// The last part of a path, whichever separator stands before it.
std::string base_name(const std::string& path);

// The document of --write-smf: what was written, and the report's
// sentences on what the files leave out or why they are as they are.
std::string json_written(const std::string& source, const std::string& map, const std::string& format,
                         const std::vector<WrittenFile>& written, const std::vector<std::string>& remarks,
                         JsonLayout layout = JsonLayout::PRETTY);
