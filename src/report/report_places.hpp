// SPDX-License-Identifier: GPL-2.0-or-later
// The places the reports tell, shared by the text and JSON reports and the
// part on the file's own sounds.
#pragma once

#include "check.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// "byte 40 (track 2, tick 96)"
std::string place(const CheckResult& result, std::uint64_t offset, std::int32_t track, std::int64_t tick);

// "setup.syx, byte 12"
std::string setup_place_words(const CheckResult& result, std::uint64_t offset);

// A place in the file is its offset; one in the set-up file says so.
nlohmann::ordered_json place_value(const DeviceReport& devices, std::uint64_t offset);
