// SPDX-License-Identifier: GPL-2.0-or-later
// The plans of the writing forms: what is to be written of a source, or why
// it is not, as values; the report words them (writing_words.hpp). Pure,
// so that the command line and the page plan alike.
#pragma once

#include "byte_stream.hpp"
#include "check.hpp"
#include "device_report.hpp"
#include "failure.hpp"
#include "loops.hpp"
#include "patch_map.hpp"
#include "render_counts.hpp"
#include "writing_forms.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct WritingOptions {
    CheckOptions check;
    bool any_device = false; // write a file for General MIDI, GS or XG all the same
    LoopPlay loops;          // how --write-smf writes loops
};

// The passes an endless loop plays in sound when --loops does not say:
// the two --write-smf tells of it.
inline constexpr std::size_t default_sound_passes = 2;

// Whether a source is to be written for the device its own messages name:
// a file for General MIDI, GS or XG is refused unless any_device, one that
// only likely is gets a warning.
struct DeviceVerdict {
    bool warning = false; // device_warning is to be said, written or not
    Failure refusal;
};

DeviceVerdict judge_device(const WritingOptions& options, const DeviceReport& devices,
                           const std::string& source_name, const std::string& destination);

// A loop of a written song, at its times in the source.
struct WrittenLoop {
    double start = 0; // seconds
    double end = 0;
    std::size_t passes = 0;   // its own, --loops', or an endless loop's 2
    bool endless = false;
    bool written_out = false; // its passes one after another, no loop left
};

// How an audio file's song is to sound, as the MT-32 set it up at the
// song's start: its master volume (0 to 100) and reverb (mode, time and
// level, 0 to 7 each; power-on room, 5, 3); and where an endless loop's
// passes end and the fade begins, in the rendering's ticks.
struct SoundPlan {
    std::uint8_t master_volume = 100;
    std::uint8_t reverb_mode = 0;
    std::uint8_t reverb_time = 5;
    std::uint8_t reverb_level = 3;
    bool endless = false;
    std::optional<std::int64_t> fade_from_tick;
};

// What the audio engine made of a song.
enum class SoundEnding : std::uint8_t { DIED_AWAY, TAIL_CUT, FADED };

// Why the engine made no sound of a song.
enum class SoundFailure : std::uint8_t { SOUND_FONT, MIDI, SYNTH, TEMPORARY, ENCODER, WRITE };

struct SoundMade {
    double seconds = 0;       // of sound written
    int sample_rate = 0;
    double gain = 0;          // the synthesizer's
    double lowered_by_db = 0; // so as not to clip; 0 when it was not
    SoundEnding ending = SoundEnding::DIED_AWAY;
    double fade_seconds = 0;  // of a fade
    std::string sound_font;   // as named
};

// A file a writing form wrote.
struct WrittenFile {
    std::string file;
    std::size_t song = 0; // from 1
    double seconds = 0;   // the song's length
    std::size_t notes = 0;
    RenderCounts rendering;           // what the rendering for General MIDI did
    bool as_it_is = false;            // written unmapped, for the device it names
    Device device = Device::UNKNOWN; // what the music was written for
    std::vector<WrittenLoop> loops;
    std::optional<SoundMade> sound; // of an audio file, once written
};

// What the written files leave out or why they are as they are.
enum class RemarkKind : std::uint8_t {
    TIMBRES_LEFT_OUT,       // the TIMB chunks
    TRACKS_PAST_COUNT,      // `count` track chunks past the `number` the header declares
    TRACKS_SHORT_OF_COUNT,  // the header declares `number` tracks, the file holds `count`
    DRUM_PROGRAMS_LEFT_OUT, // `count` program changes on channel 10
    LOOP,                   // a loop's mark not followed as it came
};

struct WritingRemark {
    RemarkKind kind;
    std::size_t number = 0;
    std::size_t count = 0;
    LoopRemark loop{}; // of LOOP
    double seconds = 0; // where the loop's mark is, in the source
};

// A file to be written: its bytes, or what writes them (false when a write
// failed). A writer refers to the source's bytes and the map, which must
// outlive it.
struct PlannedFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::function<bool(ByteSink&)> write;
    FileKind format = FileKind::NONE; // what is written: its bytes, or (AUDIO) the sound of the Standard MIDI bytes
    SoundPlan sound;                  // of AUDIO
};

// A source to be written, and where.
struct WritingSource {
    std::span<const std::uint8_t> bytes;
    const std::string& name;
    const std::string& destination;
    std::size_t song = 0; // from 1; 0 for every song
    const PatchTable& table;
    std::string_view separators = "/"; // what may stand between folders in the destination
};

struct WritingPlan {
    bool standard = false;    // a Standard MIDI source
    std::shared_ptr<const DeviceReport> devices; // the source's, refused or not
    bool device_warning = false;
    Failure refusal;          // why nothing is written
    std::size_t programs = 0; // the program changes an exact copy maps
    std::vector<WrittenFile> written; // in order; the song of each, from 1
    std::vector<WritingRemark> remarks;
    std::vector<PlannedFile> files; // as `written`
};

// Plans the writing of `source` as `row` writes it.
WritingPlan plan_writing(const WritingForm& row, const WritingOptions& options, const WritingSource& source);

// The planners of the rows. The exact copy: every real program number
// mapped, no other byte changed, refused when its structure does not read
// to the end or it is not to be written for the device it names.
void plan_exact_copy_files(const WritingForm& row, const WritingOptions& options, const WritingSource& source,
                           WritingPlan& plan);

// The Standard MIDI files: the songs of an XMI file, or song `source.song`
// alone, or the Standard MIDI file, each rendered for a General MIDI device
// (or as it is, for music that is for one already).
void plan_smf_files(const WritingForm& row, const WritingOptions& options, const WritingSource& source,
                    WritingPlan& plan);

// The sound of the same songs: their Standard MIDI files as --write-smf
// writes them with every loop's passes written out (--loops, or
// default_sound_passes), and one pass more of an endless loop, for the fade
// over it to begin where those end; each song's set-up for the synthesizer.
void plan_audio_files(const WritingForm& row, const WritingOptions& options, const WritingSource& source,
                      WritingPlan& plan);

// A song's master volume and reverb at its start: the set-up file's, then
// the song's own MT-32 messages up to its first note.
SoundPlan song_sound(const DeviceReport& devices, std::int32_t song);
