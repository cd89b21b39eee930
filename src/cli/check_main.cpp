// kalven-check: tells what KALVEN's conversion does to a file beyond its
// program numbers, verifies a copy made before, or writes the exact copy.
#include "check.hpp"
#include "check_report.hpp"
#include "console.hpp"
#include "files.hpp"
#include "patch_map.hpp"
#include "platform.hpp"

#include <memory>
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
    "       kalven-check [OPTION]... --write-exact DESTINATION SOURCE\n";

constexpr std::string_view help =
    "Tells what KALVEN's conversion does to SOURCE, a Standard MIDI or XMI file,\n"
    "beyond mapping its program numbers; with CONVERTED, how that copy differs\n"
    "from SOURCE and whether it is what KALVEN makes of it; with --write-exact,\n"
    "writes the exact copy: every real program number mapped, no other byte\n"
    "changed.\n"
    "\n"
    "  --map FILE               the map (default: patchcnv.txt in the current directory)\n"
    "  --all                    show every line of the report\n"
    "  --json                   print one JSON document instead of the report\n"
    "  --write-exact DESTINATION  write the exact copy of SOURCE there\n"
    "  --force                  let --write-exact replace an existing DESTINATION\n"
    "  --help                   show this and stop\n"
    "  --version                show the version and stop\n"
    "  --                       what follows is a name, even when it begins with -\n"
    "\n"
    "Exit status: 0 the conversion is exact, 1 it changes data or timing,\n"
    "2 it changes structure, 3 the file cannot be read as music, 4 a usage or\n"
    "map error, 5 a file could not be read or written, or --write-exact refused.\n";

struct Options {
    std::string map = "patchcnv.txt";
    bool all = false;
    bool json = false;
    bool force = false;
    bool help = false;
    bool version = false;
    std::string exact_destination;
    bool write_exact = false;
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
        bool takes_value = name == "--map" || name == "--write-exact";
        if (has_value && !takes_value) {
            complain("option " + name + " takes no value");
            return false;
        }
        if (name == "--map") {
            if (!take_value(options.map))
                return false;
        } else if (name == "--write-exact") {
            if (!take_value(options.exact_destination))
                return false;
            options.write_exact = true;
        } else if (name == "--all") {
            options.all = true;
        } else if (name == "--json") {
            options.json = true;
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

// The whole of a file in memory; false when it could not be read.
bool read_whole(const std::string& name, std::vector<std::uint8_t>& bytes)
{
    FileHandle file = open_for_reading(name.c_str());
    if (!is_open(file))
        return false;
    std::int64_t size = regular_file_size(file);
    bytes.clear();
    if (size > 0)
        bytes.reserve(static_cast<std::size_t>(size));
    std::vector<std::uint8_t> block(128 * 1024);
    for (;;) {
        std::ptrdiff_t got = read_file(file, block);
        if (got < 0) {
            close_file(file);
            return false;
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
    }
    close_file(file);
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

CheckStatus write_exact(const Options& options, const std::vector<std::uint8_t>& source,
                        const PatchTable& table)
{
    const std::string& destination = options.exact_destination;
    const std::string& source_name = options.names[0];
    ExactPlan plan = plan_exact_copy(source);
    if (!plan.structure.complete()) {
        std::string why = plan.structure.format == MusicFormat::NONE
                              ? "it is neither a Standard MIDI nor an XMI file"
                              : plan.structure.irregularities.front().what + " at byte " +
                                    std::to_string(plan.structure.irregularities.front().offset);
        complain("not writing an exact copy of " + source_name + ": its structure cannot be read to the end (" +
                 why + ")");
        return CheckStatus::FILE_FAILED;
    }
    FileHandle probe_source = open_for_reading(source_name.c_str());
    Probe probe = probe_destination(destination.c_str(), probe_source);
    close_file(probe_source);
    if (probe == Probe::SAME_AS_SOURCE || destination == source_name) {
        complain("not writing " + destination + ": it is the source itself");
        return CheckStatus::FILE_FAILED;
    }
    if (probe == Probe::EXISTS && !options.force) {
        complain(destination + " exists already; --force replaces it");
        return CheckStatus::FILE_FAILED;
    }

    std::string temporary;
    FileHandle file = create_temporary_beside(destination, temporary);
    if (!is_open(file)) {
        complain("cannot create a file beside " + destination + ": " + last_error_text());
        return CheckStatus::FILE_FAILED;
    }
    FileSink sink(file);
    bool written = write_exact_copy(source, plan, table, sink) && sync_file(file);
    written = close_file(file) && written;
    if (!written) {
        std::string why = last_error_text();
        remove_file(temporary);
        complain("writing " + destination + " failed (" + why + "); nothing was left behind");
        return CheckStatus::FILE_FAILED;
    }
    Placed placed = move_into_place(temporary, destination, options.force);
    if (placed != Placed::DONE) {
        std::string why = last_error_text();
        remove_file(temporary);
        complain(placed == Placed::EXISTS ? destination + " appeared while the copy was written; it is left alone"
                                          : "cannot put the copy in place as " + destination + ": " + why);
        return CheckStatus::FILE_FAILED;
    }
    say("Wrote " + destination + ": the exact copy of " + source_name + ", " + std::to_string(plan.programs.size()) +
        (plan.programs.size() == 1 ? " program change" : " program changes") + " mapped, no other byte changed.\n");
    return CheckStatus::EXACT;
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
    if (options.names.size() > (options.write_exact ? 1u : 2u))
        return usage_error("too many names");
    if (options.force && !options.write_exact)
        return usage_error("--force goes with --write-exact");

    PatchTable table;
    switch (load_patch_table_from(options.map.c_str(), table)) {
    case ExitStatus::COMPLETED:
        break;
    case ExitStatus::NO_PATCH_MAP:
        complain("cannot open the map " + options.map);
        return CheckStatus::USAGE_OR_MAP;
    default:
        complain("the map " + options.map + " is shorter than 128 lines");
        return CheckStatus::USAGE_OR_MAP;
    }

    std::vector<std::uint8_t> source;
    if (!read_whole(options.names[0], source)) {
        complain("cannot read " + options.names[0] + ": " + last_error_text());
        return CheckStatus::FILE_FAILED;
    }
    if (options.write_exact)
        return write_exact(options, source, table);

    std::vector<std::uint8_t> copy;
    bool verify = options.names.size() == 2;
    if (verify && !read_whole(options.names[1], copy)) {
        complain("cannot read " + options.names[1] + ": " + last_error_text());
        return CheckStatus::FILE_FAILED;
    }
    CheckResult result = verify ? check_conversion(source, table, std::span<const std::uint8_t>(copy))
                                : check_conversion(source, table);
    ReportNames names{options.names[0], verify ? options.names[1] : std::string(), options.map};
    say(options.json ? json_report(result, names) : text_report(result, names, options.all));
    return status_of(result.verdict);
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
