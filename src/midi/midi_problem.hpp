// SPDX-License-Identifier: GPL-2.0-or-later
// Why a file cannot be read to its end, or written as a Standard MIDI file:
// a kind each; the report layer words them.
#pragma once

#include <cstdint>

enum class MidiProblem : std::uint8_t {
    NONE,
    CHUNK_HEADER_CUT,            // a chunk header is cut short
    CHUNK_PAST_HOLDER,           // a chunk runs past the end of what holds it
    HEADER_TOO_SHORT,            // the header chunk is shorter than six bytes
    CHANNEL_MESSAGE_PAST_CHUNK,  // a channel message runs past the end of its chunk
    DATA_BYTE_TOO_HIGH,          // a data byte of 0x80 or more
    META_CUT,                    // a meta event is cut short
    META_PAST_CHUNK,             // a meta event runs past the end of its chunk
    SYSEX_PAST_CHUNK,            // a system-exclusive message runs past the end of its chunk
    SYSTEM_MESSAGE_OUT_OF_PLACE, // a system message that has no place in a file
    DELTA_WITHOUT_EVENT,         // a delta time with no event behind it
    DATA_BYTE_FOR_STATUS,        // a data byte where a status byte must be
    QUANTITY_PAST_CHUNK,         // a variable-length number runs past the end of its chunk
    QUANTITY_TOO_LONG,           // a variable-length number longer than four bytes
    PAUSE_TOO_LONG,              // a pause longer than a delta time can hold
    SONG_TOO_LONG,               // a song too long for one Standard MIDI track
    TRACK_TOO_LONG,              // a track too long for one Standard MIDI track
};
