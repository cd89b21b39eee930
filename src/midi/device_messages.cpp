// SPDX-License-Identifier: GPL-2.0-or-later
#include "device_messages.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

// Turns the bytes of one system-exclusive message into a DeviceMessage. read_message notes framing
// faults first, then classify chooses a reader by manufacturer, and an MT-32 message is decoded
// further into its address, checksum and the place of each byte it writes. The order matters,
// because the decoder stops early on a fault already noted and system_on is withdrawn from a
// faulty message at the end. Addresses are handled as linear numbers made of three 7-bit digits,
// so that plain addition carries from one digit to the next.
constexpr std::uint32_t reset_address = 0x7F << 14;

// Where each MT-32 area lies in the linear address space. Timbre memory
// steps 256 bytes an entry but uses only 246 of them.
struct Layout {
    Mt32Area area;
    std::uint32_t start;
    std::uint32_t step;
    std::uint32_t size;
    std::uint32_t entries;
};

// Rows must not overlap, because place_of stops at the first range that holds the address. The
// first two touch: nine patches of 16 bytes fill 144, which is exactly the offset 01 10 where the
// rhythm set-up begins.
constexpr Layout layouts[] = {
    {Mt32Area::PATCH_TEMP, 0x03 << 14, 16, 16, 9},
    {Mt32Area::RHYTHM_TEMP, 0x03 << 14 | 0x01 << 7 | 0x10, 4, 4, 85},
    {Mt32Area::TIMBRE_TEMP, 0x04 << 14, 246, 246, 8},
    {Mt32Area::PATCH, 0x05 << 14, 8, 8, 128},
    {Mt32Area::TIMBRE, 0x08 << 14, 256, 246, 64},
    {Mt32Area::SYSTEM, 0x10 << 14, 23, 23, 1},
    {Mt32Area::DISPLAY, 0x20 << 14, 20, 20, 1},
};

// Finds entry and field by dividing the offset into an area by its step. Address 08 02 05 lies 261
// bytes into timbre memory, so it is entry 1, field 5.
Mt32Setting place_of(std::uint32_t linear)
{
    Mt32Setting place;
    place.address = linear;
    for (const Layout& layout : layouts) {
        // The first test also keeps the unsigned subtraction from wrapping below the area's start.
        if (linear < layout.start || linear - layout.start >= layout.step * layout.entries)
            continue;
        std::uint32_t from = linear - layout.start;
        // An offset in the unused tail of a step, such as 250 in timbre memory, keeps its address
        // but stays OTHER with entry and field 0.
        if (from % layout.step < layout.size) {
            place.area = layout.area;
            place.entry = static_cast<std::uint8_t>(from / layout.step);
            place.field = static_cast<std::uint8_t>(from % layout.step);
        }
        break;
    }
    return place;
}

// Each byte is placed by itself, so one long write may run on into the next entry or even the next
// area.
std::vector<Mt32Setting> settings_of(std::uint32_t linear, std::span<const std::uint8_t> values)
{
    std::vector<Mt32Setting> sets;
    sets.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        sets.push_back(place_of(linear + static_cast<std::uint32_t>(i)));
        sets.back().value = values[i];
    }
    return sets;
}

// A message with no closing F7 or with a status byte inside keeps that as
// its reason.
void cut_short(DeviceMessage& message, Fault fault)
{
    if (message.problem == MessageProblem::NONE) {
        message.problem = MessageProblem::TRUNCATED;
        message.fault = fault;
    }
}

// Reads as far as the message goes; returns where it stopped.
Mt32Reach read_mt32(DeviceMessage& message, Mt32Message& mt32)
{
    const std::vector<std::uint8_t>& bytes = message.bytes;
    if (bytes.size() < 4) {
        cut_short(message, Fault::BEFORE_COMMAND);
        return Mt32Reach::MODEL;
    }
    mt32.command = bytes[3];
    mt32.writes = mt32.command == mt32_dt1 || mt32.command == mt32_dat;
    bool request = mt32.command == mt32_rq1;
    // Other commands end here without a fault, however few bytes follow them.
    if (!mt32.writes && !request)
        return Mt32Reach::COMMAND;
    // The address takes bytes 4 to 6: a size of 4 means none of it came, 5 or 6 only a part.
    if (bytes.size() < 7) {
        cut_short(message, bytes.size() == 4 ? Fault::BEFORE_ADDRESS : Fault::INSIDE_ADDRESS);
        return Mt32Reach::COMMAND;
    }
    std::copy(bytes.begin() + 4, bytes.begin() + 7, mt32.address.begin());
    mt32.linear = std::uint32_t{mt32.address[0]} << 14 | std::uint32_t{mt32.address[1]} << 7 | mt32.address[2];
    // The reset address is in no row of the layouts, so it is tested for here; the settings made
    // from such a write still have area OTHER.
    mt32.area = mt32.linear == reset_address ? Mt32Area::RESET : place_of(mt32.linear).area;
    if (bytes.size() < 8) {
        cut_short(message, Fault::BEFORE_CHECKSUM);
        return Mt32Reach::ADDRESS;
    }
    // A broken message's last byte need not be its checksum.
    if (message.problem != MessageProblem::NONE)
        return Mt32Reach::ADDRESS;
    mt32.checksum = bytes.back();
    unsigned sum = 0;
    for (std::size_t i = 4; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    // Address, data and checksum must add up to a multiple of 128. For 10 00 16 64 the sum is 138,
    // the remainder 10 and the checksum 118, or 76 in hex. The outer remainder turns 128 into 0
    // when the sum is already a multiple. A mismatch is recorded here but is not a MessageProblem.
    mt32.checksum_right = (128 - sum % 128) % 128 == mt32.checksum;
    // A request's size is no data.
    if (request)
        return Mt32Reach::CHECKSUM;
    // With exactly 8 bytes the checksum follows the address directly, and the values are empty.
    mt32.values.assign(bytes.begin() + 7, bytes.end() - 1);
    mt32.sets = settings_of(mt32.linear, mt32.values);
    return Mt32Reach::CHECKSUM;
}

// Needs at least three bytes, which classify_roland has checked before it calls this.
void read_mt32(DeviceMessage& message)
{
    Mt32Message mt32;
    mt32.device_id = message.bytes[1];
    message.device = Device::MT32;
    message.kind = MessageKind::MT32;
    mt32.reach = read_mt32(message, mt32);
    message.mt32 = std::move(mt32);
}

// Exactly these bytes, where a negative one stands for any.
bool matches(const std::vector<std::uint8_t>& bytes, std::initializer_list<int> pattern)
{
    // The sizes are compared first, so std::equal cannot run past the bytes, and a message with
    // one byte too many does not match.
    return bytes.size() == pattern.size() &&
           std::equal(pattern.begin(), pattern.end(), bytes.begin(),
                      [](int expected, std::uint8_t byte) { return expected < 0 || expected == byte; });
}

constexpr int any = -1;

void classify_universal(DeviceMessage& message)
{
    const std::vector<std::uint8_t>& bytes = message.bytes;
    if (bytes[0] == 0x7F) {
        message.kind = matches(bytes, {0x7F, any, 0x04, 0x01, any, any}) ? MessageKind::MASTER_VOLUME
                                                                         : MessageKind::UNIVERSAL_REAL_TIME;
        return;
    }
    if (matches(bytes, {0x7E, any, 0x09, 0x01}))
        message.kind = MessageKind::GM_ON;
    else if (matches(bytes, {0x7E, any, 0x09, 0x03}))
        message.kind = MessageKind::GM2_ON;
    else if (matches(bytes, {0x7E, any, 0x09, 0x02}))
        message.kind = MessageKind::GM_OFF;
    else
        message.kind = MessageKind::UNIVERSAL_NON_REAL_TIME;
    if (message.kind == MessageKind::GM_ON || message.kind == MessageKind::GM2_ON) {
        message.device = Device::GM;
        message.system_on = true;
    }
}

// The third byte is the model ID, so anything shorter is left as ROLAND before it is looked at.
void classify_roland(DeviceMessage& message)
{
    const std::vector<std::uint8_t>& bytes = message.bytes;
    if (bytes.size() < 3) {
        message.kind = MessageKind::ROLAND;
        return;
    }
    switch (bytes[2]) {
    case 0x16:
        if (bytes[1] >= 0x10 && bytes[1] <= 0x1F) {
            read_mt32(message);
        } else {
            message.kind = MessageKind::MT32_MODEL_ELSEWHERE;
            message.device_id = bytes[1];
        }
        return;
    case 0x42:
        message.device = Device::GS;
        // The last byte of the pattern is the checksum: 40 00 7F 00 adds up to 191, which leaves
        // 63, and 128 less 63 is 65, or 41 in hex.
        message.system_on = matches(bytes, {0x41, any, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
        message.kind = message.system_on ? MessageKind::GS_RESET : MessageKind::GS_PARAMETER;
        return;
    case 0x45:
        message.device = Device::GS;
        message.kind = MessageKind::SC55_DISPLAY;
        return;
    default:
        message.kind = MessageKind::ROLAND_MODEL;
        message.model = bytes[2];
        return;
    }
}

// Reads the first byte unchecked, so the message must not be empty. Malformed and truncated
// messages are classified too, which lets a report say what they were meant for.
void classify(DeviceMessage& message)
{
    const std::vector<std::uint8_t>& bytes = message.bytes;
    switch (bytes[0]) {
    case 0x7E:
    case 0x7F: classify_universal(message); return;
    case 0x41: classify_roland(message); return;
    case 0x43:
        if (bytes.size() >= 3 && (bytes[1] & 0xF0) == 0x10 && bytes[2] == 0x4C) {
            message.device = Device::XG;
            message.system_on = matches(bytes, {0x43, any, 0x4C, 0x00, 0x00, 0x7E, 0x00});
            message.kind = message.system_on ? MessageKind::XG_ON : MessageKind::XG_PARAMETER;
            return;
        }
        message.kind = MessageKind::YAMAHA;
        return;
    default: message.kind = MessageKind::OTHER_MAKER; return;
    }
}

} // namespace

// Acts only on a message decoded as MT32, so a second call on the same message changes nothing and
// returns false.
bool keep_to_unit(DeviceMessage& message, std::uint8_t device_id)
{
    if (message.kind != MessageKind::MT32 || !message.mt32 || message.mt32->device_id == device_id)
        return false;
    message.kind = MessageKind::MT32_MODEL_ELSEWHERE;
    message.device = Device::OTHER;
    // The ID has to be copied out before the reset below destroys the decoding that holds it.
    message.device_id = message.mt32->device_id;
    message.mt32.reset();
    // Faults are cleared along with the decoding, so a broken message to another unit no longer
    // counts as a problem.
    message.problem = MessageProblem::NONE;
    message.fault = Fault::NONE;
    return true;
}

// A request fails on `writes`, and a write cut short fails on `problem`. The area is not looked
// at, so a whole write to an unknown address still counts.
bool changes_mt32(const DeviceMessage& message)
{
    return message.problem == MessageProblem::NONE && message.mt32 && message.mt32->writes &&
           message.mt32->checksum_right;
}

DeviceMessage read_message(std::span<const std::uint8_t> bytes, bool terminated)
{
    DeviceMessage message;
    message.bytes.assign(bytes.begin(), bytes.end());
    message.terminated = terminated;
    // Returning here leaves the kind EMPTY and protects the reads of the first byte below.
    if (bytes.empty()) {
        message.problem = MessageProblem::TRUNCATED;
        message.fault = terminated ? Fault::NOTHING_BETWEEN : Fault::NOTHING_AND_NO_F7;
        return message;
    }
    message.manufacturer = bytes[0];
    // Data bytes stay below 80 hex. The first byte that does not is reported, and this fault takes
    // precedence over a missing F7.
    auto status = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte >= 0x80; });
    if (status != bytes.end()) {
        message.problem = MessageProblem::MALFORMED;
        message.fault = Fault::STATUS_BYTE;
        message.status_byte = *status;
        message.status_at = static_cast<std::uint32_t>(status - bytes.begin());
    } else if (!terminated) {
        message.problem = MessageProblem::TRUNCATED;
        message.fault = Fault::NO_CLOSING_F7;
    }
    // Must follow the framing checks: the MT-32 reader keeps a fault already set, and does not
    // take the last byte of a faulty message for a checksum.
    classify(message);
    // A device resets on the exact message alone.
    message.system_on = message.system_on && message.problem == MessageProblem::NONE;
    return message;
}

std::string trimmed_text(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // NULs become blanks before trimming, so those at the ends vanish while one between letters
    // remains as a blank.
    for (std::uint8_t byte : bytes)
        text += byte == 0 ? ' ' : byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    std::size_t first = text.find_first_not_of(' ');
    // Text of blanks alone, or no bytes at all, gives an empty string; past this test the search
    // for the last character cannot fail.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
