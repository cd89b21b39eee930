// SPDX-License-Identifier: GPL-2.0-or-later
#include "check_options.hpp"

#include <vector>

namespace {

using Value = OptionValue;

// The --audio-format row uses this array twice: as its words, and in its store function, which
// takes v.number as an index into it. Both must stay on the same array, or a word would be stored
// as a different format. A format added here is accepted as a word at once, but the help texts of
// --write-audio and --audio-format list the formats by hand.
constexpr std::string_view audio_formats[] = {"wav", "flac", "ogg", "opus", "mp3"};

// One row holds all that is particular to an option: its help, how its value is read, the bounds
// and the failure for a bad one, where it is stored, and which form it needs. The order of the
// rows is the order of the help. The store functions cast the number without a test, so the bounds
// must fit the field: --device-id stops at 0x1F, which fits its uint8_t. The slip_rank values run
// from 0 to 18 without a repeat, in an order of their own, and some rows set none. Designated
// initializers must keep the order in which CheckOption declares its members.
constexpr CheckOption rows[] = {
    {.help = {"--map", 0, "FILE",
              "the map (default: patchcnv.txt in the current\n"
              "directory, else the example map installed with the\n"
              "program, named on standard error when it is used)"},
     .read = Read::PATH,
     .store = [](Options& o, const Value& v) {
         // The path alone would not tell a map that was asked for from the default, as both may be
         // patchcnv.txt. map_named makes find_map take the name as given, so a named map that is
         // absent is reported and not replaced by the installed example.
         o.file.map = v.text;
         o.map_named = true;
     },
     .slip_rank = 0},
    {.help = {"--all", 0, "", "show every line of the report"},
     .store = [](Options& o, const Value&) { o.file.all = true; },
     .slip_rank = 12},
    {.help = {"--json", 0, "",
              "print one JSON document instead of the report, in\n"
              "every form (over a collection, JSON Lines: one a\n"
              "file, then the summary)"},
     .store = [](Options& o, const Value&) { o.file.json = true; },
     .slip_rank = 13},
    {.help = {"--write-exact", 0, "DESTINATION", "write the exact copy of SOURCE there"},
     .read = Read::PATH,
     .store = [](Options& o, const Value& v) { o.destination = v.text; },
     .form = FileForm::WRITE_EXACT,
     .slip_rank = 5},
    {.help = {"--write-smf", 0, "DESTINATION",
              "write SOURCE rendered for a General MIDI device, each\n"
              "song of an XMI file as a Standard MIDI file"},
     .read = Read::PATH,
     .store = [](Options& o, const Value& v) { o.destination = v.text; },
     .form = FileForm::WRITE_SMF,
     .slip_rank = 6},
    {.help = {"--write-audio", 0, "DESTINATION",
              "write the sound of what --write-smf writes, song by\n"
              "song, played by FluidSynth with a SoundFont: .wav,\n"
              ".flac, .ogg, .opus or .mp3 as DESTINATION ends (over\n"
              "a folder, NAME.flac); every loop's passes played\n"
              "out (its own, an endless loop's 2, or --loops'), an\n"
              "endless loop's then faded"},
     .read = Read::PATH,
     .store = [](Options& o, const Value& v) { o.destination = v.text; },
     .form = FileForm::WRITE_AUDIO},
    {.help = {"--song", 0, "K",
              "with --write-smf or --write-audio, song K alone, to\n"
              "DESTINATION"},
     .read = Read::COUNT,
     .store = [](Options& o, const Value& v) { o.file.song = static_cast<std::size_t>(v.number); },
     .low = 1,
     .high = 1000000,
     .bad = FailureKind::BAD_SONG,
     .belongs = Belongs::WRITE_SMF,
     .without = FailureKind::SONG_WITHOUT_SMF,
     .slip_rank = 8},
    {.help = {"--loops", 0, "N",
              "with --write-smf, write each loop's N passes (1 to\n"
              "100) one after another, its loop controllers and\n"
              "markers left out, for players that ignore loops;\n"
              "with --write-audio, every loop N passes (default:\n"
              "its own, an endless loop's 2)"},
     .read = Read::COUNT,
     .store = [](Options& o, const Value& v) { o.file.loops = static_cast<std::size_t>(v.number); },
     .low = 1,
     .high = 100,
     .bad = FailureKind::BAD_LOOPS,
     .belongs = Belongs::WRITE_SMF,
     .without = FailureKind::LOOPS_WITHOUT_SMF,
     .slip_rank = 9},
    {.help = {"--soundfont", 0, "FILE",
              "with --write-audio, the SoundFont (.sf2 or .sf3;\n"
              "default: the first there of Debian's default-GM.sf2,\n"
              "default-GM.sf3, FluidR3_GM.sf2 and TimGM6mb.sf2)"},
     .read = Read::PATH,
     .store = [](Options& o, const Value& v) { o.audio.sound_font = v.text; },
     .belongs = Belongs::WRITE_AUDIO,
     .without = FailureKind::SOUNDFONT_WITHOUT_AUDIO},
    {.help = {"--rate", 0, "HZ",
              "with --write-audio, the sample rate (default 44100,\n"
              "48000 for Opus)"},
     .read = Read::COUNT,
     .store = [](Options& o, const Value& v) { o.audio.rate = static_cast<unsigned>(v.number); },
     .low = 8000,
     .high = 96000,
     .bad = FailureKind::BAD_RATE,
     .belongs = Belongs::WRITE_AUDIO,
     .without = FailureKind::RATE_WITHOUT_AUDIO},
    {.help = {"--fade", 0, "SECONDS",
              "with --write-audio, the fade after an endless loop's\n"
              "last pass, 0 to 60 seconds (default 8)"},
     .read = Read::COUNT,
     .store = [](Options& o, const Value& v) { o.audio.fade = static_cast<double>(v.number); },
     .low = 0,
     .high = 60,
     .bad = FailureKind::BAD_FADE,
     .belongs = Belongs::WRITE_AUDIO,
     .without = FailureKind::FADE_WITHOUT_AUDIO},
    {.help = {"--audio-format", 0, "FORMAT",
              "with --write-audio over a folder, wav, flac, ogg,\n"
              "opus or mp3 (default flac)"},
     .read = Read::WORD,
     .store = [](Options& o, const Value& v) { o.audio.format = std::string(audio_formats[v.number]); },
     .words = audio_formats,
     .bad = FailureKind::BAD_AUDIO_FORMAT,
     .belongs = Belongs::WRITE_AUDIO,
     .without = FailureKind::AUDIO_FORMAT_WITHOUT_AUDIO},
    {.help = {"--each", 0, "",
              "every NAME is a source, a file or a folder, and the\n"
              "output is a collection's (never the verify form)"},
     .store = [](Options& o, const Value&) { o.each = true; },
     .slip_rank = 11},
    {.help = {"--jobs", 'j', "N", "over a collection, N threads (default: one a processor)"},
     .read = Read::COUNT,
     .store = [](Options& o, const Value& v) { o.jobs = static_cast<unsigned>(v.number); },
     .low = 1,
     .high = 1024,
     .bad = FailureKind::BAD_JOBS,
     .slip_rank = 10},
    {.help = {"--force", 0, "", "let the writing forms replace existing files"},
     .store = [](Options& o, const Value&) { o.force = true; },
     .belongs = Belongs::WRITING_FORMS,
     .without = FailureKind::FORCE_WITHOUT_WRITING,
     .slip_rank = 16},
    {.help = {"--any-device", 0, "",
              "let --write-exact write, and --write-smf render as\n"
              "MT-32 music, a file whose own messages say it is for\n"
              "General MIDI, GS or XG (--write-smf: or whose notes\n"
              "on channels 1 and 11 to 16 alone say it likely is)"},
     .store = [](Options& o, const Value&) { o.file.any_device = true; },
     .slip_rank = 15},
    {.help = {"--factory-patches", 0, "",
              "map every program change by its program's own line,\n"
              "as KALVEN does, not by the file's own MT-32 set-up"},
     .store = [](Options& o, const Value&) { o.file.factory_patches = true; },
     .slip_rank = 14},
    {.help = {"--timbres", 0, "FILE",
              "a timbre map: lines NAME = PROGRAM (1 to 128), NAME\n"
              "of at most 10 characters, in double quotes to hold\n"
              "# or =; # begins a comment; names match whatever\n"
              "their case and blanks; a bad line is a usage error\n"
              "(status 4)"},
     .read = Read::PATH,
     .store = [](Options& o, const Value& v) { o.timbres = v.text; },
     .slip_rank = 1},
    {.help = {"--setup", 0, "FILE",
              "MT-32 messages sent before the music (before each\n"
              "XMI song): a .syx file of F0 ... F7 messages, or a\n"
              "MIDI file's system-exclusive messages (one that does\n"
              "not read to its end is a usage error); written into\n"
              "no copy; music that sends no device a message but a\n"
              "General MIDI reset is then taken for the MT-32's. A\n"
              "FIFO, a device or a socket given for\n"
              "--map, --timbres or --setup is refused (status 4)"},
     .read = Read::PATH,
     .store = [](Options& o, const Value& v) { o.setup = v.text; },
     .slip_rank = 2},
    {.help = {"--setup-song", 0, "K",
              "with --setup of an XMI file, take song K's messages\n"
              "alone (a game uploads its timbres in one song)"},
     .read = Read::COUNT,
     .store = [](Options& o, const Value& v) { o.setup_song = static_cast<std::size_t>(v.number); },
     .low = 1,
     .high = 1000000,
     .bad = FailureKind::BAD_SETUP_SONG,
     .belongs = Belongs::SETUP,
     .without = FailureKind::SETUP_SONG_WITHOUT_SETUP,
     .slip_rank = 3},
    {.help = {"--device-id", 0, "N",
              "the MT-32's unit number, 16 to 31 or 0x10 to 0x1F\n"
              "(default 0x10): MT-32 messages to another are said\n"
              "and not followed"},
     .read = Read::DEVICE_ID,
     .store = [](Options& o, const Value& v) { o.file.sounds.device_id = static_cast<std::uint8_t>(v.number); },
     .low = 0x10,
     .high = 0x1F,
     .bad = FailureKind::BAD_DEVICE_ID,
     .slip_rank = 4},
    {.help = {"--max-size", 0, "SIZE",
              "read no file of more than SIZE bytes (K, M, G for KiB,\n"
              "MiB, GiB; default 2G)"},
     .read = Read::SIZE,
     .store = [](Options& o, const Value& v) { o.max_size = v.number; },
     .bad = FailureKind::BAD_MAX_SIZE,
     .slip_rank = 7},
    {.help = {"--help", 'h', "", "show this and stop (on Windows /? too)"},
     .store = [](Options& o, const Value&) { o.help = true; },
     .slip_rank = 17},
    {.help = {"--version", 0, "", "show the version and stop"},
     .store = [](Options& o, const Value&) { o.version = true; },
     .slip_rank = 18},
};

// Gathers the help part of each row, in the order of the table, and has check_help lay the text
// out. As the text is made from the rows the parser's options come from, a new row shows up in the
// help without a second list to keep. The vector ends with this function, but the result is a
// string of its own.
std::string make_help()
{
    std::vector<OptionHelp> lines;
    for (const CheckOption& option : rows)
        lines.push_back(option.help);
    return check_help(lines);
}

} // namespace

// The table itself is in an unnamed namespace, so other files reach it through this span. It
// refers to the rows without copying them, which holds for the whole run because they have static
// storage. The extern matters: a const at namespace scope is otherwise local to its file unless
// declared extern before.
extern const std::span<const CheckOption> check_options = rows;

// Built while the program starts, before main. The rows are constexpr and so are ready by then,
// but the order between source files is not fixed: a global initialised in another file must not
// read this text, and check_help must not lean on such a global either. run() reads it after main
// has begun.
extern const std::string help_text = make_help();

// Tells whether the form or option that another option belongs to was asked for. The answer is of
// the options as they stand at the call, so it is reliable once all arguments are stored: with
// --setup-song 2 before --setup on the command line, Belongs::SETUP is false until the second has
// been stored.
bool asked(Belongs form, const Options& options)
{
    // There is no default case, so a compiler that warns of unhandled enumerators can point here
    // when Belongs gains one.
    switch (form) {
    case Belongs::EVERY_FORM:
        return true;
    case Belongs::WRITING_FORMS:
        return options.writes();
    case Belongs::WRITE_SMF: {
        // Wider than its name: the test is whether the form numbers its songs, not whether it is
        // --write-smf, which is how --song and --loops can go with --write-audio as their help
        // says. The pointer is tested first, because a form may have no row among the writing
        // forms.
        const WritingForm* row = writing_form(options.file.form);
        return row && row->numbered_songs;
    }
    case Belongs::WRITE_AUDIO:
        // Compared with the one form, unlike the case above: --rate or --fade given with
        // --write-smf does not count as asked for here.
        return options.file.form == FileForm::WRITE_AUDIO;
    case Belongs::SETUP:
        // An empty path counts as no set-up, the same test by which load_sounds skips reading one.
        return !options.setup.empty();
    }
    // Reached only with a value that is none of the enumerators above. The option then counts as
    // belonging, and the function does not run off its end without a value.
    return true;
}
