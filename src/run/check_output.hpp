// SPDX-License-Identifier: GPL-2.0-or-later
// What kalven-check says: the report on standard output, and on standard
// error its warnings and every failure, each from the one table of
// failure_words.hpp.
#pragma once

#include "failure.hpp"

#include <string>
#include <string_view>

// Readies standard output, a line at a time on a terminal.
void start_output();

void say(std::string_view text);

void flush_output();

// "kalven-check: warning: ..."
void warn(const std::string& words);

// "kalven-check: ...", of what is worth knowing and no failure.
void note(const std::string& words);

// Says the failure, and the usage after it where the table says so; the
// status the table gives it.
CheckStatus complain(const Failure& failure);

// The status of a run that a signal stopped: 128 and the signal's number.
CheckStatus stopped_status();
