// SPDX-License-Identifier: GPL-2.0-or-later
// The words of the device messages and what they tell: the names of the
// devices, the MT-32's areas and timbre groups, what a message is and
// sets, why it is broken, and what tells what the music was written for.
#pragma once

#include "device_report.hpp"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

struct DeviceNames {
    Device device;
    bool answer; // music may be written for it
    std::string_view json;
    std::string_view short_name;
    std::string_view long_name;
};

// A row a device, in the order of the enum, which is also the order of the
// collection's table.
inline constexpr DeviceNames device_table[] = {
    {Device::MT32, true, "mt32", "MT-32", "the MT-32"},
    {Device::GM, true, "gm", "General MIDI", "General MIDI"},
    {Device::GS, true, "gs", "GS", "a GS device"},
    {Device::XG, true, "xg", "XG", "an XG device"},
    {Device::OTHER, false, "other", "other", "another device"},
    {Device::UNKNOWN, true, "unknown", "unknown", "unknown"},
};

inline constexpr std::size_t device_count = std::size(device_table);

// device_names looks a row up by the enum's value.
static_assert([] {
    for (std::size_t i = 0; i < device_count; ++i)
        if (static_cast<std::size_t>(device_table[i].device) != i)
            return false;
    return true;
}());

constexpr const DeviceNames& device_names(Device device) { return device_table[static_cast<std::size_t>(device)]; }

std::string_view area_name(Mt32Area area);     // "patch-temp", "rhythm-temp", ...
std::string_view group_name(TimbreGroup group); // "A", "B", "memory", "rhythm"

// "GM System On", "MT-32 write to patch memory", ...
std::string message_what(const DeviceMessage& message);

// Why a message is broken: "no closing F7", ...; "" for a whole one.
std::string problem_words(const DeviceMessage& message);

// A short text for each patch, timbre, part or field a write sets:
// "program 1: timbre A 10", "part 2 off", ...
std::vector<std::string> set_words(const Mt32Message& mt32);

// What tells what the music was written for, a sentence each:
// "GM System On at byte 22 (track 1, tick 0)", ...
std::vector<std::string> evidence_words(const DeviceReport& report);

// Why music cannot be read to its end or written, in a few words.
std::string_view irregularity_words(MidiProblem problem);

// Where a set-up file stops being MT-32 messages, and why.
std::string setup_read_words(const SetupFileRead& read);
