// kalven-check: tells what KALVEN's conversion does to a file beyond its
// program numbers, verifies a copy made before, or writes the exact copy.
#include "check_forms.hpp"
#include "check_collection.hpp"
#include "console.hpp"
#include "files.hpp"
#include "patch_map.hpp"
#include "platform.hpp"
#include "words.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view usage =
    "Usage: kalven-check [OPTION]... SOURCE [CONVERTED]\n"
    "       kalven-check [OPTION]... --write-exact DESTINATION SOURCE\n"
    "       kalven-check [OPTION]... [--song K] --write-smf DESTINATION SOURCE\n"
    "       kalven-check [OPTION]... FOLDER [CONVERTED-FOLDER]\n"
    "       kalven-check [OPTION]... --write-exact|--write-smf OUTDIR FOLDER\n"
    "       kalven-check [OPTION]... [--write-exact|--write-smf OUTDIR] --each NAME...\n";

constexpr std::string_view help =
    "Tells what KALVEN's conversion does to SOURCE, a Standard MIDI or XMI file,\n"
    "beyond mapping its program numbers; with CONVERTED, how that copy differs\n"
    "from SOURCE and whether it is what KALVEN makes of it; with --write-exact,\n"
    "writes the exact copy: every real program number mapped, no other byte\n"
    "changed; with --write-smf, writes each song of an XMI file as a Standard\n"
    "MIDI file that any General MIDI player plays, its programs mapped, timed\n"
    "as the XMI plays (NAME-1.mid ... NAME-N.mid for N songs).\n"
    "\n"
    "A FOLDER is a whole collection: every music file under it (MThd, or FORM\n"
    "with XDIR or XMID, whatever its name) gets its verdict line, in the order\n"
    "of the paths, and a table closes the run; with CONVERTED-FOLDER each copy\n"
    "there is verified against the source at the same path; the writing forms\n"
    "write each file's copy at the same path under OUTDIR (--write-smf: NAME.mid).\n"
    "\n"
    "  --map FILE               the map (default: patchcnv.txt in the current directory)\n"
    "  --all                    show every line of the report\n"
    "  --json                   print one JSON document instead of the report (over\n"
    "                           a collection, JSON Lines: one a file, then the summary)\n"
    "  --write-exact DESTINATION  write the exact copy of SOURCE there\n"
    "  --write-smf DESTINATION  write each song of SOURCE as a Standard MIDI file;\n"
    "                           a Standard MIDI SOURCE gets its exact copy\n"
    "  --song K                 with --write-smf, song K alone, to DESTINATION\n"
    "  --each                   every NAME is a source, a file or a folder, and the\n"
    "                           output is a collection's (never the verify form)\n"
    "  -j N, --jobs N           over a collection, N threads (default: one a processor)\n"
    "  --force                  let the writing forms replace existing files\n"
    "  --any-device             let the writing forms write a file whose own messages\n"
    "                           say it is for General MIDI, GS or XG\n"
    "  --factory-patches        map every program change by its program's own line,\n"
    "                           as KALVEN does, not by the file's own MT-32 set-up\n"
    "  --max-size SIZE          read no file of more than SIZE bytes (K, M, G for KiB,\n"
    "                           MiB, GiB; default 2G)\n"
    "  --help                   show this and stop\n"
    "  --version                show the version and stop\n"
    "  --                       what follows is a name, even when it begins with -\n"
    "\n"
    "Exit status: 0 the conversion is exact, 1 it changes data or timing,\n"
    "2 it changes structure, 3 the file cannot be read as music, 4 a usage or\n"
    "map error, 5 a file could not be read or written (or is larger than\n"
    "--max-size, or does not fit in memory), or a writing form refused or kept a\n"
    "file, or a copy is missing; 130 a collection's run stopped by Ctrl-C. Over a\n"
    "collection the status is the worst of its files.\n"
    "\n"
    "Each file is read into memory whole, up to --max-size; a source that begins\n"
    "with neither MThd nor FORM is read no further than its first four bytes.\n"
    "\n"
    "The check reads every system-exclusive message: it says what the music was\n"
    "written for (the MT-32, General MIDI, GS or XG, from the messages, or from\n"
    "notes on channel 1, which the MT-32 does not receive), and follows the\n"
    "MT-32 set-up the file makes: a program whose patch the file points at a\n"
    "factory timbre is mapped by that timbre's line, in the exact copy and the\n"
    "Standard MIDI files alike. The map's suspect lines (outside 1 to 128, or\n"
    "read as more than one entry) are named before the report.\n";

Console out;

void say(std::string_view text)
{
    console_text(out, text);
    console_end_message(out);
}

void complain(std::string_view text)
{
    console_flush(out);
    standard_error().put("kalven-check: ");
    standard_error().put(text);
    standard_error().put("\n");
}

// A command line that cannot be run: why, then how it goes.
CheckStatus usage_error(std::string_view text)
{
    if (!text.empty())
        complain(text);
    standard_error().put(usage);
    return CheckStatus::USAGE_OR_MAP;
}

// "4096", "64K", "100M", "2G": bytes, or KiB, MiB, GiB.
bool parse_size(const std::string& text, std::uint64_t& size)
{
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        unsigned digit = static_cast<unsigned>(text[digits++] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (digits == 0)
        return false;
    std::string unit = text.substr(digits);
    unsigned shift = unit.empty() ? 0
                     : unit == "K" || unit == "k" ? 10
                     : unit == "M" || unit == "m" ? 20
                     : unit == "G" || unit == "g" ? 30
                                                  : 64;
    if (shift == 64 || value > UINT64_MAX >> shift)
        return false;
    size = value << shift;
    return true;
}

// Options may stand anywhere before "--"; "--map FILE" and "--map=FILE" are
// the same. Returns false, having said why, on a usage error.
bool parse_options(const std::vector<std::string>& args, Options& options)
{
    bool names_only = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (names_only || arg.size() < 2 || arg[0] != '-') {
            options.names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            names_only = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool has_value = false;
        // "-j 8" and "-j8" as well as "--jobs 8" and "--jobs=8".
        if (arg.starts_with("-j")) {
            name = "--jobs";
            if (arg.size() > 2) {
                value = arg.substr(2);
                has_value = true;
            }
        }
        if (std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        auto take_value = [&](std::string& into) {
            if (!has_value) {
                if (i + 1 >= args.size()) {
                    complain("option " + name + " needs a value");
                    return false;
                }
                value = args[++i];
            }
            into = value;
            return true;
        };
        bool takes_value = name == "--map" || name == "--write-exact" || name == "--write-smf" ||
                           name == "--max-size" || name == "--song" || name == "--jobs";
        if (has_value && !takes_value) {
            complain("option " + name + " takes no value");
            return false;
        }
        if (name == "--map") {
            if (!take_value(options.map))
                return false;
        } else if (name == "--write-exact" || name == "--write-smf") {
            Writing writing = name == "--write-exact" ? Writing::EXACT : Writing::SMF;
            if (options.writing != Writing::NONE && options.writing != writing) {
                complain("--write-exact and --write-smf cannot go together");
                return false;
            }
            if (!take_value(options.destination))
                return false;
            options.writing = writing;
        } else if (name == "--song") {
            std::string number;
            if (!take_value(number))
                return false;
            std::uint64_t song = 0;
            if (!parse_size(number, song) || song == 0 || song > 1000000 ||
                number.find_first_not_of("0123456789") != std::string::npos) {
                complain("--song takes the number of a song, from 1, not " + number);
                return false;
            }
            options.song = static_cast<std::size_t>(song);
        } else if (name == "--jobs") {
            std::string number;
            if (!take_value(number))
                return false;
            std::uint64_t jobs = 0;
            if (number.find_first_not_of("0123456789") != std::string::npos || !parse_size(number, jobs) ||
                jobs == 0 || jobs > 1024) {
                complain("--jobs takes a number of threads, from 1 to 1024, not " + number);
                return false;
            }
            options.jobs = static_cast<unsigned>(jobs);
        } else if (name == "--max-size") {
            std::string size;
            if (!take_value(size))
                return false;
            if (!parse_size(size, options.max_size)) {
                complain("--max-size takes a number of bytes, with K, M or G after it for KiB, MiB or GiB, not " +
                         size);
                return false;
            }
        } else if (name == "--each") {
            options.each = true;
        } else if (name == "--all") {
            options.all = true;
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "--factory-patches") {
            options.factory_patches = true;
        } else if (name == "--any-device") {
            options.any_device = true;
        } else if (name == "--force") {
            options.force = true;
        } else if (name == "--help") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else {
            complain("unknown option " + arg);
            return false;
        }
    }
    return true;
}

// Says why a writing form wrote nothing; the status to stop with.
CheckStatus refused(const std::string& why)
{
    complain(why);
    return CheckStatus::FILE_FAILED;
}

CheckStatus write_exact(const Options& options, const std::vector<std::uint8_t>& source,
                        const PatchTable& table)
{
    const std::string& destination = options.destination;
    const std::string& source_name = options.names[0];
    ExactPlan plan;
    std::string warning;
    std::string refusal = plan_for_writing(writing_options(options), source, source_name, destination, "an exact copy", plan, warning);
    if (!warning.empty())
        complain("warning: " + warning);
    if (!refusal.empty())
        return refused(refusal);
    std::vector<NewFile> files{{destination, [&](ByteSink& sink) { return write_exact_copy(source, plan, table, sink); }}};
    if (PlaceResult placed = write_files_together(files, source_name, options.force); placed.status != PlaceStatus::DONE)
        return refused(place_problem(placed));
    say(exact_copy_written(destination, source_name, plan) + "\n");
    return CheckStatus::EXACT;
}

// The Standard MIDI file of each song of an XMI source, or the exact copy of
// a Standard MIDI one, all written or none.
CheckStatus write_smf(const Options& options, const std::vector<std::uint8_t>& source, const PatchTable& table)
{
    const std::string& source_name = options.names[0];
    SmfPlan smf;
    plan_smf(writing_options(options), source, source_name, options.destination, options.song, table, smf,
             path_separators);
    if (!smf.warning.empty())
        complain("warning: " + smf.warning);
    if (smf.usage_error)
        return usage_error(smf.refusal);
    if (!smf.refusal.empty())
        return refused(smf.refusal);
    if (PlaceResult placed = write_files_together(smf_files(smf, source, table), source_name, options.force);
        placed.status != PlaceStatus::DONE)
        return refused(place_problem(placed));

    if (options.json) {
        say(json_written(source_name, options.map, smf.standard ? "smf" : "xmi", smf.written, smf.remarks));
        return CheckStatus::EXACT;
    }
    std::string text = smf_files_written(smf, source_name);
    for (const std::string& remark : smf.remarks)
        text += remark + "\n";
    say(text);
    return CheckStatus::EXACT;
}

// A file that could not be read, or not held: said on standard error and,
// for a script reading --json, as a document of its own.
CheckStatus file_failed(const Options& options, const std::string& text)
{
    complain(text);
    if (options.json)
        say(json_error(options.names[0], options.names.size() == 2 && options.writing == Writing::NONE ? options.names[1] : "",
                       text));
    return CheckStatus::FILE_FAILED;
}

// Reads the files, then checks, verifies or writes. `working_on` names the
// file being read or checked, for a failure to name.
CheckStatus check_files(const Options& options, const PatchTable& table, std::string& working_on)
{
    std::vector<std::uint8_t> source;
    FileRead read = read_bounded(options.names[0], options.max_size, true, source);
    if (std::string problem = read_problem(options.names[0], read, options.max_size); !problem.empty())
        return file_failed(options, problem);
    if (options.writing == Writing::EXACT)
        return write_exact(options, source, table);
    if (options.writing == Writing::SMF)
        return write_smf(options, source, table);

    std::vector<std::uint8_t> copy;
    bool verify = options.names.size() == 2;
    if (verify) {
        working_on = options.names[1];
        FileRead copy_read = read_bounded(options.names[1], options.max_size, false, copy);
        if (std::string problem = read_problem(options.names[1], copy_read, options.max_size); !problem.empty())
            return file_failed(options, problem);
        working_on = options.names[0];
    }
    CheckResult result = verify ? check_conversion(source, table, std::span<const std::uint8_t>(copy),
                                                   check_options(options))
                                : check_conversion(source, table, std::nullopt, check_options(options));
    // Of a source that is no music only the first bytes were read; its
    // length is still the file's.
    if (read.first_bytes_only && read.size >= 0)
        result.source_length = static_cast<std::uint64_t>(read.size);
    ReportNames names{options.names[0], verify ? options.names[1] : std::string(), options.map,
                      options.map_warnings};
    if (!options.json)
        for (const std::string& warning : options.map_warnings)
            say("Warning: " + warning + ".\n");
    say(options.json ? json_report(result, names) : text_report(result, names, options.all));
    return status_of(result.verdict);
}

CheckStatus run(const std::vector<std::string>& args)
{
    Options options;
    if (!parse_options(args, options))
        return usage_error("");
    if (options.help) {
        say(std::string(usage) + "\n" + std::string(help));
        return CheckStatus::EXACT;
    }
    if (options.version) {
        say("kalven-check " KALVEN_VERSION "\n");
        return CheckStatus::EXACT;
    }
    if (options.names.empty())
        return usage_error("no source named");
    if (!options.each && options.names.size() > (options.writing != Writing::NONE ? 1u : 2u))
        return usage_error("too many names");
    if (options.force && options.writing == Writing::NONE)
        return usage_error("--force goes with --write-exact or --write-smf");
    if (options.song != 0 && options.writing != Writing::SMF)
        return usage_error("--song goes with --write-smf");

    PatchTable table;
    std::vector<MapLineProblem> suspects;
    switch (load_patch_table_from(options.map.c_str(), table, &suspects)) {
    case ExitStatus::COMPLETED:
        for (const MapLineProblem& suspect : suspects)
            options.map_warnings.push_back(map_warning(suspect, options.map));
        if (options.writing != Writing::NONE)
            for (const std::string& warning : options.map_warnings)
                complain("warning: " + warning);
        break;
    case ExitStatus::NO_PATCH_MAP:
        complain("cannot open the map " + options.map);
        return CheckStatus::USAGE_OR_MAP;
    default:
        complain("the map " + options.map + " is shorter than 128 lines");
        return CheckStatus::USAGE_OR_MAP;
    }

    // Everything from here on holds whole files in memory. Memory that
    // cannot be had ends the check of the file that needed it, with a
    // message, never the process; by the time it is caught the file's
    // bytes are released again.
    if (is_collection_form(options)) {
        console_flush(out);
        return run_collection(options, table);
    }
    std::string working_on = options.names[0];
    try {
        return check_files(options, table, working_on);
    } catch (const std::bad_alloc&) {
        return file_failed(options, working_on + ": not enough memory to check it");
    }
}

} // namespace

int main(int argc, char** argv)
{
    claim_standard_streams();
    out.sink = &standard_output();
    out.used = 0;
    out.flush_each_message = stdout_is_terminal();
    CheckStatus status = run(program_arguments(argc, argv));
    console_flush(out);
    return static_cast<int>(status);
}
