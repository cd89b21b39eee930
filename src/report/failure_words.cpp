// SPDX-License-Identifier: GPL-2.0-or-later
#include "failure_words.hpp"

#include "check_report.hpp"
#include "device_words.hpp"
#include "words.hpp"

#include <array>
#include <cstddef>

namespace {

using enum FailureKind;
// Short names for two statuses keep the table's rows narrow. This one goes with faults in the
// command line and also with a map, timbre map, set-up file or SoundFont that cannot be used. It
// is a matter of what the run was given, not of one source.
constexpr CheckStatus usage = CheckStatus::USAGE_OR_MAP;
// The status alone does not tell how a file is counted. Rows with this one are tallied as failed,
// refused, kept or missing, so a new row needs both columns chosen.
constexpr CheckStatus file = CheckStatus::FILE_FAILED;

// A row's place is its key: failure_entry indexes the table by the enum's value, so a new kind
// goes in at the same place here as in the enum. After the tally come the full message, the brief
// line, the reason, and the singular and plural words for {count}. Texts are given by position, so
// a row that needs the last two but has no brief or reason writes two empty strings first, as
// STOPPED does. A word in braces is a key that value_of replaces; a new key needs a branch there.
constexpr FailureEntry table[] = {
    {NONE, CheckStatus::EXACT, false, Tallied::FAILED, ""},
    {OPTION_NEEDS_VALUE, usage, true, Tallied::FAILED, "option {name} needs a value"},
    {OPTION_TAKES_NO_VALUE, usage, true, Tallied::FAILED, "option {name} takes no value"},
    {WRITING_FORMS_TOGETHER, usage, true, Tallied::FAILED, "--write-exact and --write-smf cannot go together"},
    {FORMS_TOGETHER, usage, true, Tallied::FAILED, "{name} and {other} cannot go together"},
    {BAD_SONG, usage, true, Tallied::FAILED, "--song takes the number of a song, from 1, not {name}"},
    {BAD_LOOPS, usage, true, Tallied::FAILED, "--loops takes a number of passes, from 1 to 100, not {name}"},
    {BAD_SETUP_SONG, usage, true, Tallied::FAILED, "--setup-song takes the number of a song, from 1, not {name}"},
    {BAD_DEVICE_ID, usage, true, Tallied::FAILED,
     "--device-id takes an MT-32's unit number, 16 to 31 or 0x10 to 0x1F, not {name}"},
    {BAD_JOBS, usage, true, Tallied::FAILED, "--jobs takes a number of threads, from 1 to 1024, not {name}"},
    {BAD_MAX_SIZE, usage, true, Tallied::FAILED,
     "--max-size takes a number of bytes, with K, M or G after it for KiB, MiB or GiB, not {name}"},
    {UNKNOWN_OPTION, usage, true, Tallied::FAILED, "unknown option {name}"},
    {UNKNOWN_OPTION_NEAR, usage, true, Tallied::FAILED, "unknown option {name}; did you mean {other}?"},
    {NO_SOURCE, usage, true, Tallied::FAILED, "no source named"},
    {TOO_MANY_NAMES, usage, true, Tallied::FAILED, "too many names"},
    {FORCE_WITHOUT_WRITING, usage, true, Tallied::FAILED, "--force goes with --write-exact or --write-smf"},
    {SONG_WITHOUT_SMF, usage, true, Tallied::FAILED, "--song goes with --write-smf"},
    {LOOPS_WITHOUT_SMF, usage, true, Tallied::FAILED, "--loops goes with --write-smf"},
    {SETUP_SONG_WITHOUT_SETUP, usage, true, Tallied::FAILED, "--setup-song goes with --setup"},
    {BAD_RATE, usage, true, Tallied::FAILED, "--rate takes a sample rate in Hz, from 8000 to 96000, not {name}"},
    {BAD_FADE, usage, true, Tallied::FAILED, "--fade takes a number of seconds, from 0 to 60, not {name}"},
    {BAD_AUDIO_FORMAT, usage, true, Tallied::FAILED, "--audio-format takes wav, flac, ogg, opus or mp3, not {name}"},
    {SOUNDFONT_WITHOUT_AUDIO, usage, true, Tallied::FAILED, "--soundfont goes with --write-audio"},
    {RATE_WITHOUT_AUDIO, usage, true, Tallied::FAILED, "--rate goes with --write-audio"},
    {FADE_WITHOUT_AUDIO, usage, true, Tallied::FAILED, "--fade goes with --write-audio"},
    {AUDIO_FORMAT_WITHOUT_AUDIO, usage, true, Tallied::FAILED, "--audio-format goes with --write-audio"},
    {AUDIO_FORMAT_WITH_ONE_FILE, usage, true, Tallied::FAILED,
     "--audio-format goes with a folder of sources; one file's kind of sound is its destination's ending"},
    {AUDIO_KIND_UNKNOWN, usage, true, Tallied::FAILED,
     "not writing {name}: --write-audio writes the kind of sound its ending names, .wav, .flac, .ogg, .opus or "
     ".mp3, and it has none of them"},
    {OPUS_RATE, usage, true, Tallied::FAILED,
     "{name} cannot be written at {number} Hz: Opus takes 8000, 12000, 16000, 24000 or 48000 Hz"},
    {MP3_RATE, usage, true, Tallied::FAILED,
     "{name} cannot be written at {number} Hz: MP3 takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 "
     "or 48000 Hz"},
    {AUDIO_NOT_ON_WINDOWS, usage, false, Tallied::FAILED,
     "--write-audio is not in kalven-check for Windows (there is no FluidSynth for it); the page, "
     "page\\index.html, plays the rendering for General MIDI in a browser"},
    {AUDIO_NOT_BUILT, usage, false, Tallied::FAILED,
     "--write-audio is not in this kalven-check: it was built without FluidSynth and libsndfile"},
    {NO_SOUND_FONT, usage, false, Tallied::FAILED,
     "no SoundFont to play the music with: none of {other} exists; --soundfont FILE names one (.sf2 or .sf3), "
     "or install one with the package fluid-soundfont-gm or timgm6mb-soundfont"},
    {SOUND_FONT_MISSING, usage, false, Tallied::FAILED, "cannot open the SoundFont {name}: it does not exist"},
    {NOT_A_SOUND_FONT, usage, false, Tallied::FAILED,
     "{name} is not a SoundFont: --soundfont takes an .sf2 or .sf3 file (the packages fluid-soundfont-gm and "
     "timgm6mb-soundfont install one)"},
    {SONG_NOT_IN_SMF, usage, true, Tallied::FAILED,
     "{name} is a Standard MIDI file, one song; --song {number} names none"},
    {SONG_NOT_IN_XMI, usage, true, Tallied::FAILED, "{name} has {count}; --song {number} names none", "", "",
     "song", "songs"},
    {SONG_WITH_COLLECTION, usage, false, Tallied::FAILED, "--song goes with one source"},
    {COPIES_NOT_A_FOLDER, usage, false, Tallied::FAILED,
     "{name} is a folder, so the copies must be one too; {other} is not"},
    {SWAPPED_NAMES, usage, true, Tallied::FAILED,
     "{other} does not exist, and {destination} is music: the writing forms take the destination first: "
     "{name} DESTINATION SOURCE"},
    {OUT_FOLDER_LIKE_A_FILE, usage, true, Tallied::FAILED,
     "not writing into {destination}: it is named like a music file, and the writing forms take the folder of "
     "copies first: {name} OUTDIR FOLDER (a folder of that name is written into once it exists)"},
    {MAP_CANNOT_OPEN, usage, false, Tallied::FAILED, "cannot open the map {name}"},
    {MAP_TOO_SHORT, usage, false, Tallied::FAILED, "the map {name} is shorter than 128 lines"},
    {MAP_NOT_FOUND, usage, false, Tallied::FAILED,
     "cannot open the map {name}: there is none in the current folder, nor at {other}; --map FILE names the map "
     "to use"},
    {MAP_NOT_HERE, usage, false, Tallied::FAILED,
     "cannot open the map {name}: there is none in the current folder, and the program's own folder, where the "
     "installed one is, cannot be told; --map FILE names the map to use"},
    {TIMBRES_CANNOT_OPEN, usage, false, Tallied::FAILED, "cannot open the timbre map {name}: {why}"},
    {BAD_TIMBRES_LINE, usage, false, Tallied::FAILED,
     "the timbre map {name}, line {number}: {why}; a line is NAME = PROGRAM, PROGRAM from 1 to 128"},
    {SETUP_CANNOT_OPEN, usage, false, Tallied::FAILED, "cannot open the set-up file {name}: {why}"},
    {BAD_SETUP, usage, false, Tallied::FAILED, "the set-up file {name}, byte {number}: {why}"},
    {OPTION_FILE_NOT_A_FILE, usage, false, Tallied::FAILED,
     "not reading {name}, given to {other}: it is a FIFO, a device or a socket, not a file"},
    {CANNOT_READ, file, false, Tallied::FAILED, "cannot read {name}: {why}"},
    {TOO_LARGE, file, false, Tallied::FAILED,
     "{name}: too large to check: more than {number} bytes (--max-size sets the bound)"},
    {NO_MEMORY, file, false, Tallied::FAILED, "{name}: not enough memory to check it"},
    {FOLDER_UNREADABLE, file, false, Tallied::FAILED, "cannot read the folder {name}: {why}"},
    {NO_COPY, file, false, Tallied::MISSING, "no copy of {name} in {other}"},
    {EXACT_NOT_MUSIC, file, false, Tallied::REFUSED,
     "not writing an exact copy of {name}: its structure cannot be read to the end (it is neither a Standard "
     "MIDI nor an XMI file)",
     "refused: neither a Standard MIDI nor an XMI file",
     "not writing an exact copy: it is neither a Standard MIDI nor an XMI file"},
    {EXACT_UNREADABLE, file, false, Tallied::REFUSED,
     "not writing an exact copy of {name}: its structure cannot be read to the end ({why} at byte {number})",
     "refused: its structure cannot be read to the end",
     "not writing an exact copy: its structure cannot be read to the end (--all tells where)"},
    {SMF_NOT_MUSIC, file, false, Tallied::REFUSED,
     "not writing a Standard MIDI file of {name}: its structure cannot be read to the end (it is neither a "
     "Standard MIDI nor an XMI file)",
     "refused: neither a Standard MIDI nor an XMI file",
     "not writing a Standard MIDI file: it is neither a Standard MIDI nor an XMI file"},
    {SMF_UNREADABLE, file, false, Tallied::REFUSED,
     "not writing a Standard MIDI file of {name}: its structure cannot be read to the end ({why} at byte "
     "{number})",
     "refused: its structure cannot be read to the end",
     "not writing a Standard MIDI file: its structure cannot be read to the end (--all tells where)"},
    {DEVICE_REFUSED, file, false, Tallied::REFUSED,
     "not writing {destination}: {device}; --any-device writes it all the same",
     "refused: written for {device_name}, not the MT-32",
     "written for {device_long_name}, not the MT-32: the conversion changes instruments that were already "
     "right; --any-device writes it all the same"},
    {NO_SONG, file, false, Tallied::REFUSED, "not writing a Standard MIDI file of {name}: it holds no song",
     "refused: it holds no song", "not writing a Standard MIDI file: the XMI file holds no song"},
    {CLASH_COPY, file, false, Tallied::REFUSED,
     "not writing the copy of {name}: {other} would be written to the same name ({destination})",
     "refused: another source's copy takes the same name",
     "not writing the copies of two sources that would take one name (--all names the other)"},
    {CLASH_SMF, file, false, Tallied::REFUSED,
     "not writing the Standard MIDI files of {name}: {other} would be written to the same name ({destination})",
     "refused: another source's files take the same name",
     "not writing the Standard MIDI files of two sources that would take one name (--all names the other)"},
    {SMF_OVER_XMI, file, false, Tallied::REFUSED,
     "not writing {name}: it holds XMI music, which a Standard MIDI file never replaces, --force or not (the "
     "writing forms take the destination first)",
     "refused: its copy's name holds XMI music",
     "not writing a Standard MIDI file over XMI music, --force or not"},
    {XMI_OVER_SMF, file, false, Tallied::REFUSED,
     "not writing {name}: it holds a Standard MIDI file, which XMI music never replaces, --force or not (the "
     "writing forms take the destination first)",
     "refused: its copy's name holds a Standard MIDI file",
     "not writing XMI music over a Standard MIDI file, --force or not"},
    {SMF_NAMED_XMI, file, false, Tallied::REFUSED,
     "not writing {name}: a Standard MIDI file is never given a name that ends in .xmi",
     "refused: a Standard MIDI file named .xmi",
     "not writing a Standard MIDI file under a name that ends in .xmi"},
    {AUDIO_NOT_MUSIC, file, false, Tallied::REFUSED,
     "not writing the sound of {name}: its structure cannot be read to the end (it is neither a Standard MIDI "
     "nor an XMI file)",
     "refused: neither a Standard MIDI nor an XMI file",
     "not writing sound: it is neither a Standard MIDI nor an XMI file"},
    {AUDIO_UNREADABLE, file, false, Tallied::REFUSED,
     "not writing the sound of {name}: its structure cannot be read to the end ({why} at byte {number})",
     "refused: its structure cannot be read to the end",
     "not writing sound: its structure cannot be read to the end (--all tells where)"},
    {CLASH_AUDIO, file, false, Tallied::REFUSED,
     "not writing the sound of {name}: {other} would be written to the same name ({destination})",
     "refused: another source's files take the same name",
     "not writing the sound of two sources that would take one name (--all names the other)"},
    {AUDIO_OVER_MUSIC, file, false, Tallied::REFUSED,
     "not writing {name}: it holds music, which sound never replaces, --force or not (the writing forms take "
     "the destination first)",
     "refused: its file's name holds music",
     "not writing sound over music, --force or not"},
    {MUSIC_OVER_AUDIO, file, false, Tallied::REFUSED,
     "not writing {name}: it holds sound (audio), which music never replaces, --force or not",
     "refused: its copy's name holds sound",
     "not writing music over sound (audio), --force or not"},
    {AUDIO_NAMED_MUSIC, file, false, Tallied::REFUSED,
     "not writing {name}: sound is never given a name that ends in .mid, .midi, .smf or .xmi",
     "refused: sound named as music",
     "not writing sound under a music file's name"},
    {SAME_AS_SOURCE, file, false, Tallied::REFUSED, "not writing {name}: it is the source itself",
     "refused: its copy would be the source itself", "not writing a copy over its own source"},
    {SOURCE_OF_RUN, file, false, Tallied::REFUSED, "not writing {name}: it is {other}, a source of this run",
     "refused: its copy would replace a source of this run", "not writing a copy over a source of the run"},
    {DESTINATION_NOT_A_FILE, file, false, Tallied::REFUSED,
     "not writing {name}: it is a FIFO, a device or a socket, or a link to one, which a copy never replaces, "
     "--force or not",
     "refused: its copy's name is a FIFO, a device or a socket",
     "not writing over a FIFO, a device or a socket, --force or not"},
    {LINK_IN_OUT, file, false, Tallied::REFUSED,
     "not writing {destination}: {name} is a symbolic link or no folder, and the copies never go through one",
     "refused: its copy's folder is a symbolic link",
     "not writing through a symbolic link inside the folder of copies"},
    {NAME_TOO_LONG, file, false, Tallied::FAILED,
     "not writing {name}: its name is longer than its file system takes; nothing was left behind"},
    {EXISTS, file, false, Tallied::KEPT, "{name} exists already; --force replaces it",
     "kept: its copy exists already", "the copy exists already; --force replaces it"},
    {CANNOT_CREATE, file, false, Tallied::FAILED, "cannot create a file beside {name}: {why}"},
    {WRITE_FAILED, file, false, Tallied::FAILED, "writing {name} failed ({why}); nothing was left behind"},
    {APPEARED, file, false, Tallied::KEPT, "{name} appeared while the copy was written; it is left alone",
     "kept: its copy's name appeared while it was written",
     "the copy's name appeared while the copy was written, and what appeared is left alone"},
    {CANNOT_PLACE, file, false, Tallied::FAILED,
     "cannot put the copy in place as {name}: {why}; nothing was left behind"},
    {AUDIO_FAILED, file, false, Tallied::FAILED, "cannot write the sound of {name}: {why}; nothing was left behind"},
    {OUT_FOLDER_UNKNOWN, usage, false, Tallied::FAILED, "cannot tell where {name} is"},
    {OUT_IS_OR_IN_SOURCES, file, false, Tallied::FAILED,
     "not writing into {destination}: it and {name} are one folder, or it lies inside {name}"},
    {SOURCES_IN_OUT, file, false, Tallied::FAILED,
     "not writing into {destination}: it and {name} lie one inside the other, {name}"},
    {CANNOT_MAKE_FOLDER, file, false, Tallied::FAILED, "cannot make the folder {name}: {why}"},
    {STOPPED, file, false, Tallied::FAILED, "stopped: {why}; {count} written before it", "", "", "file was",
     "files were"},
    {NOT_DURABLE, file, false, Tallied::FAILED, "the files are in place, but making them durable failed: {why}"},
    {INTERRUPTED_WRITING, CheckStatus::INTERRUPTED, false, Tallied::FAILED,
     "interrupted; {count} written, nothing left behind", "", "", "file was", "files were"},
    {INTERRUPTED, CheckStatus::INTERRUPTED, false, Tallied::FAILED, "interrupted after {count} of {number}", "", "",
     "file", "files"},
};

// Proves at compile time that a kind's value is the index of its row, which failure_entry takes
// for granted. It also ties the enum to values that count up from 0 without gaps.
constexpr bool in_order()
{
    // A row left out or swapped shows at the first place that differs. If the row for value 3 were
    // missing, the row for value 4 would stand at index 3, and 4 != 3 ends the check.
    for (std::size_t i = 0; i < std::size(table); ++i)
        if (static_cast<std::size_t>(table[i].kind) != i)
            return false;
    // The loop alone would pass a table that is cut short, since the rows still there match their
    // indexes. Asking for INTERRUPTED in the last row catches a missing tail. The check reaches as
    // far as that name, so it has to be the enum's last one.
    return table[std::size(table) - 1].kind == INTERRUPTED;
}
// With this in place a lookup needs no search, and a misplaced row stops the build instead of
// giving one failure the words and status of another.
static_assert(in_order(), "the table holds every failure, in the order of the enum");

// A row tallied as REFUSED or KEPT must have both short texts. FAILED and MISSING rows may leave
// them empty, and for those brief_words and reason_words return an empty string.
constexpr bool briefs_given()
{
    // Both texts are asked for together: a row with a brief line but no reason fails as surely as
    // one with neither.
    for (const FailureEntry& entry : table)
        if ((entry.tallied == Tallied::REFUSED || entry.tallied == Tallied::KEPT) &&
            (entry.brief.empty() || entry.reason.empty()))
            return false;
    return true;
}
// Without this, a refused row that stops after its full message would still compile, because
// fields left out of a row are filled in silently, and the gap would show only as blank words at
// run time.
static_assert(briefs_given(), "every refused or kept file has its brief line and its reason for the table");

// Gives the text for {device}, which stands in the middle of DEVICE_REFUSED's message. The
// sentence comes from device_warning, so the refusal and the warning share their wording.
std::string device_words(const Failure& failure)
{
    // device_warning takes a whole report, but a Failure carries just the device. The report made
    // here has that one field set and the others as they are by default, so the warning can rest
    // on nothing found in the music itself.
    DeviceReport devices;
    devices.written_for.device = failure.device;
    std::string warning = device_warning(devices, failure.name);
    // The last character is dropped because the pattern goes on with "; --any-device writes it all
    // the same" right after the key. The test for an empty warning has to come first: pop_back on
    // an empty string is undefined behaviour.
    if (!warning.empty())
        warning.pop_back();
    return warning;
}

// Turns one key, already without its braces, into its text. The entry is needed for {count} alone,
// whose words differ from row to row; the rest comes from the failure. Keys are compared whole, so
// "device", "device_name" and "device_long_name" do not get in each other's way, whatever the
// order of the tests.
std::string value_of(std::string_view key, const Failure& failure, const FailureEntry& entry)
{
    // The three names, this one, other and destination, are escaped here as they enter a message,
    // so the patterns hold them bare and whoever fills in a Failure should not escape them
    // beforehand.
    if (key == "name")
        return escaped_name(failure.name);
    if (key == "other")
        return escaped_name(failure.other);
    if (key == "destination")
        return escaped_name(failure.destination);
    // The cause comes from one of two fields. A problem in the music's structure wins and is put
    // into words by irregularity_words; with MidiProblem::NONE the text in why is used. When both
    // are set, why is not shown. The explicit std::string is needed because a string_view does not
    // convert to one by itself.
    if (key == "why")
        return failure.problem != MidiProblem::NONE ? std::string(irregularity_words(failure.problem)) : failure.why;
    // One field serves many patterns: a song, a byte, a line, a sample rate, a size or a total, as
    // the row's wording says. OPUS_RATE with 44100 reads "cannot be written at 44100 Hz", in plain
    // digits with no separators.
    if (key == "number")
        return std::to_string(failure.number);
    // The row's words may carry the verb, since it changes with the count as the noun does:
    // STOPPED has "file was" and "files were", and its pattern goes on with "written before it". A
    // row that uses {count} must give both words; the compile-time checks do not look for them.
    if (key == "count")
        return plural(failure.count, entry.one, entry.many);
    // This is a whole sentence about the music, unlike the two keys below, which are names to set
    // inside a sentence of the row's own.
    if (key == "device")
        return device_words(failure);
    // The short form suits the brief line and the long form the reason. For Device::GS they give
    // "refused: written for GS, not the MT-32" and "written for a GS device, not the MT-32: ...".
    // Both are looked up by the enum's value without a bounds check, so failure.device must be one
    // of the enum's devices.
    if (key == "device_name")
        return std::string(device_names(failure.device).short_name);
    if (key == "device_long_name")
        return std::string(device_names(failure.device).long_name);
    // A key the table mistyped stays as it is, for its test to find.
    std::string kept(1, '{');
    // The caller has cut the braces off, so they are put back around the key: "nmae" comes out as
    // "{nmae}", just as it stood in the pattern.
    kept.append(key);
    kept.push_back('}');
    return kept;
}

// Copies a pattern and puts a value in place of each key. Values go straight to the result and are
// not scanned again, so a file whose name contains "{other}" is shown under that name and pulls in
// nothing else. An empty pattern gives an empty string.
std::string filled(std::string_view pattern, const Failure& failure, const FailureEntry& entry)
{
    std::string words;
    // The pattern is a view passed by value, so eating it from the front leaves the table's text
    // untouched. A round that does not break removes at least the two braces, so the loop ends.
    while (!pattern.empty()) {
        // In "option {name} needs a value" the brace opens at 7 and closes at 12. The key is the 4
        // characters from 8, and 13 characters are then removed, which leaves " needs a value" for
        // the next round.
        std::size_t open = pattern.find('{');
        // The search starts at the opening brace, so a stray "}" before it is plain text and close
        // is always the larger, which keeps close - open - 1 from wrapping around. If there is no
        // opening brace, open is npos and this search finds nothing either.
        std::size_t close = pattern.find('}', open);
        // With no complete key left, the rest is copied as it stands, an unclosed "{" included.
        // The break is needed, since nothing has been taken off the pattern and the loop would
        // otherwise run for ever.
        if (open == std::string_view::npos || close == std::string_view::npos) {
            words += pattern;
            break;
        }
        // This is empty when the pattern begins with a key, as in "{name} exists already; --force
        // replaces it".
        words += pattern.substr(0, open);
        words += value_of(pattern.substr(open + 1, close - open - 1), failure, entry);
        // The closing brace goes too, hence the 1; left in, it would be printed after the value.
        pattern.remove_prefix(close + 1);
    }
    return words;
}

} // namespace

// The reference points into the constant table, so it stays valid for the whole run and callers
// need not copy the entry.
const FailureEntry& failure_entry(FailureKind kind)
{
    // A value beyond the table falls back to row 0, NONE, whose texts are empty and whose status
    // is EXACT, so the array is not read past its end. A negative value would turn into a huge
    // index here and take the same way.
    std::size_t at = static_cast<std::size_t>(kind);
    return table[at < std::size(table) ? at : 0];
}

// The full message, with names and causes filled in. No line end is added, so the caller sets it
// within its own line.
std::string failure_words(const Failure& failure)
{
    const FailureEntry& entry = failure_entry(failure.kind);
    return filled(entry.pattern, failure, entry);
}

// The line for a single refused or kept file. It leaves out the file's name, so the caller has to
// show which file is meant. DEVICE_REFUSED is the one kind whose brief has a key to fill.
std::string brief_words(const Failure& failure)
{
    const FailureEntry& entry = failure_entry(failure.kind);
    return filled(entry.brief, failure, entry);
}

// The reason names no file, so two failures of one kind give the same words; for DEVICE_REFUSED
// that holds as long as the device is the same too. This lets one text stand for many files.
std::string reason_words(const Failure& failure)
{
    const FailureEntry& entry = failure_entry(failure.kind);
    return filled(entry.reason, failure, entry);
}
