// SPDX-License-Identifier: GPL-2.0-or-later
// Where the scan is in a file, and what it took the bytes for: the state
// the scanner and the meta-event rules share.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

enum class ScanPhase : std::uint8_t {
    HEADER,       // the first four bytes
    TRACK_SEARCH, // up to and including the first track tag
    EVENTS,       // everything after it
};

// What the next byte of the EVENTS phase is.
enum class EventPart : std::uint8_t {
    STATUS,       // the start of an event
    PROGRAM,      // the program number behind a program-change status
    META_TYPE,    // the type behind 0xFF
    META_LENGTH,  // the one length byte behind the type
    META_PAYLOAD, // the bytes copied unscanned
};

struct ScanState {
    ScanPhase phase = ScanPhase::HEADER;
    bool rejected = false; // the header is neither "MThd" nor "FORM"
    std::uint8_t header_length = 0;
    std::array<std::uint8_t, 4> header{};
    std::uint8_t tag_position = 0;
    EventPart next = EventPart::STATUS;
    std::uint8_t meta_type = 0;
    std::uint8_t meta_left = 0;
    std::uint64_t bytes_processed = 0;
};

// A meta event as the scan took it: its 0xFF and the type, length and
// payload behind it, none of which the scan examined as a status.
struct TakenMeta {
    std::uint64_t start = 0; // offset of the 0xFF in the source
    std::uint64_t end = UINT64_MAX; // one past its last byte; the source may end first
};

// What the scan took the bytes of a source for, where a caller asks for it
// (kalven-check sets it against the file's real structure). Offsets count
// from the start of the source.
struct ScanTrace {
    std::uint64_t events_start = UINT64_MAX; // the first byte after the first track tag
    std::vector<std::uint64_t> programs;     // every byte taken for a program number
    std::vector<TakenMeta> metas;
};
