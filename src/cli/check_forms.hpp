// What kalven-check's forms share, for one file and for a collection alike:
// the options, the statuses, and the planning of each writing form with the
// words of its refusals.
#pragma once

#include "check.hpp"
#include "check_report.hpp"
#include "files.hpp"
#include "patch_map.hpp"
#include "smf_writer.hpp"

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

// "music.mid" for song 2 is "music-2.mid"; a name without an extension gets
// the number at its end.
std::string song_file_name(const std::string& destination, std::size_t song);

// Whether a source is to be written for the device its own messages name:
// a file for General MIDI, GS or XG is refused without --any-device, one
// that only likely is gets a warning.
struct DeviceVerdict {
    std::string warning; // to be said, written or not
    std::string refusal; // why it is not written; "" when it is
};

DeviceVerdict judge_device(const Options& options, const DeviceReport& devices, const std::string& source_name,
                           const std::string& destination);

// The exact copy's plan of a source to be written as `what` ("an exact
// copy"); the refusal, or "", when its structure does not read to the end or
// it is not to be written for the device it names.
std::string plan_for_writing(const Options& options, const std::vector<std::uint8_t>& source,
                             const std::string& source_name, const std::string& destination, std::string_view what,
                             ExactPlan& plan, std::string& warning);

// The files --write-smf makes of one source.
struct SmfPlan {
    bool standard = false; // a Standard MIDI source, which gets its exact copy
    ExactPlan plan;
    SmfConversion conversion;
    std::vector<WrittenFile> written;
    std::vector<std::string> remarks;
    std::string warning;
    std::string refusal;     // why nothing is written
    bool usage_error = false; // the refusal is of a --song that names no song
};

// Plans the files of `source` named from `destination`: the songs of an XMI
// file, or song `song` alone (from 1; 0 for all), or the exact copy of a
// Standard MIDI file.
void plan_smf(const Options& options, const std::vector<std::uint8_t>& source, const std::string& source_name,
              const std::string& destination, std::size_t song, const PatchTable& table, SmfPlan& smf);

// What writes each planned file; it refers to `smf` and `source`, which must
// outlive it.
std::vector<NewFile> smf_files(const SmfPlan& smf, const std::vector<std::uint8_t>& source, const PatchTable& table);
