// SPDX-License-Identifier: GPL-2.0-or-later
// Every failure and refusal of kalven-check, as a value: what went wrong and
// the few names and numbers its words need. The words and the exit status
// are failure_words.hpp's, from one table.
#pragma once

#include "device_messages.hpp"
#include "midi_problem.hpp"

#include <cstdint>
#include <string>

// The exit statuses; the first four follow the verdict.
enum class CheckStatus : int {
    EXACT = 0,
    DATA_OR_TIMING = 1,
    STRUCTURE = 2,
    UNREADABLE = 3,
    USAGE_OR_MAP = 4,
    FILE_FAILED = 5,
    // 128 and the signal, as a shell reports a run that the signal ended.
    HANGUP = 129,
    INTERRUPTED = 130,
    TERMINATED = 143,
};

enum class FailureKind : std::uint8_t {
    NONE,
    // The command line.
    OPTION_NEEDS_VALUE,
    OPTION_TAKES_NO_VALUE,
    WRITING_FORMS_TOGETHER,
    FORMS_TOGETHER,
    BAD_SONG,
    BAD_LOOPS,
    BAD_SETUP_SONG,
    BAD_DEVICE_ID,
    BAD_JOBS,
    BAD_MAX_SIZE,
    UNKNOWN_OPTION,
    UNKNOWN_OPTION_NEAR,
    NO_SOURCE,
    TOO_MANY_NAMES,
    FORCE_WITHOUT_WRITING,
    SONG_WITHOUT_SMF,
    LOOPS_WITHOUT_SMF,
    SETUP_SONG_WITHOUT_SETUP,
    BAD_RATE,
    BAD_FADE,
    BAD_AUDIO_FORMAT,
    SOUNDFONT_WITHOUT_AUDIO,
    RATE_WITHOUT_AUDIO,
    FADE_WITHOUT_AUDIO,
    AUDIO_FORMAT_WITHOUT_AUDIO,
    AUDIO_FORMAT_WITH_ONE_FILE,
    AUDIO_KIND_UNKNOWN,
    OPUS_RATE,
    MP3_RATE,
    AUDIO_NOT_ON_WINDOWS,
    AUDIO_NOT_BUILT,
    // The SoundFont.
    NO_SOUND_FONT,
    SOUND_FONT_MISSING,
    NOT_A_SOUND_FONT,
    SONG_NOT_IN_SMF,
    SONG_NOT_IN_XMI,
    SONG_WITH_COLLECTION,
    COPIES_NOT_A_FOLDER,
    SWAPPED_NAMES,
    OUT_FOLDER_LIKE_A_FILE,
    // The map.
    MAP_CANNOT_OPEN,
    MAP_TOO_SHORT,
    MAP_NOT_FOUND,
    MAP_NOT_HERE,
    // The timbre map and the set-up file.
    TIMBRES_CANNOT_OPEN,
    BAD_TIMBRES_LINE,
    SETUP_CANNOT_OPEN,
    BAD_SETUP,
    OPTION_FILE_NOT_A_FILE,
    // Reading a file.
    CANNOT_READ,
    TOO_LARGE,
    NO_MEMORY,
    FOLDER_UNREADABLE,
    NO_COPY,
    // The writing forms' refusals.
    EXACT_NOT_MUSIC,
    EXACT_UNREADABLE,
    SMF_NOT_MUSIC,
    SMF_UNREADABLE,
    DEVICE_REFUSED,
    NO_SONG,
    CLASH_COPY,
    CLASH_SMF,
    SMF_OVER_XMI,
    XMI_OVER_SMF,
    SMF_NAMED_XMI,
    AUDIO_NOT_MUSIC,
    AUDIO_UNREADABLE,
    CLASH_AUDIO,
    AUDIO_OVER_MUSIC,
    MUSIC_OVER_AUDIO,
    AUDIO_NAMED_MUSIC,
    // Putting the written files in place.
    SAME_AS_SOURCE,
    SOURCE_OF_RUN,
    DESTINATION_NOT_A_FILE,
    LINK_IN_OUT,
    NAME_TOO_LONG,
    EXISTS,
    CANNOT_CREATE,
    WRITE_FAILED,
    APPEARED,
    CANNOT_PLACE,
    AUDIO_FAILED,
    // A collection's folder of copies, and its run.
    OUT_FOLDER_UNKNOWN,
    OUT_IS_OR_IN_SOURCES,
    SOURCES_IN_OUT,
    CANNOT_MAKE_FOLDER,
    STOPPED,
    NOT_DURABLE,
    // A signal: the status is the signal's, not the table's.
    INTERRUPTED_WRITING,
    INTERRUPTED,
};

struct Failure {
    FailureKind kind = FailureKind::NONE;
    std::string name{};        // the file, folder or option it is about
    std::string other{};       // a second file or folder
    std::string destination{}; // where a copy was to go
    std::string why{};         // the system's words, or what stopped the reading
    MidiProblem problem = MidiProblem::NONE; // what stopped the reading of music, said for {why}
    std::uint64_t number = 0;  // a size, a song, a byte's offset
    std::uint64_t count = 0;   // said with its noun: "3 songs"
    Device device = Device::UNKNOWN; // what a refused source was written for

    explicit operator bool() const { return kind != FailureKind::NONE; }
};
