// SPDX-License-Identifier: GPL-2.0-or-later
// The byte primitives of MIDI and IFF files: chunk tags, big-endian
// numbers and the variable-length number, read and written. Every reader
// and writer of the formats uses these.
#pragma once

#include "midi_problem.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Whether `what` stands at `at` of `bytes`, wholly inside them.
inline bool has_at(std::span<const std::uint8_t> bytes, std::uint64_t at, std::span<const std::uint8_t> what)
{
    return at <= bytes.size() && bytes.size() - at >= what.size() &&
           std::equal(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A four-character chunk tag at `at`.
inline bool is_tag(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view tag)
{
    return has_at(bytes, at, {reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()});
}

// Four printable characters, as every IFF and SMF chunk tag is.
inline bool looks_like_tag(std::span<const std::uint8_t> bytes, std::uint64_t at)
{
    if (at > bytes.size() || bytes.size() - at < 4)
        return false;
    for (std::uint64_t i = at; i < at + 4; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return false;
    return true;
}

// The four bytes at `at`, most significant first; 0 where fewer remain.
inline std::uint32_t big_endian_32(std::span<const std::uint8_t> bytes, std::uint64_t at)
{
    if (at > bytes.size() || bytes.size() - at < 4)
        return 0;
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

inline void put_big_endian_32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A variable-length number as read: its value, its length in bytes, and
// what is wrong with it, if anything.
struct Quantity {
    std::uint32_t value = 0;
    std::uint32_t length = 0;
    MidiProblem problem = MidiProblem::NONE;
};

// The longest variable-length number a file may hold: four bytes.
inline constexpr std::uint32_t longest_quantity = 4;

// Reads the variable-length number at `at` that must end before `end`.
inline Quantity read_quantity(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t end)
{
    // Most are one byte.
    if (at < end && bytes[at] < 0x80) [[likely]]
        return {bytes[at], 1, MidiProblem::NONE};
    Quantity quantity;
    for (;;) {
        if (at + quantity.length >= end) {
            quantity.problem = MidiProblem::QUANTITY_PAST_CHUNK;
            return quantity;
        }
        std::uint8_t byte = bytes[at + quantity.length++];
        quantity.value = quantity.value << 7 | (byte & 0x7F);
        if (byte < 0x80)
            return quantity;
        if (quantity.length == longest_quantity) {
            quantity.problem = MidiProblem::QUANTITY_TOO_LONG;
            return quantity;
        }
    }
}

// Writes `value` (below 0x10000000) as a variable-length number at `at`,
// which has room for four bytes; returns the end of it.
inline std::uint8_t* write_quantity(std::uint8_t* at, std::uint32_t value)
{
    int shift = 21;
    while (shift > 0 && (value >> shift) == 0)
        shift -= 7;
    for (; shift > 0; shift -= 7)
        *at++ = static_cast<std::uint8_t>(0x80 | (value >> shift & 0x7F));
    *at++ = static_cast<std::uint8_t>(value & 0x7F);
    return at;
}

// Appends `value` (below 0x10000000) as a variable-length number.
inline void put_quantity(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t bytes[4];
    out.insert(out.end(), bytes, write_quantity(bytes, value));
}

// The controllers that set registered parameter `parameter` of `channel`
// (0 to 15) to `msb`, `lsb`, then select the null parameter, so that a
// later data entry changes nothing.
inline std::array<std::array<std::uint8_t, 3>, 6> rpn_messages(std::uint8_t channel, std::uint8_t parameter,
                                                              std::uint8_t msb, std::uint8_t lsb)
{
    auto control = static_cast<std::uint8_t>(0xB0 | (channel & 0x0F));
    return {{{control, 0x65, 0x00},
             {control, 0x64, parameter},
             {control, 0x06, msb},
             {control, 0x26, lsb},
             {control, 0x65, 0x7F},
             {control, 0x64, 0x7F}}};
}
