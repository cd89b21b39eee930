// SPDX-License-Identifier: GPL-2.0-or-later
// kalven-check's forms on this side of the per-file form: what became of
// reading and placing as failures, the planned files as the placing's, and
// the run of the one-file forms.
#pragma once

#include "run_options.hpp"
#include "files.hpp"
#include "patch_map.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Why a file the check needs could not be had whole; none when it was.
Failure read_failure(const std::string& name, const FileRead& read, std::uint64_t limit);

// Why the written files were not put in place; none when they were.
Failure place_failure(const PlaceResult& placed);

// The files as write_files_together takes them; they refer to `planned`,
// which must outlive them.
std::vector<NewFile> new_files(const std::vector<PlannedFile>& planned);

// ".mid" of "Song.MID", "" of a name without one.
std::string extension_in_lower_case(const std::string& name);

// Why the planned files are not to be written over what their names hold,
// or under their names, as the writing forms' refusals say: a music file of
// another kind than theirs is never replaced, and a Standard MIDI file is
// never named .xmi.
Failure kind_refusal(const std::vector<PlannedFile>& planned);

// Checks, verifies or writes the one source named.
CheckStatus run_one_file(const Options& options, const PatchTable& table);
