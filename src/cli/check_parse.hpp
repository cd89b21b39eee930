// kalven-check's command line read: the options and the form they ask for,
// or the usage failure that stops it.
#pragma once

#include "failure.hpp"
#include "file_form.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Options {
    FormOptions file; // how each file is checked or written, and shown
    std::uint64_t max_size = default_max_size;
    bool force = false;
    bool each = false;
    unsigned jobs = 0; // 0: as many as the machine has
    bool help = false;
    bool version = false;
    bool collection = false; // a run over a collection, not one file's
    std::string destination;
    std::vector<std::string> names;

    bool writes() const { return file.form == FileForm::WRITE_EXACT || file.form == FileForm::WRITE_SMF; }
};

extern const std::string_view usage_text;
extern const std::string_view help_text;

// The options and their rules, the form among them. Options may stand
// anywhere before "--"; "--map FILE" and "--map=FILE" are the same. With
// --help or --version the names are not looked at.
Failure parse_arguments(const std::vector<std::string>& args, Options& options);

// Whether the names are a collection (--each, or a folder as the source),
// and the rules of a collection's forms. Read after the map, which is told
// first when both are wrong.
Failure parse_names(Options& options);
