// What kalven-check's forms share, for one file and for a collection alike:
// the options, the statuses, and the planning of each writing form with the
// words of its refusals.
#pragma once

#include "check.hpp"
#include "check_report.hpp"
#include "files.hpp"
#include "patch_map.hpp"
#include "smf_writer.hpp"
#include "writing_plan.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The exit statuses; the first four follow the verdict.
enum class CheckStatus : int {
    EXACT = 0,
    DATA_OR_TIMING = 1,
    STRUCTURE = 2,
    UNREADABLE = 3,
    USAGE_OR_MAP = 4,
    FILE_FAILED = 5,
    INTERRUPTED = 130, // as a shell reports a run that Ctrl-C ended
};

// Far above any real MIDI file, and above what a small machine can hold.
inline constexpr std::uint64_t default_max_size = std::uint64_t{2} << 30;

enum class Writing { NONE, EXACT, SMF };

struct Options {
    std::string map = "patchcnv.txt";
    std::uint64_t max_size = default_max_size;
    bool all = false;
    bool json = false;
    bool force = false;
    bool factory_patches = false;
    bool any_device = false;
    bool each = false;
    unsigned jobs = 0; // 0: as many as the machine has
    std::vector<std::string> map_warnings;
    bool help = false;
    bool version = false;
    Writing writing = Writing::NONE;
    std::string destination;
    std::size_t song = 0; // from 1; 0 for every song
    std::vector<std::string> names;
};

CheckStatus status_of(Verdict verdict);

CheckOptions check_options(const Options& options);

// Why a file the check needs could not be had whole, or "".
std::string read_problem(const std::string& name, const FileRead& read, std::uint64_t limit);

// Why a writing form wrote nothing, in a sentence without its full stop.
std::string place_problem(const PlaceResult& placed);

// What the writing forms go by.
WritingOptions writing_options(const Options& options);

// What writes each planned file; it refers to `smf` and `source`, which must
// outlive it.
std::vector<NewFile> smf_files(const SmfPlan& smf, std::span<const std::uint8_t> source, const PatchTable& table);
