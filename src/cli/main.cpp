// SPDX-License-Identifier: GPL-2.0-or-later
// KALVEN SOURCE DESTINATION: copies an MT-32 MIDI or XMI file with every
// program change mapped through patchcnv.txt to a General MIDI program.
#include "console.hpp"
#include "exit_status.hpp"
#include "files.hpp"
#include "patch_map.hpp"
#include "platform.hpp"
#include "scanner.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view banner = "KALVEN MT-32 to General MIDI\n"
                                    "Version 1.2 7-13-1993\n"
                                    "Converts MID or XMI files written for the MT-32 into General "
                                    "MIDI patches\n"
                                    "By: the KALVEN developers, 7/13/93\n";

// Which name a failure's message shows in place of its %s.
enum class Shows { NOTHING, SOURCE, DESTINATION };

struct Failure {
    ExitStatus status;
    Shows shows;
    std::string_view message;
};

constexpr Failure failures[] = {
    {ExitStatus::MISSING_ARGUMENT, Shows::NOTHING,
     "\nError:\nSource or destination file missing from command line!\n"
     "Operation:\n   Type:\nKALVEN infile.mid outfile.mid\n"},
    {ExitStatus::SAME_NAMES, Shows::NOTHING, "Source and destination files cannot be the same!\n"},
    {ExitStatus::NO_SOURCE, Shows::SOURCE,
     "I couldn't find the source file: \"%s\"!\nNo such file exists"},
    {ExitStatus::DECLINED, Shows::NOTHING, "No.\nExiting without conversion.\n"},
    {ExitStatus::CANNOT_CREATE, Shows::DESTINATION,
     "\nThere was an error trying to create the destination file \"%s\"!"},
    {ExitStatus::NO_PATCH_MAP, Shows::NOTHING,
     "\nWe couldn't open the PATCHCNV.TXT file, which holds the\n"
     "conversion information.  Cannot run!\n"},
    {ExitStatus::SHORT_PATCH_MAP, Shows::NOTHING,
     "\nPATCHCNV.TXT is shorter than it should be, failing!\n"},
    // The scan has told why already.
    {ExitStatus::BAD_FORMAT, Shows::NOTHING, ""},
    {ExitStatus::WRITE_FAILED, Shows::DESTINATION,
     "\nThere was an error writing the destination file \"%s\"!\n"},
    {ExitStatus::READ_FAILED, Shows::SOURCE, "\nThere was an error reading the source file \"%s\"!\n"},
};

struct Run {
    std::string_view source_name;
    std::string_view destination_name;
    FileHandle source;
    FileHandle destination;
    Console& console;
};

// Tells the failure, closes what is open and hands back the status to stop with.
ExitStatus stop(Run& run, ExitStatus status)
{
    for (const Failure& failure : failures) {
        if (failure.status != status)
            continue;
        std::string_view name = failure.shows == Shows::SOURCE        ? run.source_name
                                : failure.shows == Shows::DESTINATION ? run.destination_name
                                                                      : std::string_view();
        console_format(run.console, failure.message, {name});
    }
    close_file(run.source);
    close_file(run.destination);
    console_flush(run.console);
    return status;
}

ExitStatus convert(Run& run)
{
    if (run.source_name.empty() || run.destination_name.empty())
        return stop(run, ExitStatus::MISSING_ARGUMENT);
    if (run.source_name == run.destination_name)
        return stop(run, ExitStatus::SAME_NAMES);

    // The names are whole strings of the command line, so they end in a terminator.
    run.source = open_for_reading(run.source_name.data());
    if (!is_open(run.source))
        return stop(run, ExitStatus::NO_SOURCE);

    switch (probe_destination(run.destination_name.data(), run.source)) {
    case Probe::SAME_AS_SOURCE:
        return stop(run, ExitStatus::SAME_NAMES);
    case Probe::NOT_A_FILE: // asked about as any destination that exists
    case Probe::EXISTS: {
        // The question goes out only once the terminal is ready for the
        // key, so that a quick answer is neither echoed nor lost.
        console_compose(run.console, "Destination file \"%s\" already exists!\nOverwrite? (Y/N) ",
                        {run.destination_name});
        int key = read_key([&] { console_flush(run.console); });
        if (key != 'Y' && key != 'y')
            return stop(run, ExitStatus::DECLINED);
        break;
    }
    case Probe::ABSENT:
        break;
    }

    run.destination = create_for_writing(run.destination_name.data());
    if (!is_open(run.destination))
        return stop(run, ExitStatus::CANNOT_CREATE);

    PatchTable patch_table;
    if (ExitStatus loaded = load_patch_table(patch_table); loaded != ExitStatus::COMPLETED)
        return stop(run, loaded);

    console_format(run.console, "\nConverting \"%s\" into General MIDI to \"%s\".\n",
                   {run.source_name, run.destination_name});

    ConvertResult result =
        convert_file(run.source, run.destination, patch_table, run.source_name, run.console);
    if (result.status != ExitStatus::COMPLETED)
        return stop(run, result.status);

    // A write that failed late shows only when the file is closed.
    close_file(run.source);
    if (!close_file(run.destination))
        return stop(run, ExitStatus::WRITE_FAILED);

    char digits[20];
    auto counted = std::to_chars(digits, digits + sizeof digits, result.bytes_processed);
    console_format(run.console, "Completed! File %s now is a \"GM\" file!\nBytes processed: %s.",
                   {run.destination_name,
                    std::string_view(digits, static_cast<std::size_t>(counted.ptr - digits))});
    console_flush(run.console);
    return ExitStatus::COMPLETED;
}

Console console;

} // namespace

int main(int argc, char** argv)
{
    claim_standard_streams();
    fail_writes_past_size_limit();
    console.sink = &standard_output();
    console.flush_each_message = stdout_is_terminal();

    // Exactly the first two arguments count; an absent one is empty.
    std::vector<std::string> args = program_arguments(argc, argv);
    args.resize(std::max<std::size_t>(args.size(), 3));
    Run run{args[1], args[2], {}, {}, console};
    console_text(console, banner);
    console_end_message(console);
    return static_cast<int>(convert(run));
}
