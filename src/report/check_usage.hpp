// SPDX-License-Identifier: GPL-2.0-or-later
// kalven-check's usage block, said after a usage failure, and its --help.
#pragma once

#include <string_view>

extern const std::string_view usage_text;
extern const std::string_view help_text;
// The line that closes the usage block after a failure.
extern const std::string_view try_help_text;
