// SPDX-License-Identifier: GPL-2.0-or-later
// kalven-check over a whole collection: folders (or, with --each, any names)
// checked, verified against a converted collection, or written into a
// folder, one line a file in the order of their paths, then a table.
#pragma once

#include "run_options.hpp"
#include "patch_map.hpp"

// Runs it; the status is the worst over the files checked, or the reason
// the run could not begin, or INTERRUPTED.
CheckStatus run_collection(const Options& options, const PatchTable& table);
