// SPDX-License-Identifier: GPL-2.0-or-later
// kalven-check's work on one file, whichever form asks for it: the check,
// the verify form, the exact copy and the Standard MIDI files, from the
// file's bytes already read to what is to be printed and written. The
// one-file forms, a collection's run and the page all go through it. Pure:
// the files are read and written, and the words printed, by its callers.
#pragma once

#include "byte_stream.hpp"
#include "check.hpp"
#include "collection_report.hpp"
#include "failure.hpp"
#include "patch_map.hpp"
#include "writing_forms.hpp"
#include "writing_plan.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Far above any real MIDI file, and above what a small machine can hold.
inline constexpr std::uint64_t default_max_size = std::uint64_t{2} << 30;

// A file alone, as the one-file forms print it, or as a row of a
// collection's run: its verdict line, and JSON Lines.
enum class Layout : std::uint8_t { ALONE, ROW };

struct FormOptions {
    FileForm form = FileForm::CHECK;
    Layout layout = Layout::ALONE;
    bool all = false;
    bool json = false;
    bool factory_patches = false;
    bool any_device = false;
    std::size_t song = 0; // from 1; 0 for every song
    std::size_t loops = 0; // --loops: every loop's passes, written out; 0 keeps loops as loops (sound: 2 passes)
    std::string map = "patchcnv.txt";
    std::vector<std::string> map_warnings; // map_warning's words for each suspect line
    SoundOptions sounds;                   // --setup's messages and --timbres' map
    std::string_view separators = "/";     // what may stand between folders in a destination
};

// A source that begins with neither MThd nor FORM, which KALVEN refuses, is
// read no further than its first four bytes: they are all KALVEN copies of it.
inline constexpr std::size_t first_bytes_read = 4;

// Whether a source whose first bytes these are is to be read on.
bool reads_past_first_bytes(std::span<const std::uint8_t> first_bytes);

struct FileInput {
    std::string name;                       // the source, as its report names it
    std::span<const std::uint8_t> source;   // as read, whole or its first bytes
    std::int64_t length = -1;               // the file's own length, -1 when not known
    std::string copy_name{};                // the verify form's copy
    std::span<const std::uint8_t> copy{};
    std::string destination{};              // the writing forms': where the copy goes
    std::int64_t copy_length = -1;          // the copy file's length, when `copy` is only its first bytes
};

struct FileOutcome {
    CheckStatus status = CheckStatus::EXACT;
    bool counts = true; // whether its status counts towards a collection's
    // The report or document to print; of the writing forms, what was
    // written, to print once the files are in place.
    std::string out;
    std::vector<std::string> warnings; // device_warning's words, for standard error first
    Failure failure;                   // why it was not checked or written
    CollectionTally tally;
    std::vector<PlannedFile> files;
    CheckResult result; // of the check and the verify form
    // Of a form whose files are worded once written (the audio): `out` made
    // from what became of each file, in the order of `files`.
    std::function<std::string(const std::vector<SoundMade>&)> worded;
};

// Checks, verifies or plans the writing of one file as `options` ask.
FileOutcome work_on_file(const FormOptions& options, const FileInput& input, const PatchTable& table);

// A file that could not be read, or was not to be written or could not be:
// in a row its line or document and its count; alone only the document of
// --json, the failure being the caller's to say.
FileOutcome failed_file(const FormOptions& options, const std::string& source, const std::string& copy,
                        const Failure& failure);

// A file of a collection that is not music, or not a file to open.
FileOutcome skipped_file();

CheckStatus status_of(Verdict verdict);
