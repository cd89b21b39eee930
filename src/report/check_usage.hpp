// SPDX-License-Identifier: GPL-2.0-or-later
// kalven-check's usage block, said after a usage failure, and its --help.
#pragma once

#include <span>
#include <string>
#include <string_view>

extern const std::string_view usage_text;
// The line that closes the usage block after a failure.
extern const std::string_view try_help_text;

// An option as --help shows it: "  -j N, --jobs N" and its words, a line
// each, those after the first under the first.
struct OptionHelp {
    std::string_view name;        // "--jobs"
    char short_name = 0;          // 'j' for -j, 0 for none
    std::string_view placeholder; // "N", "" for an option that takes no value
    std::string_view lines;       // its words, the lines parted by '\n'
};

// --help: its prose around the lines of these options, in their order.
std::string check_help(std::span<const OptionHelp> options);
