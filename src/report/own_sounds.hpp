// SPDX-License-Identifier: GPL-2.0-or-later
// The part "The file's own sounds": each memory timbre the music uploads,
// its name, the program or drum key chosen and why; as text and as JSON.
#pragma once

#include "check.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The report's lines: the timbres that music calls up.
std::vector<std::string> own_sound_lines(const CheckResult& result);

// --json's "timbres": every upload, called up or not.
nlohmann::ordered_json timbre_entries(const CheckResult& result);
