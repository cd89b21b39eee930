// SPDX-License-Identifier: GPL-2.0-or-later
// The plans of the two writing forms: what is to be written of a source, or
// why it is not, and the lines that tell what was written. Pure, so that the
// command line and the page say the same.
#pragma once

#include "check.hpp"
#include "copies.hpp"
#include "check_report.hpp"
#include "failure.hpp"
#include "patch_map.hpp"
#include "smf_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct WritingOptions {
    CheckOptions check;
    bool any_device = false; // write a file for General MIDI, GS or XG all the same
    LoopPlay loops;          // how --write-smf writes loops
};

// Whether a source is to be written for the device its own messages name:
// a file for General MIDI, GS or XG is refused unless any_device, one that
// only likely is gets a warning.
struct DeviceVerdict {
    bool warning = false; // device_warning is to be said, written or not
    Failure refusal;
};

DeviceVerdict judge_device(const WritingOptions& options, const DeviceReport& devices,
                           const std::string& source_name, const std::string& destination);

enum class WrittenAs : std::uint8_t { EXACT_COPY, STANDARD_MIDI };

// The exact copy's plan of a source, or why it is not to be written: its
// structure does not read to the end, or it is not to be written for the
// device it names.
struct WritingPlan {
    ExactPlan plan;
    bool device_warning = false;
    Failure refusal;
};

WritingPlan plan_for_writing(const WritingOptions& options, std::span<const std::uint8_t> source,
                             const std::string& source_name, const std::string& destination, WrittenAs as);

// "Wrote DESTINATION: the exact copy of SOURCE, N program changes mapped, no
// other byte changed."
std::string exact_copy_written(const std::string& destination, const std::string& source_name, const ExactPlan& plan);

// Where the extension of `name` begins (its last dot), or its length when it
// has none; a dot that begins the last part ("out/.mid") starts none.
std::size_t extension_at(const std::string& name, std::string_view separators = "/");

// The file an exact copy of a Standard MIDI file makes, its length and notes.
WrittenFile exact_copy_file(const std::string& destination, const ExactPlan& plan);

// "music.mid" for song 2 is "music-2.mid"; a name without an extension gets
// the number at its end. `separators` are what may stand between folders.
std::string song_file_name(const std::string& destination, std::size_t song, std::string_view separators = "/");

// The files --write-smf makes of one source.
struct SmfPlan {
    bool standard = false; // a Standard MIDI source
    bool as_it_is = false; // music for General MIDI, GS or XG, written unmapped
    ExactPlan plan;
    SmfConversion conversion;
    std::vector<WrittenFile> written; // in order; the song of each, from 1
    std::vector<std::string> remarks;
    bool device_warning = false;
    Failure refusal; // why nothing is written
};

// Plans the files of `source` named from `destination`: the songs of an XMI
// file, or song `song` alone (from 1; 0 for all), or the Standard MIDI file,
// each rendered for a General MIDI device (or as it is, for music that is
// for one already).
void plan_smf(const WritingOptions& options, std::span<const std::uint8_t> source, const std::string& source_name,
              const std::string& destination, std::size_t song, const PatchTable& table, SmfPlan& smf,
              std::string_view separators = "/");

// "Wrote music-1.mid: song 1 of music.xmi, 5.833 s, 7 notes; on a General
// MIDI device: bend range 12 on 2 channels, 3 pans mirrored." for each file
// planned, with `mark` at the end of each line.
std::string smf_files_written(const SmfPlan& smf, const std::string& source_name, const std::string& mark = "");
