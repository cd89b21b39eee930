// SPDX-License-Identifier: GPL-2.0-or-later
// The one table of kalven-check's writing forms: for each, its option, how
// it names its files, the sources it takes, what it will not write over or
// under which names, how a source it cannot write is refused, and its
// planner. The words of each are the report's (writing_words.hpp), keyed by
// the same form.
#pragma once

#include "failure.hpp"
#include "structure.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class FileForm : std::uint8_t { CHECK, VERIFY, WRITE_EXACT, WRITE_SMF, WRITE_AUDIO };

// What a written file holds, or a file on the disk: music of either kind,
// or sound (audio of any kind the audio form writes or a player reads).
enum class FileKind : std::uint8_t { NONE, SMF, XMI, AUDIO };

constexpr FileKind file_kind(MusicFormat format)
{
    return format == MusicFormat::SMF ? FileKind::SMF : format == MusicFormat::XMI ? FileKind::XMI : FileKind::NONE;
}

// AUDIO for the first bytes of a RIFF WAVE, FLAC, Ogg, MP3 (an ID3 tag or an
// MPEG frame's sync) file; else the music they begin, if any.
FileKind file_kind_of(std::span<const std::uint8_t> head);

// A file of kind `written` never replaces one that holds `held`, --force or
// not. Whichever form writes the file, every row's refusals hold, so that a
// row guards its own files from the others' too.
struct KindRefusal {
    FileKind written;
    FileKind held;
    FailureKind refusal;
};

// A file of kind `written` is never given a name ending in `extension`
// (lower case).
struct NameRefusal {
    FileKind written;
    std::string_view extension;
    FailureKind refusal;
};

struct WritingForm;
struct WritingOptions;
struct WritingSource;
struct WritingPlan;

// What is to be written of a source, or why it is not; writing_plan.hpp.
using WritingPlanner = void (*)(const WritingForm& row, const WritingOptions& options, const WritingSource& source,
                                WritingPlan& plan);

struct WritingForm {
    FileForm form;
    std::string_view option; // "--write-smf", which takes DESTINATION SOURCE
    std::string_view key;    // what the page calls it: "smf" answers "smf_refusal"
    // The files' names: the destination as given; with numbered_songs each
    // song of an XMI file as NAME-K.ext, unless one song is asked for
    // (--song and --loops go with these forms). Over a folder each source's
    // file goes to its own path, its extension folder_extension's, or its
    // own where that is "".
    bool numbered_songs;
    std::string_view folder_extension;
    bool renders; // its files are renderings for General MIDI, counted so in a collection's table
    std::uint8_t takes; // music_format_bit of the sources it writes
    // A source it does not take, one whose structure does not read to the
    // end, and two sources whose files would take one name.
    FailureKind not_music;
    FailureKind unreadable;
    FailureKind clash;
    std::span<const KindRefusal> kind_refusals;
    std::span<const NameRefusal> name_refusals;
    WritingPlanner plan;
    // Its files' lines are known only once they are written (the audio's
    // length and gain come from its rendering).
    bool worded_after;
};

constexpr std::uint8_t music_format_bit(MusicFormat format)
{
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(format));
}

inline bool takes_source(const WritingForm& row, MusicFormat format)
{
    return (row.takes & music_format_bit(format)) != 0;
}

// Every writing form, in the order --help gives them.
std::span<const WritingForm> writing_forms();

// The row of a writing form; none for the check and the verify form.
const WritingForm* writing_form(FileForm form);

// The row whose option this is; none for any other name.
const WritingForm* writing_form_named(std::string_view option);

// Where the extension of `name` begins (its last dot), or its length when it
// has none; a dot that begins the last part ("out/.mid") starts none.
std::size_t extension_at(const std::string& name, std::string_view separators = "/");

// "music.mid" for song 2 is "music-2.mid"; a name without an extension gets
// the number at its end. `separators` are what may stand between folders.
std::string song_file_name(const std::string& destination, std::size_t song, std::string_view separators = "/");

// Where a source at `relative` in a folder has its file under the folder
// of copies, '/' between folders: "a.xmi" gives "a.mid" for --write-smf.
// `extension`, when given, stands for the row's.
std::string folder_file_name(const WritingForm& row, const std::string& relative, std::string_view extension = {});

// The name the files of a source at `relative` in a folder are known by,
// their songs' numbers left out: two sources whose stems meet, or one whose
// stem is another's with "-N" behind it, would write one name.
std::string folder_file_stem(const WritingForm& row, const std::string& relative, std::string_view extension = {});
