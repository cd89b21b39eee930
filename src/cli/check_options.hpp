// SPDX-License-Identifier: GPL-2.0-or-later
// kalven-check's options, each declared once: how --help shows it, how its
// value is read and where it goes, and the form it goes with. The parse and
// the option lines of --help are made from this table.
#pragma once

#include "check_usage.hpp"
#include "failure.hpp"
#include "run_options.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How an option's value is read.
enum class Read : std::uint8_t {
    FLAG,      // it takes none
    PATH,      // a file's or a folder's name, given the system's separators
    COUNT,     // digits alone, from low to high
    SIZE,      // bytes, or KiB, MiB, GiB with K, M, G
    DEVICE_ID, // a count, or 0x and hexadecimal digits, from low to high
    WORD,      // one of the row's words
};

// The form an option goes with: used without it, it is a usage failure.
// When several are, the first of this order is told.
// WRITE_SMF: the forms that write songs (--write-smf, --write-audio).
enum class Belongs : std::uint8_t { EVERY_FORM, WRITING_FORMS, WRITE_SMF, WRITE_AUDIO, SETUP };

// Whether the command line asks for that form.
bool asked(Belongs form, const Options& options);

// A value as read: its text (a PATH's in the system's separators), its
// number (a WORD's: which of the words).
struct OptionValue {
    std::string text;
    std::uint64_t number = 0;
};

struct CheckOption {
    OptionHelp help;
    Read read = Read::FLAG;
    void (*store)(Options&, const OptionValue&) = nullptr;
    std::uint64_t low = 0; // COUNT and DEVICE_ID
    std::uint64_t high = 0;
    std::span<const std::string_view> words{}; // WORD
    FailureKind bad = FailureKind::NONE;       // a value it cannot take
    FileForm form = FileForm::CHECK;           // the writing form it asks for, if it is one
    Belongs belongs = Belongs::EVERY_FORM;
    FailureKind without = FailureKind::NONE; // used without the form it belongs to
    // Of two options as near to an unknown one, the one told as its likely
    // slip is that of the lower rank (then the first here): the program's
    // order since it first told slips.
    std::uint8_t slip_rank = UINT8_MAX;
};

// In the order --help shows them.
extern const std::span<const CheckOption> check_options;

// kalven-check's --help: its prose around these options' lines.
extern const std::string help_text;
