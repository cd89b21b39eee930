// SPDX-License-Identifier: GPL-2.0-or-later
#include "check_usage.hpp"

#include <cstddef>
#include <string>

// Holds the fixed usage texts and puts together what --help says. check_help joins four pieces
// into one string: the prose before, an entry for each OptionHelp the caller gives, a closing
// entry for "--", and the prose after. add_option lays out an entry, so the column the words begin
// at is decided here and not by the caller. The pieces are joined with nothing between them, so
// each must bring its own newlines. Nothing is printed here; the caller gets the text.
extern const std::string_view usage_text =
    "Usage: kalven-check [OPTION]... SOURCE [CONVERTED]\n"
    "       kalven-check [OPTION]... --write-exact DESTINATION SOURCE\n"
    "       kalven-check [OPTION]... [--song K] [--loops N] --write-smf DESTINATION SOURCE\n"
    "       kalven-check [OPTION]... [--song K] [--loops N] --write-audio DESTINATION SOURCE\n"
    "       kalven-check [OPTION]... FOLDER [CONVERTED-FOLDER]\n"
    "       kalven-check [OPTION]... --write-exact|--write-smf|--write-audio OUTDIR FOLDER\n"
    "       kalven-check [OPTION]... [--write-exact|--write-smf|--write-audio OUTDIR] --each NAME...\n";

// A const object at namespace scope is local to its file unless declared extern, so extern here,
// as in the header, is what lets other files link to it.
extern const std::string_view try_help_text = "Try 'kalven-check --help' for more.\n";

namespace {

// The prose before the option lines and after them.
constexpr std::string_view help_before =
    "Tells what KALVEN's conversion does to SOURCE, a Standard MIDI or XMI file,\n"
    "beyond mapping its program numbers; with CONVERTED, how that copy differs\n"
    "from SOURCE and whether it is what KALVEN makes of it; with --write-exact,\n"
    "writes the exact copy: every real program number mapped, no other byte\n"
    "changed; with --write-smf, renders SOURCE for a General MIDI device as the\n"
    "MT-32 played it (its channels, programs, bend ranges, key shifts, pans,\n"
    "volumes and rhythm keys), a Standard MIDI file of each song of an XMI file\n"
    "(NAME-1.mid ... NAME-N.mid for N songs, timed as the XMI plays) or of a\n"
    "Standard MIDI file; music for General MIDI, GS or XG is written as it is.\n"
    "With --write-audio, writes the sound of those songs as FluidSynth plays them\n"
    "with a SoundFont (NAME-1.flac ...), its gain the MT-32's master volume and\n"
    "its reverb the MT-32's, the whole file lowered where it would clip.\n"
    "\n"
    "A FOLDER is a whole collection: every music file under it (MThd, or FORM\n"
    "with XDIR or XMID, whatever its name) gets its verdict line, in the order\n"
    "of the paths, and a table closes the run; with CONVERTED-FOLDER each copy\n"
    "there is verified against the source at the same path; the writing forms\n"
    "write each file's copy at the same path under OUTDIR (--write-smf: NAME.mid).\n"
    "A refused or kept file's line is its path and a few words; the whole reason\n"
    "is in --all, the JSON and once in the table. A folder with no music under it\n"
    "is said on standard error, with status 3.\n"
    "\n"
    "The writing forms take the destination first, unlike KALVEN: a SOURCE that\n"
    "does not exist beside a DESTINATION that is music is told as a swap, and an\n"
    "OUTDIR named .mid, .midi, .xmi or .rmi is refused unless it is a folder. They\n"
    "never replace music of another kind, --force or not: no Standard MIDI file\n"
    "over XMI music or under a name ending in .xmi, no XMI over a Standard MIDI file.\n"
    "They write only the file asked for, --force or not (status 5): never through\n"
    "a symbolic link inside OUTDIR, never over a FIFO, a device or a socket (or a\n"
    "link to one), which is never opened, nor over a source of the same run under\n"
    "any name; a name too long for its file system fails that file alone.\n"
    "\n";

// Comes straight after the "--" entry, as check_help puts no blank line there, while help_before
// ends with an empty line of its own. The doubled backslashes make the help show \n, \t and \xHH
// as written; a single one before xHH would not even compile, since no hexadecimal digit follows
// the x.
constexpr std::string_view help_after =
    "An unknown option within two letters of one of these is told with the one\n"
    "it is likely a slip of (\"did you mean --write-smf?\").\n"
    "\n"
    "Exit status: 0 the conversion is exact, 1 it changes data or timing,\n"
    "2 it changes structure, 3 the file cannot be read as music (or a folder holds\n"
    "none), 4 a usage or map error (the timbre map's and the set-up file's too) or\n"
    "names that seem swapped, 5 a file could not\n"
    "be read or written (or is larger than --max-size, or does not fit in\n"
    "memory), or a writing form refused or kept a file, or a copy is missing;\n"
    "129, 130, 143 a writing form or a collection's run stopped by SIGHUP, Ctrl-C\n"
    "(SIGINT) or SIGTERM, nothing left behind. Over a collection the status is\n"
    "the worst of its files.\n"
    "\n"
    "Each file is read into memory whole, up to --max-size; a source that begins\n"
    "with neither MThd nor FORM is read no further than its first four bytes, and\n"
    "a copy to verify that is a file longer than its source no further than a byte\n"
    "past it. Names are shown with their control characters and the bytes that\n"
    "are no UTF-8 escaped (\\n, \\t, \\\\, \\xHH); --json keeps them as they are,\n"
    "and gives a name that is no UTF-8 exactly as \"source_bytes\", in hexadecimal.\n"
    "A Standard MIDI rendering's header counts the tracks it holds; track chunks\n"
    "past the source's count are not played, as its readers do not play them.\n"
    "\n"
    "The check reads every system-exclusive message: it says what the music was\n"
    "written for (the MT-32, General MIDI, GS or XG, from the messages, or from\n"
    "notes on channel 1, which the MT-32 does not receive), and follows the\n"
    "MT-32 set-up the file makes: a program whose patch the file points at a\n"
    "factory timbre is mapped by that timbre's line, in the exact copy and the\n"
    "Standard MIDI files alike. A program pointed at a memory timbre (one the file\n"
    "uploads) plays the General MIDI program the timbre map gives its name, else the\n"
    "one its name says (\"Flute 2\" a flute), else its own line; a rhythm key given\n"
    "a memory timbre plays the drum its name says, else keeps its key. Where that is\n"
    "another program than KALVEN's, KALVEN's copy changes data (status 1); the part\n"
    "\"The file's own sounds\" of the report tells each choice. The map's suspect\n"
    "lines (outside 1 to 128, or read as more than one entry) are named before the\n"
    "report.\n"
    "\n"
    "Loops are read alike from every source: XMI's FOR (CC 116, its value the\n"
    "passes, 0 for ever) and NEXT (CC 117 of 64 or more), and in a Standard MIDI\n"
    "file those, the markers loopStart and loopEnd (endless) and CC 111 (endless,\n"
    "to the end of its track). --write-smf keeps each loop for the players that\n"
    "honour loops, with the markers and CC 116 and 117 both (CC 111 as it came),\n"
    "and an endless loop ends the song at its NEXT: nothing after it is written.\n"
    "A FOR or NEXT that makes no loop is said and ignored; a BREAK (CC 117 below\n"
    "64) is said and kept, not followed. Music written as it is keeps its bytes\n"
    "unless --loops; the exact copy and KALVEN's copy keep every byte.\n";

// Counted from 0 and with the two leading blanks included. The padding of an entry's first line
// and the indent of its further lines both use it, so they stay in line when it changes.
constexpr std::size_t help_column = 27;

// "  --map FILE", padded to the column where the option's words begin, with
// two blanks at least.
void add_option(std::string& text, std::string_view left, std::string_view lines)
{
    text += "  ";
    text += left;
    // The line holds 2 + left.size() characters by now. "--map FILE" has 10, so 27 - 2 - 10 = 15
    // blanks follow and the words begin at column 27. A left side of 25 characters or more gets
    // two blanks, and its first line of words begins further right. The comparison must guard the
    // subtraction: the sizes are unsigned, and past 25 characters the result would wrap to a huge
    // count.
    text.append(left.size() + 2 < help_column ? help_column - 2 - left.size() : 2, ' ');
    // Each turn writes one line of words with its newline. Empty `lines` would write no newline at
    // all, and the next entry would run on in the same line, so an option needs some words.
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string_view::npos)
            end = lines.size();
        // The first line already stands behind the padded left side; only those after it need the
        // indent.
        if (start != 0)
            text.append(help_column, ' ');
        text += lines.substr(start, end - start);
        text += '\n';
        // Steps over the '\n'. After a last line without one, start becomes lines.size() + 1 and
        // ends the loop; after a trailing '\n' it equals lines.size(), so no empty line is added.
        start = end + 1;
    }
}

} // namespace

// The left side of an entry is finished before add_option sees it, because its whole length
// decides the padding.
std::string check_help(std::span<const OptionHelp> options)
{
    std::string text(help_before);
    for (const OptionHelp& option : options) {
        std::string left;
        if (option.short_name != 0) {
            // The braces make a string of two characters. With 'j', "--jobs" and "N" the left side
            // grows from "-j" to "-j N, " and ends as "-j N, --jobs N"; without a short name it
            // begins at "--jobs".
            left = {'-', option.short_name};
            if (!option.placeholder.empty())
                (left += ' ') += option.placeholder;
            left += ", ";
        }
        left += option.name;
        if (!option.placeholder.empty())
            (left += ' ') += option.placeholder;
        add_option(text, left, option.lines);
    }
    // "--" is no option of the caller's list, so its entry is added here, behind all of them.
    add_option(text, "--", "what follows is a name, even when it begins with -");
    text += help_after;
    return text;
}
