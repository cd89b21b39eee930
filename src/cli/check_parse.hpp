// SPDX-License-Identifier: GPL-2.0-or-later
// kalven-check's command line read: the options and the form they ask for,
// or the usage failure that stops it.
#pragma once

#include "check_options.hpp"
#include "failure.hpp"
#include "run_options.hpp"

#include <string>
#include <vector>

// The options and their rules, the form among them. Options may stand
// anywhere before "--"; "--map FILE" and "--map=FILE" are the same. With
// --help or --version the names are not looked at.
Failure parse_arguments(const std::vector<std::string>& args, Options& options);

// Whether the names are a collection (--each, or a folder as the source),
// and the rules of a collection's forms. Read after the map, which is told
// first when both are wrong.
Failure parse_names(Options& options);

// The value of an option that takes one, read as its row says and stored.
Failure read_option_value(const CheckOption& option, const std::string& text, Options& options);
