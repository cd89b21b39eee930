// SPDX-License-Identifier: GPL-2.0-or-later
// The one table of kalven-check's failures and refusals: for each, its exit
// status, whether the usage follows it, how a collection's table counts the
// file it befalls, and its words, a pattern the failure's names and numbers
// fill. The command line and the page say them alike.
#pragma once

#include "failure.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// How a collection's table counts a file that a failure befalls.
enum class Tallied : std::uint8_t {
    FAILED,  // it could not be read or written
    REFUSED, // it is not to be written
    KEPT,    // its copy is there already
    MISSING, // the verify form found no copy of it
};

struct FailureEntry {
    FailureKind kind;
    CheckStatus status;
    bool shows_usage;
    Tallied tallied;
    // {name}, {other}, {destination}, {why} and {number} stand for the
    // failure's own; {count} for its count with the noun `one` or `many`;
    // {device} for the device warning of the source, without its full stop;
    // {device_name} and {device_long_name} for the device's names alone.
    std::string_view pattern;
    // A refused or kept file's line in a collection, after its path: a few
    // words and no names, short enough for a line of a terminal.
    std::string_view brief = "";
    // The whole reason without the names, said once in a collection's table
    // for all the files it befalls.
    std::string_view reason = "";
    std::string_view one = "";
    std::string_view many = "";
};

// At most this many characters follow the path in a refused or kept file's
// line.
inline constexpr std::size_t brief_room = 60;

const FailureEntry& failure_entry(FailureKind kind);

inline CheckStatus failure_status(FailureKind kind) { return failure_entry(kind).status; }

// The failure in a sentence without its full stop.
std::string failure_words(const Failure& failure);

// Its brief and its reason, filled in the same way; "" for a failure that
// has none.
std::string brief_words(const Failure& failure);
std::string reason_words(const Failure& failure);
