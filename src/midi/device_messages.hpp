// SPDX-License-Identifier: GPL-2.0-or-later
// The system-exclusive messages of a music file: which device each one
// addresses, and for the MT-32's what they write where. Like the structure
// parse it reads memory only; device_words.hpp puts it into words.
#pragma once

#include "moment.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The devices a message may address, and what music may be written for;
// device_words.hpp has their names.
enum class Device : std::uint8_t {
    MT32,
    GM,
    GS,
    XG,
    OTHER,   // a message to none of the four
    UNKNOWN, // music that tells nothing of its device
};

// What a message is, as far as its bytes tell.
enum class MessageKind : std::uint8_t {
    EMPTY,
    GM_ON,
    GM2_ON,
    GM_OFF,
    UNIVERSAL_NON_REAL_TIME,
    MASTER_VOLUME,
    UNIVERSAL_REAL_TIME,
    MT32,                 // its decoding is in `mt32`
    MT32_MODEL_ELSEWHERE, // the MT-32's model ID to a device ID no MT-32 answers to
    GS_RESET,
    GS_PARAMETER,
    SC55_DISPLAY,
    ROLAND,       // too short to name its model
    ROLAND_MODEL, // of another model
    XG_ON,
    XG_PARAMETER,
    YAMAHA,
    OTHER_MAKER,
};

enum class MessageProblem : std::uint8_t { NONE, TRUNCATED, MALFORMED };

// What is wrong with a message that has a problem.
enum class Fault : std::uint8_t {
    NONE,
    NOTHING_BETWEEN, // F0, then F7 at once
    NOTHING_AND_NO_F7,
    STATUS_BYTE, // `status_byte` at `status_at`
    NO_CLOSING_F7,
    // An MT-32 message cut short.
    BEFORE_COMMAND,
    BEFORE_ADDRESS,
    INSIDE_ADDRESS,
    BEFORE_CHECKSUM,
};

// Where the file leaves a message without its closing F7.
enum class Unclosed : std::uint8_t {
    UNSAID,
    PAST_CHUNK,      // its packet runs past the end of its chunk
    TRACK_ENDS,
    CHANNEL_MESSAGE, // comes before the F7
    ANOTHER_MESSAGE, // begins before the F7
    FILE_ENDS,
};

enum class Mt32Area : std::uint8_t {
    PATCH_TEMP,  // 03 00 00: what parts 1 to 8 and the rhythm part play now
    RHYTHM_TEMP, // 03 01 10: the rhythm set-up, a key an entry
    TIMBRE_TEMP, // 04 00 00
    PATCH,       // 05 00 00: patch memory, the 128 programs
    TIMBRE,      // 08 00 00: timbre memory, the 64 timbres a file uploads
    SYSTEM,      // 10 00 00
    DISPLAY,     // 20 00 00
    RESET,       // 7F 00 00
    OTHER,
};

// The value of a patch's timbre group byte.
enum class TimbreGroup : std::uint8_t { A, B, MEMORY, RHYTHM };

// The bytes of a patch, in patch memory and in the patch temporary area;
// the last two only in the latter.
namespace patch_field {
inline constexpr std::uint8_t group = 0;
inline constexpr std::uint8_t timbre = 1;
inline constexpr std::uint8_t key_shift = 2;
inline constexpr std::uint8_t fine_tune = 3;
inline constexpr std::uint8_t bender_range = 4;
inline constexpr std::uint8_t assign_mode = 5;
inline constexpr std::uint8_t reverb = 6;
inline constexpr std::uint8_t output_level = 8;
inline constexpr std::uint8_t pan = 9;
} // namespace patch_field

// The bytes of the system area: a partial reserve and then a channel for
// each of parts 1 to 8 and the rhythm part.
namespace system_field {
inline constexpr std::uint8_t master_tune = 0;
inline constexpr std::uint8_t reverb_mode = 1;
inline constexpr std::uint8_t reverb_time = 2;
inline constexpr std::uint8_t reverb_level = 3;
inline constexpr std::uint8_t partial_reserve = 4;
inline constexpr std::uint8_t first_channel = 13;
inline constexpr std::uint8_t master_volume = 22;
} // namespace system_field

inline constexpr std::uint8_t rhythm_part = 8;  // the entry after parts 1 to 8
inline constexpr std::uint8_t channel_off = 16; // a part's channel that turns it off
inline constexpr std::uint8_t timbre_name_length = 10;
inline constexpr std::uint8_t first_rhythm_key = 24; // of the rhythm set-up's first entry

// One byte an MT-32 write sets, and where it lands.
struct Mt32Setting {
    std::uint32_t address = 0; // linear
    Mt32Area area = Mt32Area::OTHER;
    std::uint8_t entry = 0; // the patch, part, timbre or key, from 0; 0 outside the known areas
    std::uint8_t field = 0; // the byte within its entry
    std::uint8_t value = 0;
};

// How far an MT-32 message could be read.
enum class Mt32Reach : std::uint8_t {
    MODEL,    // cut short before its command
    COMMAND,  // a handshake message, which writes nothing, or cut short in its address
    ADDRESS,  // cut short before its checksum, or otherwise broken
    CHECKSUM, // whole
};

struct Mt32Message {
    std::uint8_t device_id = 0x10;
    std::uint8_t command = 0;
    Mt32Reach reach = Mt32Reach::MODEL;
    bool writes = false;                 // DT1 (0x12) or DAT (0x42); the rest write nothing
    std::array<std::uint8_t, 3> address{}; // as written; a request's is what it asks for
    std::uint32_t linear = 0;            // a1 << 14 | a2 << 7 | a3
    Mt32Area area = Mt32Area::OTHER;     // of the first byte written
    std::vector<std::uint8_t> values;    // a write's, between the address and the checksum
    std::uint8_t checksum = 0;
    bool checksum_right = false;
    std::vector<Mt32Setting> sets;       // a whole write's values, each with its place
};

// The commands of an MT-32 message.
inline constexpr std::uint8_t mt32_rq1 = 0x11; // a request
inline constexpr std::uint8_t mt32_dt1 = 0x12;
inline constexpr std::uint8_t mt32_dat = 0x42;

struct DeviceMessage {
    // Of the status byte of the event the message begins in: its F0, or the
    // F7 of an escape that holds F0. Messages that share an event share it.
    Moment at;
    // The packet that ends the message, where it takes effect; the F0 packet
    // itself unless the message goes on in F7 packets.
    Moment last;
    std::vector<std::uint8_t> bytes; // without F0 and the closing F7
    bool terminated = false;         // a closing F7 was there
    std::uint8_t manufacturer = 0;   // the first byte; 0x7E and 0x7F are the universal IDs
    Device device = Device::OTHER;
    MessageKind kind = MessageKind::EMPTY;
    std::uint8_t device_id = 0;      // of MT32_MODEL_ELSEWHERE
    std::uint8_t model = 0;          // of ROLAND_MODEL
    bool system_on = false;          // GM System On, GM2 System On, GS reset or XG System On
    MessageProblem problem = MessageProblem::NONE;
    Fault fault = Fault::NONE;
    Unclosed unclosed = Unclosed::UNSAID;
    std::uint8_t status_byte = 0; // of STATUS_BYTE
    std::uint32_t status_at = 0;  // its place in `bytes`, from 0
    std::optional<Mt32Message> mt32; // a message with the MT-32's model ID
};

// An MT-32 message to another unit number than `device_id` becomes one the
// MT-32 does not answer to; true if it did.
bool keep_to_unit(DeviceMessage& message, std::uint8_t device_id);

// Whether the MT-32 takes `message` in: a write, whole, with a right checksum.
bool changes_mt32(const DeviceMessage& message);

// Reads one message from its bytes without F0 and the closing F7; place and
// packets are left for the caller.
DeviceMessage read_message(std::span<const std::uint8_t> bytes, bool terminated);

// ASCII as shown; anything else as '?', and blanks and NULs off both ends.
std::string trimmed_text(std::span<const std::uint8_t> bytes);
