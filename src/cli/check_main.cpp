// kalven-check: tells what KALVEN's conversion does to a file beyond its
// program numbers, verifies a copy made before, or writes the exact copy.
#include "check.hpp"
#include "check_report.hpp"
#include "smf_writer.hpp"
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

// The exit statuses; the first four follow the verdict.
enum class CheckStatus : int {
    EXACT = 0,
    DATA_OR_TIMING = 1,
    STRUCTURE = 2,
    UNREADABLE = 3,
    USAGE_OR_MAP = 4,
    FILE_FAILED = 5,
};

constexpr std::string_view usage =
    "Usage: kalven-check [OPTION]... SOURCE [CONVERTED]\n"
    "       kalven-check [OPTION]... --write-exact DESTINATION SOURCE\n"
    "       kalven-check [OPTION]... [--song K] --write-smf DESTINATION SOURCE\n";

constexpr std::string_view help =
    "Tells what KALVEN's conversion does to SOURCE, a Standard MIDI or XMI file,\n"
    "beyond mapping its program numbers; with CONVERTED, how that copy differs\n"
    "from SOURCE and whether it is what KALVEN makes of it; with --write-exact,\n"
    "writes the exact copy: every real program number mapped, no other byte\n"
    "changed; with --write-smf, writes each song of an XMI file as a Standard\n"
    "MIDI file that any General MIDI player plays, its programs mapped, timed\n"
    "as the XMI plays (NAME-1.mid ... NAME-N.mid for N songs).\n"
    "\n"
    "  --map FILE               the map (default: patchcnv.txt in the current directory)\n"
    "  --all                    show every line of the report\n"
    "  --json                   print one JSON document instead of the report\n"
    "  --write-exact DESTINATION  write the exact copy of SOURCE there\n"
    "  --write-smf DESTINATION  write each song of SOURCE as a Standard MIDI file;\n"
    "                           a Standard MIDI SOURCE gets its exact copy\n"
    "  --song K                 with --write-smf, song K alone, to DESTINATION\n"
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
    "--max-size, or does not fit in memory), or a writing form refused.\n"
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

// Far above any real MIDI file, and above what a small machine can hold.
constexpr std::uint64_t default_max_size = std::uint64_t{2} << 30;

enum class Writing { NONE, EXACT, SMF };

struct Options {
    std::string map = "patchcnv.txt";
    std::uint64_t max_size = default_max_size;
    bool all = false;
    bool json = false;
    bool force = false;
    bool factory_patches = false;
    bool any_device = false;
    std::vector<std::string> map_warnings;
    bool help = false;
    bool version = false;
    Writing writing = Writing::NONE;
    std::string destination;
    std::size_t song = 0; // from 1; 0 for every song
    std::vector<std::string> names;
};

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
                           name == "--max-size" || name == "--song";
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
        } else if (name == "--max-size") {
            std::string size;
            if (!take_value(size))
                return false;
            if (!parse_size(size, options.max_size)) {
                complain("--max-size takes a number of bytes, with K, M or G after it for KiB, MiB or GiB, not " +
                         size);
                return false;
            }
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

CheckStatus status_of(Verdict verdict)
{
    switch (verdict) {
    case Verdict::EXACT:
        return CheckStatus::EXACT;
    case Verdict::DATA:
    case Verdict::TIMING:
        return CheckStatus::DATA_OR_TIMING;
    case Verdict::STRUCTURE:
        return CheckStatus::STRUCTURE;
    case Verdict::UNREADABLE:
        break;
    }
    return CheckStatus::UNREADABLE;
}

// Why a writing form wrote nothing; the status to stop with.
CheckStatus not_written(const PlaceResult& placed)
{
    const std::string& name = placed.name;
    switch (placed.status) {
    case PlaceStatus::DONE:
        return CheckStatus::EXACT;
    case PlaceStatus::SAME_AS_SOURCE:
        complain("not writing " + name + ": it is the source itself");
        break;
    case PlaceStatus::EXISTS:
        complain(name + " exists already; --force replaces it");
        break;
    case PlaceStatus::CANNOT_CREATE:
        complain("cannot create a file beside " + name + ": " + placed.why);
        break;
    case PlaceStatus::WRITE_FAILED:
        complain("writing " + name + " failed (" + placed.why + "); nothing was left behind");
        break;
    case PlaceStatus::APPEARED:
        complain(name + " appeared while the copy was written; it is left alone");
        break;
    case PlaceStatus::CANNOT_PLACE:
        complain("cannot put the copy in place as " + name + ": " + placed.why + "; nothing was left behind");
        break;
    }
    return CheckStatus::FILE_FAILED;
}

// Why a structure that does not read to the end cannot be written anew.
std::string unreadable_because(MusicFormat format, const std::vector<Irregularity>& irregularities)
{
    if (format == MusicFormat::NONE || irregularities.empty())
        return "it is neither a Standard MIDI nor an XMI file";
    return irregularities.front().what + " at byte " + std::to_string(irregularities.front().offset);
}

CheckOptions check_options(const Options& options) { return {!options.factory_patches}; }

// A file whose own messages say it is for another device than the MT-32 is
// written only with --any-device; one that only likely is, with a warning.
// False when it is not to be written.
bool may_write_for(const Options& options, const DeviceReport& devices)
{
    std::string warning = device_warning(devices, options.names[0]);
    if (warning.empty())
        return true;
    if (devices.likely || options.any_device) {
        complain("warning: " + warning);
        return true;
    }
    complain("not writing " + options.destination + ": " + warning.substr(0, warning.size() - 1) +
             "; --any-device writes it all the same");
    return false;
}

// The exact copy's plan of a source about to be written as `what`; false,
// having said why, when its structure does not read to the end or it is
// not to be written for the device it names.
bool plan_for_writing(const Options& options, const std::vector<std::uint8_t>& source, std::string_view what,
                      ExactPlan& plan)
{
    plan = plan_exact_copy(source, check_options(options));
    if (!plan.structure.complete()) {
        complain("not writing " + std::string(what) + " of " + options.names[0] +
                 ": its structure cannot be read to the end (" +
                 unreadable_because(plan.structure.format, plan.structure.irregularities) + ")");
        return false;
    }
    return may_write_for(options, plan.devices);
}

CheckStatus write_exact(const Options& options, const std::vector<std::uint8_t>& source,
                        const PatchTable& table)
{
    const std::string& destination = options.destination;
    const std::string& source_name = options.names[0];
    ExactPlan plan;
    if (!plan_for_writing(options, source, "an exact copy", plan))
        return CheckStatus::FILE_FAILED;
    std::vector<NewFile> files{{destination, [&](ByteSink& sink) { return write_exact_copy(source, plan, table, sink); }}};
    if (PlaceResult placed = write_files_together(files, source_name, options.force); placed.status != PlaceStatus::DONE)
        return not_written(placed);
    say("Wrote " + destination + ": the exact copy of " + source_name + ", " +
        plural(plan.programs.size(), "program change", "program changes") + " mapped, no other byte changed.\n");
    return CheckStatus::EXACT;
}

// "music.mid" for song 2 is "music-2.mid"; a name without an extension gets
// the number at its end.
std::string song_file_name(const std::string& destination, std::size_t song)
{
    std::size_t folder = destination.find_last_of(path_separators);
    std::size_t base = folder == std::string::npos ? 0 : folder + 1;
    std::size_t dot = destination.rfind('.');
    // A dot that begins the name ("out/.mid") starts no extension.
    if (dot == std::string::npos || dot <= base)
        dot = destination.size();
    return destination.substr(0, dot) + "-" + std::to_string(song) + destination.substr(dot);
}

// The Standard MIDI file of each song of an XMI source, or the exact copy of
// a Standard MIDI one, all written or none.
CheckStatus write_smf(const Options& options, const std::vector<std::uint8_t>& source, const PatchTable& table)
{
    const std::string& source_name = options.names[0];
    std::vector<NewFile> files;
    std::vector<WrittenFile> written;
    std::vector<std::string> remarks;
    ExactPlan plan;
    SmfConversion conversion;
    bool standard = source.size() >= 4 && std::equal(source.begin(), source.begin() + 4, "MThd");
    if (standard) {
        if (!plan_for_writing(options, source, "a Standard MIDI file", plan))
            return CheckStatus::FILE_FAILED;
        if (options.song > 1)
            return usage_error(source_name + " is a Standard MIDI file, one song; --song " +
                               std::to_string(options.song) + " names none");
        WrittenFile entry{options.destination, 1, 0, 0};
        for (const TrackSummary& track : plan.structure.tracks) {
            entry.seconds = std::max(entry.seconds, seconds_at(plan.structure, track.end_tick));
            entry.notes += track.notes;
        }
        written.push_back(entry);
        files.push_back({options.destination, [&](ByteSink& sink) { return write_exact_copy(source, plan, table, sink); }});
        remarks.push_back("A Standard MIDI file plays anywhere already: " + options.destination +
                        " is its exact copy, " + plural(plan.programs.size(), "program change", "program changes") +
                        " mapped, no other byte changed.");
    } else {
        DeviceReport devices;
        conversion = smf_songs(source, table, check_options(options), devices);
        if (conversion.status != SmfStatus::DONE) {
            std::string why = conversion.status == SmfStatus::NOT_XMI
                                  ? "it is neither a Standard MIDI nor an XMI file"
                                  : conversion.problem + " at byte " + std::to_string(conversion.problem_offset);
            complain("not writing a Standard MIDI file of " + source_name +
                     ": its structure cannot be read to the end (" + why + ")");
            return CheckStatus::FILE_FAILED;
        }
        if (!may_write_for(options, devices))
            return CheckStatus::FILE_FAILED;
        std::size_t count = conversion.songs.size();
        if (count == 0) {
            complain("not writing a Standard MIDI file of " + source_name + ": it holds no song");
            return CheckStatus::FILE_FAILED;
        }
        if (options.song > count)
            return usage_error(source_name + " has " + plural(count, "song", "songs") + "; --song " +
                               std::to_string(options.song) + " names none");
        for (std::size_t i = 0; i < count; ++i) {
            if (options.song != 0 && options.song != i + 1)
                continue;
            const SmfSong& song = conversion.songs[i];
            std::string name =
                options.song != 0 || count == 1 ? options.destination : song_file_name(options.destination, i + 1);
            written.push_back({name, i + 1, song.seconds, song.notes});
            files.push_back({name, [&song](ByteSink& sink) { return sink.write(song.bytes); }});
        }
        std::size_t drums = 0;
        for (const SmfSong& song : conversion.songs)
            drums += song.drum_programs_left_out;
        if (conversion.had_timbres)
            remarks.push_back("The TIMB chunks (the timbres a song asks the game's driver to load) have no place in "
                            "a Standard MIDI file and are left out.");
        if (drums > 0)
            remarks.push_back(plural(drums, "program change", "program changes") +
                            " on channel 10 left out: the MT-32's rhythm part has no programs, and on a General "
                            "MIDI device a program change there selects another drum kit.");
    }

    if (PlaceResult placed = write_files_together(files, source_name, options.force); placed.status != PlaceStatus::DONE)
        return not_written(placed);

    if (options.json) {
        say(json_written(source_name, options.map, standard ? "smf" : "xmi", written, remarks));
        return CheckStatus::EXACT;
    }
    std::string text;
    for (const WrittenFile& entry : written) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", entry.seconds);
        text += "Wrote " + entry.file + ": " + (standard ? "" : "song " + std::to_string(entry.song) + " of ") +
                source_name + ", " + seconds + " s, " + plural(entry.notes, "note", "notes") + ".\n";
    }
    for (const std::string& remark : remarks)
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

// Why a file the check needs could not be had whole, or "".
std::string read_problem(const std::string& name, const FileRead& read, std::uint64_t limit)
{
    switch (read.status) {
    case ReadStatus::DONE:
        break;
    case ReadStatus::CANNOT_OPEN:
    case ReadStatus::READ_FAILED:
        return "cannot read " + name + ": " + read.why;
    case ReadStatus::TOO_LARGE:
        return name + ": too large to check: more than " + std::to_string(limit) +
               " bytes (--max-size sets the bound)";
    }
    return "";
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
    if (options.names.size() > (options.writing != Writing::NONE ? 1u : 2u))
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
