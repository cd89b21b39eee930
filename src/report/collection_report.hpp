// SPDX-License-Identifier: GPL-2.0-or-later
// What a run over a whole collection adds to the reports of its files: the
// mark a file's line gets for the device it names, and the table of the
// collection at the end, as text or as the last line of JSON Lines.
#pragma once

#include "check.hpp"
#include "check_report.hpp"
#include "device_words.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

enum class CollectionForm : std::uint8_t {
    CHECK,  // what the conversion does to each file
    VERIFY, // each copy of a converted collection against its source
    WRITE,  // each file's copy written into a folder
};

struct CollectionTally {
    // Every file found: those checked (by verdict), skipped and failed.
    std::size_t files = 0;
    std::size_t exact = 0;
    std::size_t data = 0;
    std::size_t timing = 0;
    std::size_t structure = 0;
    std::size_t unreadable = 0;
    std::size_t skipped = 0; // not music, or not a file to open
    std::size_t failed = 0;  // could not be read, or written
    // The writing forms.
    std::size_t files_written = 0; // files made, several for an XMI of several songs
    std::size_t written_sources = 0;
    std::size_t kept = 0;    // their copy exists, and replacing was not asked for
    std::size_t refused = 0; // not to be written: structure, device or a clash of names
    // --write-smf: the sources rendered as MT-32 music, those of them with
    // notes left out (the MT-32 never played them), and the notes.
    std::size_t rendered = 0;
    std::size_t with_notes_left_out = 0;
    std::size_t notes_left_out = 0;
    // --write-audio: the seconds of sound written.
    bool sound = false;
    double sound_seconds = 0;
    // Why files were refused or kept, each reason once, in the order first met.
    std::vector<std::pair<std::string, std::size_t>> reasons;
    std::array<std::size_t, device_count> written_for{}; // by Device
    double largest_shift_seconds = 0;
    std::string largest_shift_source;
    // The verify form.
    std::vector<std::string> missing_copies;
    std::vector<std::string> copies_without_source;
};

// Counts a checked file by its verdict, what it was written for and its
// largest timing shift.
void count_checked(CollectionTally& tally, const CheckResult& result, const std::string& source);

// Adds the counts of `from` to `into`; the largest shift of `into` stays
// where `from` only equals it, so that adding files in their order keeps
// the first.
void add_tally(CollectionTally& into, const CollectionTally& from);

// Counts what a file that is written was written for.
void count_written_for(CollectionTally& tally, const DeviceReport& devices);

// Counts a source --write-smf renders, and the notes left out of its files.
void count_rendered(CollectionTally& tally, const std::vector<WrittenFile>& written);

// What the music was written for, behind a file's line in a collection:
// " [written for the MT-32]", " [written for GS, not the MT-32]",
// " [likely written for General MIDI, not the MT-32]",
// " [written for an unknown device]".
std::string device_mark(const DeviceReport& devices);

// The table that closes the run; lists are cut as the reports cut theirs
// unless `every_line`.
std::string tally_text(const CollectionTally& tally, CollectionForm form, bool every_line);

// What a folder of sources with no music in it is told.
std::string no_music_words(const std::string& folder);

// {"summary": {...}} on one line.
std::string tally_json(const CollectionTally& tally, CollectionForm form);
