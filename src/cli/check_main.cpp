// SPDX-License-Identifier: GPL-2.0-or-later
// kalven-check: tells what KALVEN's conversion does to a file beyond its
// program numbers, verifies a copy made before, or writes the exact copy.
#include "audio_files.hpp"
#include "check_collection.hpp"
#include "check_forms.hpp"
#include "check_output.hpp"
#include "check_parse.hpp"
#include "check_report.hpp"
#include "check_usage.hpp"
#include "collection.hpp"
#include "files.hpp"
#include "inputs.hpp"
#include "patch_map.hpp"
#include "platform.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

// The map --map names, else patchcnv.txt in the current folder, else the
// example map installed with the program, so that a first run after an
// install works from any folder.
Failure find_map(Options& options)
{
    const std::string here = options.file.map;
    if (options.map_named || probe_destination(here.c_str(), {}) != Probe::ABSENT)
        return {};
    std::string folder = program_folder();
    if (folder.empty())
        return {FailureKind::MAP_NOT_HERE, here};
    std::string data = installed_data_folder.empty() ? folder : join_path(folder, std::string(installed_data_folder));
    std::string resolved = resolved_path(data);
    std::string installed = join_path(resolved.empty() ? data : resolved, here);
    if (probe_destination(installed.c_str(), {}) == Probe::ABSENT)
        return {.kind = FailureKind::MAP_NOT_FOUND, .name = here, .other = installed};
    options.file.map = installed;
    note(installed_map_note(installed));
    return {};
}

// A FIFO, a device or a socket given for a file the options read: never
// opened, since an open or a read of it may wait forever.
Failure not_a_file(const std::string& name, const char* option)
{
    if (name.empty() || node_kind(name.c_str()) != NodeKind::OTHER)
        return {};
    return {.kind = FailureKind::OPTION_FILE_NOT_A_FILE, .name = name, .other = option};
}

// Reads the map, and names its suspect lines; the writing forms warn of
// them before anything else.
Failure load_map(Options& options, PatchTable& table)
{
    if (Failure failure = not_a_file(options.file.map, "--map"))
        return failure;
    std::vector<std::uint8_t> text;
    bool read_failed = false;
    if (!read_map_text(options.file.map.c_str(), text, read_failed))
        return {FailureKind::MAP_CANNOT_OPEN, options.file.map};
    MapInput map;
    if (Failure failure = load_map_input(text, read_failed, options.file.map, map))
        return failure;
    table = map.table;
    for (std::string& warning : map.warnings)
        options.file.map_warnings.push_back(std::move(warning));
    if (options.writes())
        for (const std::string& warning : options.file.map_warnings)
            warn(warning);
    return {};
}

// A timbre map or a set-up file is small; its bound is the music's.
Failure read_beside(const std::string& name, const Options& options, FailureKind cannot_open,
                    std::vector<std::uint8_t>& bytes)
{
    FileRead read = read_bounded(name, options.max_size, bytes);
    if (read.status == ReadStatus::DONE)
        return {};
    if (read.status == ReadStatus::TOO_LARGE)
        return {.kind = FailureKind::TOO_LARGE, .name = name, .number = options.max_size};
    return {.kind = cannot_open, .name = name, .why = read.why.empty() ? "not a file" : read.why};
}

// --timbres and --setup: read once, for every file of the run.
Failure load_sounds(Options& options)
{
    SoundOptions& sounds = options.file.sounds;
    if (Failure failure = not_a_file(options.timbres, "--timbres"))
        return failure;
    if (Failure failure = not_a_file(options.setup, "--setup"))
        return failure;
    std::vector<std::uint8_t> bytes;
    if (!options.timbres.empty()) {
        if (Failure failure = read_beside(options.timbres, options, FailureKind::TIMBRES_CANNOT_OPEN, bytes))
            return failure;
        if (Failure failure = load_timbres_input(bytes, options.timbres, sounds.timbres))
            return failure;
    }
    if (!options.setup.empty()) {
        if (Failure failure = read_beside(options.setup, options, FailureKind::SETUP_CANNOT_OPEN, bytes))
            return failure;
        if (Failure failure = load_setup_input(bytes, options.setup, options.setup_song, sounds.device_id, sounds))
            return failure;
    }
    return {};
}

CheckStatus run(const std::vector<std::string>& args)
{
    Options options;
    if (Failure failure = parse_arguments(args, options))
        return complain(failure);
    if (options.help) {
        say(std::string(usage_text) + "\n" + std::string(help_text));
        return CheckStatus::EXACT;
    }
    if (options.version) {
        say("kalven-check " KALVEN_VERSION "\n");
        return CheckStatus::EXACT;
    }
    // Refused before anything else where the audio engine is not built.
    if (options.file.form == FileForm::WRITE_AUDIO && !audio_built())
        return complain(ready_audio(options));
    PatchTable table;
    if (Failure failure = find_map(options))
        return complain(failure);
    if (Failure failure = load_map(options, table))
        return complain(failure);
    if (Failure failure = load_sounds(options))
        return complain(failure);
    if (Failure failure = parse_names(options))
        return complain(failure);
    if (Failure failure = ready_audio(options))
        return complain(failure);
    if (!options.collection)
        return run_one_file(options, table);
    flush_output();
    return run_collection(options, table);
}

} // namespace

int main(int argc, char** argv)
{
    claim_standard_streams();
    start_output();
    CheckStatus status = run(program_arguments(argc, argv));
    flush_output();
    return static_cast<int>(status);
}
