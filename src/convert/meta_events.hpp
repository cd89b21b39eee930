// SPDX-License-Identifier: GPL-2.0-or-later
// Meta events (status 0xFF) and the system-exclusive notices of the scan.
#pragma once

#include "console.hpp"
#include "scan_state.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

std::string_view meta_event_name(std::uint8_t type);

// Text, copyright, track name, instrument name, lyrics and marker; not the
// cue point.
bool is_text_meta(std::uint8_t type);

// Goes on with the meta event the scan is in (its 0xFF is already behind
// it) over the front of `rest`: the type, the one length byte and that many
// payload bytes, none of them examined as a status. Prints the event's
// console line as its bytes come. Returns how many bytes of `rest` belong to
// the event; the event may go on in the next block.
// Where the scan keeps a trace, the event's end goes into its last meta.
std::size_t copy_meta_event(ScanState& state, Console& console, ScanTrace* trace,
                            std::span<const std::uint8_t> rest);

// The notice for a 0xF0 or 0xF7 status byte.
inline constexpr std::string_view exclusive_notice = "System Exclusive event found\n";
void report_exclusive(Console& console);
