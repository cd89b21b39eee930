// The one table of kalven-check's failures and refusals: for each, its exit
// status, whether the usage follows it, how a collection's table counts the
// file it befalls, and its words, a pattern the failure's names and numbers
// fill. The command line and the page say them alike.
#pragma once

#include "failure.hpp"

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
    // {device} for the device warning of the source, without its full stop.
    std::string_view pattern;
    std::string_view one = "";
    std::string_view many = "";
};

const FailureEntry& failure_entry(FailureKind kind);

inline CheckStatus failure_status(FailureKind kind) { return failure_entry(kind).status; }

// The failure in a sentence without its full stop.
std::string failure_words(const Failure& failure);
