// SPDX-License-Identifier: GPL-2.0-or-later
// The system-exclusive messages of small hand-made files: what each says,
// the MT-32 patch set-up they build, and the device the music is for.
#include "device_messages.hpp"
#include "device_report.hpp"
#include "device_words.hpp"
#include "patch_map.hpp"
#include "structure_parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in the order given. Each braced list inside the call is a part of its own, so
// loose bytes and ready-made pieces can stand side by side.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The highest byte comes first, as MIDI and IFF chunks have it: 300 is 00 00 01 2C.
Bytes be32(std::size_t n)
{
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

// The length counts the body alone, not the tag or the length itself. No padding is added for an
// odd body; a caller whose format needs it adds it.
Bytes chunk(std::string_view tag, const Bytes& body) { return cat({text(tag), be32(body.size()), body}); }

// Seven bits a byte, with the high bit set on all but the last. It is built from the back: 200
// leaves 0x48, then 1 goes in front as 0x81, which gives 81 48. Zero still gives one byte.
Bytes vlq(std::uint32_t n)
{
    Bytes out{static_cast<std::uint8_t>(n & 0x7F)};
    while (n >>= 7)
        out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (n & 0x7F)));
    return out;
}

// The value that brings address, data and checksum to a multiple of 128.
std::uint8_t roland_checksum(const Bytes& address_and_data)
{
    unsigned sum = 0;
    for (std::uint8_t byte : address_and_data)
        sum += byte;
    std::uint8_t checksum = 0;
    // Address 05 00 00 with data 00 09 sums to 14, so the checksum is 114. A sum that is a
    // multiple of 128 already keeps 0, which stays within the seven bits of a data byte.
    while ((sum + checksum) % 128 != 0)
        ++checksum;
    return checksum;
}

// An MT-32 DT1 message without F0 and F7; `skew` spoils the checksum.
Bytes mt32(std::array<std::uint8_t, 3> address, const Bytes& values, int skew = 0)
{
    Bytes sum = cat({{address[0], address[1], address[2]}, values});
    // The checksum covers address and data but not the four bytes before them, so tests can change
    // the device or command byte afterwards and keep it right. The mask holds a spoiled checksum
    // to seven bits: otherwise it could pass for a status byte and the message would be malformed,
    // which is another fault than the one wanted.
    return cat({{0x41, 0x10, 0x16, 0x12}, sum, {static_cast<std::uint8_t>((roland_checksum(sum) + skew) & 0x7F)}});
}

// Addresses carry seven bits a byte, so they are reckoned as one number and split here: (5 << 14)
// + 128 is 05 01 00, with the step of 128 carried into the middle byte.
std::array<std::uint8_t, 3> address_of(std::uint32_t linear)
{
    return {static_cast<std::uint8_t>(linear >> 14 & 0x7F), static_cast<std::uint8_t>(linear >> 7 & 0x7F),
            static_cast<std::uint8_t>(linear & 0x7F)};
}

// An MT-32 RQ1 message without F0 and F7, asking for `size` bytes.
Bytes request(std::array<std::uint8_t, 3> address, std::uint32_t size, int skew = 0)
{
    // The size is written in the same three seven-bit bytes as an address: 246 is 128 + 118, so 00
    // 01 76.
    std::array<std::uint8_t, 3> count = address_of(size);
    Bytes message = mt32(address, {count[0], count[1], count[2]}, skew);
    // Only the command differs from a write. It lies outside what the checksum covers, so the one
    // already worked out still holds.
    message[3] = 0x11;
    return message;
}

// Patch P (1 to 128) at 05 00 00 + 8 (P - 1).
std::array<std::uint8_t, 3> patch_address(unsigned program) { return address_of((5u << 14) + 8 * (program - 1)); }

// One patch memory entry: group, timbre (from 0), key shift, fine tune,
// bender range, assign mode, reverb switch, unused.
Bytes patch_entry(std::uint8_t group, std::uint8_t timbre, std::uint8_t bender = 12)
{
    // Key shift 24 and fine tune 50 are the middle values, which are told as +0. The timbre counts
    // from 0 here and from 1 in words: group 0 with timbre 9 is A 10.
    return {group, timbre, 24, 50, bender, 0, 1, 0};
}

// The length counts the closing F7 but not the F0 before it, hence the one more than the body.
Bytes sysex(const Bytes& body) { return cat({{0xF0}, vlq(static_cast<std::uint32_t>(body.size() + 1)), body, {0xF7}}); }

// This and the three below stand without F0 and F7, the form in which read_message takes a
// message; sysex() puts both on for a file.
const Bytes gm_on = {0x7E, 0x7F, 0x09, 0x01};
const Bytes gs_reset = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};
const Bytes xg_on = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};
const Bytes mt32_reset = mt32({0x7F, 0x00, 0x00}, {0x01});

// Channels count from 0 in these helpers and from 1 in the words of a report, so note(0) plays on
// channel 1 and note(9) on channel 10, the rhythm part's in the factory set-up. Programs count
// from 0 in the same way.
Bytes note(std::uint8_t channel) { return {static_cast<std::uint8_t>(0x90 | channel), 60, 100}; }
Bytes program_change(std::uint8_t channel, std::uint8_t program)
{
    return {static_cast<std::uint8_t>(0xC0 | channel), program};
}

// Events of one track with the offset of each event's first byte.
struct Track {
    Bytes bytes;
    std::vector<std::size_t> at;

    // The offset is taken after the delta time is in, so it points at the event and not at the
    // time before it. Returning the track lets calls be chained. No end of track is written: smf()
    // adds it.
    Track& add(std::uint32_t delta, const Bytes& event)
    {
        bytes = cat({bytes, vlq(delta)});
        at.push_back(bytes.size());
        bytes = cat({bytes, event});
        return *this;
    }
};

struct File {
    Bytes bytes;
    std::vector<std::vector<std::uint64_t>> at; // file offsets: [track][event]
};

// A format 1 file of 96 ticks a quarter.
File smf(std::initializer_list<Track> tracks)
{
    File file{chunk("MThd", {0, 1, 0, static_cast<std::uint8_t>(tracks.size()), 0, 96}), {}};
    for (const Track& track : tracks) {
        // The events start after the tag and length of their chunk, 8 bytes. With one track that
        // is 14 + 8 = 22, and a first event behind one byte of delta time stands at byte 23, the
        // number that tests of the report's words expect.
        std::uint64_t start = file.bytes.size() + 8;
        file.at.emplace_back();
        for (std::size_t at : track.at)
            file.at.back().push_back(start + at);
        // The end of track is added after the offsets are taken and has none of its own, so the
        // indexes into `at` match the add() calls.
        file.bytes = cat({file.bytes, chunk("MTrk", cat({track.bytes, {0x00, 0xFF, 0x2F, 0x00}}))});
    }
    return file;
}

// XMI events: an interval, then the event.
struct Song {
    Bytes bytes;
    std::vector<std::size_t> at;

    Song& add(std::uint32_t interval, const Bytes& event)
    {
        // An XMI interval is a run of bytes up to 0x7F that are added up, not a variable-length
        // number: 300 is 7F 7F 2E. An interval of 0 writes nothing, and the event follows the one
        // before it at once.
        for (; interval > 0; interval -= std::min<std::uint32_t>(interval, 0x7F))
            bytes.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(interval, 0x7F)));
        at.push_back(bytes.size());
        bytes = cat({bytes, event});
        return *this;
    }
};

// The byte after the velocity is the note's length: an XMI note-on carries it, where a Standard
// MIDI file sends a note-off.
Bytes xmi_note(std::uint8_t channel) { return {static_cast<std::uint8_t>(0x90 | channel), 60, 100, 0x10}; }

File xmi(std::initializer_list<Song> songs)
{
    // INFO holds the number of songs with its low byte first, unlike the chunk lengths around it.
    Bytes head = chunk("FORM", cat({text("XDIR"), chunk("INFO", {static_cast<std::uint8_t>(songs.size()), 0})}));
    File file{{}, {}};
    Bytes all = text("XMID");
    for (const Song& song : songs) {
        // The song's FORM follows CAT and its length; FORM, its length,
        // XMID, EVNT and its length come before the events.
        std::uint64_t start = head.size() + 8 + all.size() + 20;
        // For the first song this comes to 22 bytes of head, 8 for CAT and its length, 4 for XMID
        // and the 20: byte 54. `all` grows with each song, so the next one's start takes in those
        // before it.
        file.at.emplace_back();
        for (std::size_t at : song.at)
            file.at.back().push_back(start + at);
        Bytes events = cat({song.bytes, {0xFF, 0x2F, 0x00}});
        Bytes body = cat({text("XMID"), chunk("EVNT", events)});
        // Chunks of this kind lie on even bytes. The padding goes after the events, outside EVNT's
        // own length but inside the FORM's; without it the next song's FORM would begin at an odd
        // byte.
        if (events.size() % 2)
            body.push_back(0);
        all = cat({all, chunk("FORM", body)});
    }
    file.bytes = cat({head, chunk("CAT ", all)});
    return file;
}

// A part of a text is enough, so tests can look for the words that matter without fixing the whole
// sentence.
bool has_text(const std::vector<std::string>& texts, std::string_view wanted)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(wanted) != std::string::npos; });
}

// Puts the texts one to a line, for the message of a failed check.
std::string all_of(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& t : texts)
        all += t + "\n";
    return all;
}

TEST(TestChecksum, AgreesWithTheGsResetOfTheReference)
{
    // F0 41 dd 42 12 40 00 7F 00 41 F7: address 40 00 7F, data 00, checksum 41.
    EXPECT_EQ(roland_checksum({0x40, 0x00, 0x7F, 0x00}), 0x41);
}

// The names are what scripts read (JSON) and people see (the reports), a
// device each: a row out of place would name another device.
TEST(DeviceNames, NameEachDeviceOnce)
{
    struct Case {
        Device device;
        bool answer;
        std::string_view json;
        std::string_view short_name;
        std::string_view long_name;
    };
    const Case cases[] = {
        {Device::MT32, true, "mt32", "MT-32", "the MT-32"},
        {Device::GM, true, "gm", "General MIDI", "General MIDI"},
        {Device::GS, true, "gs", "GS", "a GS device"},
        {Device::XG, true, "xg", "XG", "an XG device"},
        {Device::OTHER, false, "other", "other", "another device"},
        {Device::UNKNOWN, true, "unknown", "unknown", "unknown"},
    };
    // A device that gets a row in the table but no case here fails at this line.
    ASSERT_EQ(std::size(cases), device_count);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const DeviceNames& names = device_names(c.device);
        EXPECT_EQ(names.device, c.device);
        EXPECT_EQ(names.answer, c.answer);
        EXPECT_EQ(names.json, c.json);
        EXPECT_EQ(names.short_name, c.short_name);
        EXPECT_EQ(names.long_name, c.long_name);
        // Counts the rows that carry this JSON name, so two devices cannot share one. Scripts
        // could not tell them apart if they did.
        EXPECT_EQ(std::count_if(std::begin(device_table), std::end(device_table),
                                [&](const DeviceNames& row) { return row.json == c.json; }),
                  1);
    }
}

TEST(ReadMessage, TellsTheDeviceOfEachKind)
{
    struct Case {
        const char* name;
        Bytes bytes;
        Device device;
        bool system_on;
        std::string_view what;
    };
    Bytes unit_32 = mt32({0x05, 0x00, 0x00}, {0x00});
    // 0x1F is the last device number the MT-32's messages take here; 0x20, further down, is not
    // answered. The checksum does not cover this byte, so it stays right after the change.
    unit_32[1] = 0x1F;
    // A system-on has to match as a whole. A byte more makes a GM System On merely a universal
    // message, and a GS reset whose checksum is 40 in place of 41 is told as a GS parameter with
    // system_on false, so it cannot decide the device as a reset would.
    const Case cases[] = {
        {"GM System On", gm_on, Device::GM, true, "GM System On"},
        {"GM System On to one device", {0x7E, 0x05, 0x09, 0x01}, Device::GM, true, "GM System On"},
        {"GM2 System On", {0x7E, 0x7F, 0x09, 0x03}, Device::GM, true, "GM2 System On"},
        {"GM System Off", {0x7E, 0x7F, 0x09, 0x02}, Device::OTHER, false, "GM System Off"},
        {"GM System On with a byte more", {0x7E, 0x7F, 0x09, 0x01, 0x00}, Device::OTHER, false, "universal"},
        {"GS reset", gs_reset, Device::GS, true, "GS reset"},
        {"GS reset with a wrong checksum", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40}, Device::GS, false,
         "GS parameter"},
        {"GS parameter", {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F}, Device::GS, false, "GS parameter"},
        {"SC-55 display", {0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00, 0x41, 0x2F}, Device::GS, false, "SC-55"},
        {"XG System On", xg_on, Device::XG, true, "XG System On"},
        {"XG System On, device 3", {0x43, 0x13, 0x4C, 0x00, 0x00, 0x7E, 0x00}, Device::XG, true, "XG System On"},
        {"XG parameter", {0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01}, Device::XG, false, "XG parameter"},
        {"Yamaha, not XG", {0x43, 0x10, 0x4B, 0x00}, Device::OTHER, false, "Yamaha"},
        {"master volume", {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F}, Device::OTHER, false, "master volume"},
        {"MT-32 write", mt32({0x05, 0x00, 0x00}, {0x00, 0x05}), Device::MT32, false, "MT-32 write to patch memory"},
        {"MT-32 write to unit 32", unit_32, Device::MT32, false, "MT-32 write"},
        {"model 16 to device 20", {0x41, 0x20, 0x16, 0x12, 0x05, 0x00, 0x00, 0x00, 0x7B}, Device::OTHER, false,
         "does not answer"},
        {"MT-32 request", {0x41, 0x10, 0x16, 0x11, 0x05, 0x00, 0x00, 0x00, 0x00, 0x08, 0x73}, Device::MT32, false,
         "request"},
        {"another maker", {0x44, 0x00, 0x01}, Device::OTHER, false, "manufacturer 0x44"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument says that the closing F7 came. A message to an unknown device is
        // still a sound one: none of these may report a problem.
        DeviceMessage message = read_message(c.bytes, true);
        EXPECT_EQ(message.device, c.device);
        EXPECT_EQ(message.system_on, c.system_on);
        EXPECT_NE(message_what(message).find(c.what), std::string::npos) << message_what(message);
        EXPECT_EQ(message.problem, MessageProblem::NONE) << problem_words(message);
        EXPECT_EQ(message.manufacturer, c.bytes[0]);
    }
}

TEST(ReadMessage, MapsTheMt32AddressesToTheirAreas)
{
    struct Case {
        std::array<std::uint8_t, 3> address;
        Bytes values;
        Mt32Area area;
        std::vector<std::string> sets;
    };
    // Patches lie 8 bytes apart, so 05 07 78 is 7 x 128 + 120 = 1016, the start of program 128. A
    // write is told field by field from wherever it begins: from offset 4 it covers the bender
    // range, assign mode and reverb of program 1, then the first four fields of program 2. Memory
    // timbres lie 256 bytes apart, two steps of the middle byte, so 08 02 00 is the second. A
    // channel value of 16 means that the part is off.
    const Case cases[] = {
        {{0x05, 0x00, 0x00}, {0x00, 0x09}, Mt32Area::PATCH, {"program 1: timbre A 10"}},
        // A step of 128 bytes carries into the byte before: the 17th patch.
        {{0x05, 0x01, 0x00}, {0x01, 0x03}, Mt32Area::PATCH, {"program 17: timbre B 4"}},
        {{0x05, 0x07, 0x78}, {0x02, 0x3F}, Mt32Area::PATCH, {"program 128: timbre memory 64"}},
        // From the middle of program 1 into program 2.
        {{0x05, 0x00, 0x04},
         {0x02, 0x00, 0x01, 0x00, 0x01, 0x02, 0x30, 0x4B},
         Mt32Area::PATCH,
         {"program 1: bender range 2, assign mode 0, reverb on", "program 2: timbre B 3, key shift +24, fine tune +25"}},
        {{0x05, 0x00, 0x01}, {0x07}, Mt32Area::PATCH, {"program 1: timbre number 8"}},
        {{0x05, 0x00, 0x00}, {0x05, 0x50}, Mt32Area::PATCH, {"program 1: timbre group 5 (out of range) 81 (out of range)"}},
        {{0x08, 0x02, 0x00}, text(" Warm Pad "), Mt32Area::TIMBRE, {"memory timbre 2 \"Warm Pad\" (10 bytes)"}},
        {{0x08, 0x02, 0x03}, text("ab"), Mt32Area::TIMBRE, {"memory timbre 2, part of its name (2 bytes)"}},
        {{0x08, 0x02, 0x0E}, {1, 2, 3}, Mt32Area::TIMBRE, {"memory timbre 2, 3 bytes of its sound"}},
        // Bytes 246 to 255 of a timbre memory step hold no timbre.
        {{0x08, 0x01, 0x76}, {0}, Mt32Area::OTHER, {"1 byte at 08 01 76, outside the known areas"}},
        {{0x03, 0x00, 0x00},
         {0x01, 0x04, 0x18, 0x32, 0x02},
         Mt32Area::PATCH_TEMP,
         {"part 1 now: timbre B 5, key shift +0, fine tune +0, bender range 2"}},
        {{0x03, 0x01, 0x00}, {0x03, 0x00}, Mt32Area::PATCH_TEMP, {"rhythm part now: timbre rhythm 1"}},
        {{0x03, 0x01, 0x10}, {0x40, 0x64, 0x07, 0x01, 0x41, 0x64, 0x07, 0x01}, Mt32Area::RHYTHM_TEMP,
         {"rhythm set-up of keys 24 to 25"}},
        {{0x04, 0x01, 0x76}, text("Bright    "), Mt32Area::TIMBRE_TEMP, {"part 2's timbre now \"Bright\" (10 bytes)"}},
        {{0x10, 0x00, 0x00},
         {0x40, 0x01, 0x05, 0x03, 0x03},
         Mt32Area::SYSTEM,
         {"master tune 64", "reverb mode 1", "reverb time 5", "reverb level 3", "partial reserve"}},
        {{0x10, 0x00, 0x0D}, {0x00, 0x10}, Mt32Area::SYSTEM, {"part 1 on channel 1", "part 2 off"}},
        {{0x10, 0x00, 0x15}, {0x03, 0x64}, Mt32Area::SYSTEM, {"rhythm part on channel 4", "master volume 100"}},
        {{0x20, 0x00, 0x00}, text("Hello\x01"), Mt32Area::DISPLAY, {"display \"Hello?\""}},
        {{0x7F, 0x00, 0x00}, {0x01}, Mt32Area::RESET, {"all parameters back to the factory set-up"}},
        {{0x06, 0x00, 0x00}, {1, 2}, Mt32Area::OTHER, {"2 bytes at 06 00 00, outside the known areas"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << area_name(c.area) << " " << std::hex << int{c.address[0]} << " "
                                        << int{c.address[1]} << " " << int{c.address[2]});
        DeviceMessage message = read_message(mt32(c.address, c.values), true);
        // This has to stop the case, since the next line reads through it.
        ASSERT_TRUE(message.mt32);
        const Mt32Message& decoded = *message.mt32;
        EXPECT_EQ(decoded.area, c.area);
        EXPECT_EQ(decoded.address, c.address);
        // The decoded values leave out the checksum, the message's last byte.
        EXPECT_EQ(decoded.values, c.values);
        EXPECT_TRUE(decoded.checksum_right);
        EXPECT_TRUE(changes_mt32(message));
        EXPECT_EQ(set_words(decoded), c.sets);
    }
}

TEST(ReadMessage, ChecksDtOneAndDatChecksums)
{
    DeviceMessage right = read_message(mt32({0x05, 0x00, 0x00}, {0x00, 0x09}), true);
    DeviceMessage wrong = read_message(mt32({0x05, 0x00, 0x00}, {0x00, 0x09}, 1), true);
    EXPECT_TRUE(right.mt32->checksum_right);
    EXPECT_FALSE(wrong.mt32->checksum_right);
    // A write with a wrong checksum is decoded and told, but it changes nothing. The set-up and
    // the evidence both go by this answer.
    EXPECT_FALSE(changes_mt32(wrong));
    EXPECT_NE(message_what(wrong).find("wrong checksum"), std::string::npos);
    // A sum of exactly 128: the checksum is 0, not 128.
    DeviceMessage zero = read_message(mt32({0x10, 0x00, 0x16}, {0x5A}), true);
    // The address bytes 0x10 and 0x16 and the value 0x5A are 16 + 22 + 90 = 128.
    EXPECT_EQ(zero.mt32->checksum, 0);
    EXPECT_TRUE(zero.mt32->checksum_right);

    Bytes dat = mt32({0x05, 0x00, 0x00}, {0x00, 0x09});
    // 0x42 is the other command that writes, and its checksum is reckoned as DT1's is. 0x11, set
    // below, asks for data and changes nothing.
    dat[3] = 0x42;
    EXPECT_TRUE(changes_mt32(read_message(dat, true)));
    Bytes request = dat;
    request[3] = 0x11;
    DeviceMessage asked = read_message(request, true);
    EXPECT_EQ(asked.device, Device::MT32);
    EXPECT_FALSE(changes_mt32(asked));
}

TEST(ReadMessage, ReadsTheAddressAndChecksumOfARequest)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::array<std::uint8_t, 3> address;
        Mt32Area area;
        bool checksum_right;
    };
    const Case cases[] = {
        {"patch memory", request({0x05, 0x00, 0x20}, 8), {0x05, 0x00, 0x20}, Mt32Area::PATCH, true},
        {"a timbre, wrong checksum", request({0x08, 0x02, 0x00}, 246, 1), {0x08, 0x02, 0x00}, Mt32Area::TIMBRE,
         false},
        {"outside the known areas", request({0x06, 0x00, 0x00}, 1), {0x06, 0x00, 0x00}, Mt32Area::OTHER, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceMessage message = read_message(c.bytes, true);
        EXPECT_EQ(message.problem, MessageProblem::NONE) << problem_words(message);
        EXPECT_NE(message_what(message).find("request"), std::string::npos) << message_what(message);
        ASSERT_TRUE(message.mt32);
        const Mt32Message& asked = *message.mt32;
        EXPECT_EQ(asked.command, 0x11);
        EXPECT_FALSE(asked.writes);
        EXPECT_EQ(asked.address, c.address);
        EXPECT_EQ(asked.area, c.area);
        EXPECT_EQ(asked.checksum, c.bytes.back());
        EXPECT_EQ(asked.checksum_right, c.checksum_right);
        // The bytes after a request's address are the size it asks for, not values to set. Taken
        // as values, they would be told as a write that nobody sent.
        EXPECT_TRUE(asked.values.empty());
        EXPECT_TRUE(set_words(asked).empty());
        EXPECT_FALSE(changes_mt32(message));
    }
}

TEST(ReadMessage, ReportsTruncatedAndMalformedMessages)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool terminated;
        MessageProblem problem;
        Device device;
        std::string_view what; // what the message is
        std::string_view why;  // and why it is broken
    };
    Bytes whole = mt32({0x05, 0x00, 0x00}, {0x00, 0x09});
    // Each cut falls in another place, and the words name the first part that is missing. What
    // could be told before the cut still is: the device once the model byte is there, the area
    // once the address is complete. The maker's byte alone is a short message but no broken one.
    // The status byte's place counts from 1, so index 7 is byte 8.
    const Case cases[] = {
        {"empty", {}, true, MessageProblem::TRUNCATED, Device::OTHER, "empty message", "nothing between F0 and F7"},
        {"only the maker", {0x41}, true, MessageProblem::NONE, Device::OTHER, "Roland message", ""},
        {"before the command", {0x41, 0x10, 0x16}, true, MessageProblem::TRUNCATED, Device::MT32, "MT-32 message",
         "cut short before its command"},
        {"before the address", {0x41, 0x10, 0x16, 0x12}, true, MessageProblem::TRUNCATED, Device::MT32,
         "MT-32 write", "cut short before its address"},
        {"in the address", {0x41, 0x10, 0x16, 0x12, 0x05, 0x00}, true, MessageProblem::TRUNCATED, Device::MT32,
         "MT-32 write", "cut short inside its address"},
        {"a request in the address", {0x41, 0x10, 0x16, 0x11, 0x05}, true, MessageProblem::TRUNCATED, Device::MT32,
         "MT-32 request (RQ1)", "cut short inside its address"},
        {"no room for a checksum", {0x41, 0x10, 0x16, 0x12, 0x05, 0x00, 0x00}, true, MessageProblem::TRUNCATED,
         Device::MT32, "MT-32 write to patch memory", "cut short before its checksum"},
        {"no closing F7", whole, false, MessageProblem::TRUNCATED, Device::MT32, "MT-32 write to patch memory",
         "no closing F7"},
        // The missing F7 is the reason, however short the bytes before it.
        {"in the address, no closing F7", {0x41, 0x10, 0x16, 0x12, 0x05}, false, MessageProblem::TRUNCATED,
         Device::MT32, "MT-32 write", "no closing F7"},
        {"a status byte inside", {0x41, 0x10, 0x16, 0x12, 0x05, 0x00, 0x00, 0x90, 0x6B}, true,
         MessageProblem::MALFORMED, Device::MT32, "MT-32 write to patch memory", "a status byte 0x90 at its byte 8"},
        {"GM System On without F7", gm_on, false, MessageProblem::TRUNCATED, Device::GM, "GM System On",
         "no closing F7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceMessage message = read_message(c.bytes, c.terminated);
        EXPECT_EQ(message.problem, c.problem);
        EXPECT_EQ(message.device, c.device);
        EXPECT_EQ(message_what(message), c.what);
        EXPECT_EQ(problem_words(message), c.why);
        // A broken message has no effect of any kind. Even the bytes of a GM System On count for
        // nothing without the F7.
        EXPECT_FALSE(message.system_on);
        EXPECT_FALSE(changes_mt32(message));
        // The MT-32 part may be there, holding the command or address that could be read, but a
        // broken message brings no values. Code that applies values therefore cannot apply half a
        // write.
        if (message.mt32) {
            EXPECT_TRUE(message.mt32->values.empty());
            EXPECT_TRUE(set_words(*message.mt32).empty());
        }
    }
}

TEST(DeviceMessages, ReadsPlaceAndOrderOfEachMessage)
{
    Track first;
    // The first track's reset falls at tick 20. The second track has one message at 10 and one at
    // 10 + 10 = 20, so one tick holds messages of both tracks and the tie has to be settled.
    first.add(20, sysex(gm_on)).add(0, note(0));
    Track second;
    second.add(10, sysex(mt32_reset)).add(10, sysex(xg_on));
    File file = smf({first, second});
    DeviceReport report = read_device_messages(file.bytes);
    ASSERT_EQ(report.messages.size(), 3u);
    // Time order; at tick 20 the first track before the second.
    EXPECT_EQ(report.messages[0].at.offset, file.at[1][0]);
    EXPECT_EQ(report.messages[0].at.tick, 10);
    EXPECT_EQ(report.messages[0].at.track, 1);
    EXPECT_EQ(report.messages[1].at.offset, file.at[0][0]);
    EXPECT_EQ(report.messages[1].bytes, gm_on);
    EXPECT_TRUE(report.messages[1].terminated);
    EXPECT_EQ(report.messages[2].at.offset, file.at[1][1]);
    EXPECT_EQ(report.messages[2].at.tick, 20);
    EXPECT_EQ(report.format, MusicFormat::SMF);
}

TEST(DeviceMessages, JoinsAMessageSentInPackets)
{
    Bytes whole = mt32(patch_address(1), patch_entry(0, 9));
    // The cut falls inside the address: the first packet carries 41 10 16 12 05 00 and no F7.
    // Neither packet could be read as a message by itself.
    Bytes head(whole.begin(), whole.begin() + 6);
    Bytes tail(whole.begin() + 6, whole.end());
    Track packets;
    packets.add(0, cat({{0xF0}, vlq(static_cast<std::uint32_t>(head.size())), head}))
        .add(2, {0xFF, 0x06, 0x01, 'x'}) // a marker between the packets
        .add(3, cat({{0xF7}, vlq(static_cast<std::uint32_t>(tail.size() + 1)), tail, {0xF7}}))
        // An F7 packet outside a message is an escape, no message.
        .add(0, {0xF7, 0x01, 0xF8})
        .add(0, note(1));
    Track play;
    // These fall at ticks 4 and 6, on either side of the last packet at 2 + 3 = 5. A set-up that
    // counted from the first packet would already re-point the one at tick 4.
    play.add(4, program_change(1, 0)).add(2, program_change(1, 0));
    File file = smf({packets, play});
    DeviceReport report = read_device_messages(file.bytes);
    ASSERT_EQ(report.messages.size(), 1u);
    const DeviceMessage& message = report.messages[0];
    EXPECT_EQ(message.bytes, whole);
    EXPECT_EQ(message.at.offset, file.at[0][0]);
    EXPECT_EQ(message.at.tick, 0);
    // The message keeps two places: `at`, where it begins and which names it in reports, and
    // `last`, from which it takes effect. The marker between them is event 1, so the second packet
    // is event 2.
    EXPECT_EQ(message.last.offset, file.at[0][2]);
    EXPECT_EQ(message.last.tick, 5);
    EXPECT_TRUE(changes_mt32(message));
    ASSERT_EQ(report.programs.size(), 2u);
    // It takes effect once its last packet is in.
    EXPECT_EQ(decide(report.setup, report.programs[0]).line, 0);
    ProgramDecision after = decide(report.setup, report.programs[1]);
    EXPECT_EQ(after.line, 9);
    EXPECT_EQ(after.set_up_by, file.at[0][0]);
}

Bytes packet(std::uint8_t status, const Bytes& data)
{
    // Unlike sysex(), this adds no F7 and takes any status, so the data can hold part of a
    // message, several of them or none.
    return cat({{status}, vlq(static_cast<std::uint32_t>(data.size())), data});
}

TEST(DeviceMessages, TakesTheMessagesAsTheDeviceReceivesThem)
{
    struct Expected {
        std::size_t event;      // the event it begins in
        std::size_t last_event; // the one it ends in
        Bytes bytes;
        bool whole;
    };
    struct Case {
        const char* name;
        std::vector<Bytes> events;
        std::vector<Expected> messages;
    };
    Bytes a = mt32(patch_address(6), patch_entry(1, 2));
    Bytes b = mt32(patch_address(7), patch_entry(0, 39));
    Bytes head(a.begin(), a.begin() + 5);
    Bytes tail(a.begin() + 5, a.end());
    // The data of F0 and F7 events is taken as one stream: F0 opens a message and F7 closes it,
    // wherever the events divide. A message is placed by the event that holds its F0, so the
    // second in a packet that also ends the first begins in event 1, not 0. An F7 event whose data
    // has no F0 before it opens nothing.
    const Case cases[] = {
        {"a whole message in an escape", {packet(0xF7, cat({{0xF0}, a, {0xF7}}))}, {{0, 0, a, true}}},
        {"two messages in one event", {packet(0xF0, cat({a, {0xF7, 0xF0}, b, {0xF7}}))},
         {{0, 0, a, true}, {0, 0, b, true}}},
        {"two messages in an escape", {packet(0xF7, cat({{0xF0}, a, {0xF7, 0xF0}, b, {0xF7}}))},
         {{0, 0, a, true}, {0, 0, b, true}}},
        {"an escape that F7 packets go on with", {packet(0xF7, cat({{0xF0}, head})), packet(0xF7, cat({tail, {0xF7}}))},
         {{0, 1, a, true}}},
        {"a packet that ends one message and begins the next",
         {packet(0xF0, head), packet(0xF7, cat({tail, {0xF7, 0xF0}, b, {0xF7}}))},
         {{0, 1, a, true}, {1, 1, b, true}}},
        // On the wire a data byte with no message to belong to is lost.
        {"a byte between two messages", {packet(0xF0, cat({a, {0xF7, 0x00, 0xF0}, b, {0xF7}}))},
         {{0, 0, a, true}, {0, 0, b, true}}},
        {"the second message left open", {packet(0xF0, cat({a, {0xF7, 0xF0}, b}))},
         {{0, 0, a, true}, {0, 0, b, false}}},
        {"escapes without an F0", {packet(0xF7, {0xF8}), packet(0xF7, cat({a, {0xF7}}))}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track track;
        for (const Bytes& event : c.events)
            track.add(0, event);
        File file = smf({track});
        DeviceReport report = read_device_messages(file.bytes);
        EXPECT_EQ(report.messages.size(), c.messages.size());
        // The lower of the two counts bounds the loop, so that a wrong number of messages is
        // reported above without reading past either list.
        for (std::size_t i = 0; i < std::min(report.messages.size(), c.messages.size()); ++i) {
            SCOPED_TRACE(i);
            const Expected& expected = c.messages[i];
            const DeviceMessage& message = report.messages[i];
            EXPECT_EQ(message.at.offset, file.at[0][expected.event]);
            EXPECT_EQ(message.last.offset, file.at[0][expected.last_event]);
            EXPECT_EQ(message.bytes, expected.bytes);
            EXPECT_EQ(message.terminated, expected.whole);
            // What is left open is listed with its bytes but sets nothing up.
            EXPECT_EQ(changes_mt32(message), expected.whole);
        }
    }
}

TEST(DeviceMessages, ReportsBrokenMessagesInAFile)
{
    struct Case {
        const char* name;
        Bytes track; // the events, without end of track
        std::string_view problem;
    };
    Bytes whole = mt32(patch_address(1), patch_entry(0, 9));
    // The length counts exactly the bytes that are there, so the event itself is in order; only
    // the F7 that would close the message is absent. What comes next in the track then decides the
    // reason given.
    Bytes open = cat({{0xF0}, vlq(static_cast<std::uint32_t>(whole.size())), whole}); // no F7
    const Case cases[] = {
        {"the track ends", cat({{0x00}, open}), "track ends"},
        {"a channel message comes", cat({{0x00}, open, {0x00}, note(1)}), "channel message"},
        {"another message begins", cat({{0x00}, open, {0x00}, sysex(gm_on)}), "another message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = cat({chunk("MThd", {0, 0, 0, 1, 0, 96}), chunk("MTrk", cat({c.track, {0x00, 0xFF, 0x2F, 0x00}}))});
        DeviceReport report = read_device_messages(file);
        ASSERT_FALSE(report.messages.empty());
        const DeviceMessage& broken = report.messages[0];
        EXPECT_EQ(broken.problem, MessageProblem::TRUNCATED);
        EXPECT_NE(problem_words(broken).find(c.problem), std::string::npos) << problem_words(broken);
        EXPECT_EQ(broken.bytes, whole);
        EXPECT_EQ(broken.device, Device::MT32);
        EXPECT_FALSE(changes_mt32(broken));
        // The bytes are a complete and right write to program 1 in all three cases, so an entry
        // here would mean that the missing F7 was overlooked.
        EXPECT_TRUE(report.patch_setup.empty());
    }

    // A length that runs past the end of the chunk: what is there is read, no more.
    Bytes cut = cat({chunk("MThd", {0, 0, 0, 1, 0, 96}), chunk("MTrk", {0x00, 0xF0, 0x20, 0x41, 0x10, 0x16})});
    // The length says 0x20, 32 bytes, and 3 are there.
    DeviceReport report = read_device_messages(cut);
    ASSERT_EQ(report.messages.size(), 1u);
    EXPECT_EQ(report.messages[0].bytes, (Bytes{0x41, 0x10, 0x16}));
    EXPECT_EQ(report.messages[0].problem, MessageProblem::TRUNCATED);
    EXPECT_NE(problem_words(report.messages[0]).find("past the end"), std::string::npos);
}

TEST(DeviceMessages, NeverReadsPastTheEndOfATrackCutShort)
{
    Bytes split = mt32(patch_address(3), patch_entry(0, 1));
    Bytes head(split.begin(), split.begin() + 4);
    Bytes tail(split.begin() + 4, split.end());
    Bytes first = mt32(patch_address(5), patch_entry(1, 1));
    Bytes second = mt32(patch_address(6), patch_entry(1, 2));
    Track track;
    // The track gathers the ways a message can lie in a file: a write over two patches, a timbre
    // upload, one message in two packets and two messages in one event. The program change at the
    // end lets the cut run past the last message.
    track.add(0, sysex(mt32(patch_address(1), cat({patch_entry(0, 9), patch_entry(1, 0)}))))
        .add(0, sysex(mt32({0x08, 0x00, 0x00}, text("Cut Timbre"))))
        .add(0, cat({{0xF0, 0x04}, head}))
        .add(0, cat({{0xF7}, vlq(static_cast<std::uint32_t>(tail.size() + 1)), tail, {0xF7}}))
        .add(0, packet(0xF0, cat({first, {0xF7, 0xF0}, second, {0xF7}})))
        .add(0, program_change(1, 0));
    Bytes header = chunk("MThd", {0, 0, 0, 1, 0, 96});
    // Where each message's last byte ends, in the track: one byte of delta
    // time before the next event; the first of the two in one event ends at
    // its F7.
    const std::size_t ends[] = {track.at[1] - 1, track.at[2] - 1, track.at[4] - 1,
                                track.at[4] + 2 + first.size() + 1, track.at[5] - 1};
    for (std::size_t length = 0; length <= track.bytes.size(); ++length) {
        SCOPED_TRACE(length);
        // The chunk holds the cut track exactly, so the parse goes into it and
        // the file ends where the cut does: a read past it is caught.
        Bytes file = cat({header, chunk("MTrk", Bytes(track.bytes.begin(),
                                                      track.bytes.begin() + static_cast<std::ptrdiff_t>(length)))});
        DeviceReport report = read_device_messages(file);
        for (const DeviceMessage& message : report.messages) {
            // At the least, the event's status byte stands before the message's bytes, so offset,
            // 1 and their number must stay within the file.
            EXPECT_LE(message.at.offset + 1 + message.bytes.size(), file.size());
            // A closed message has its length byte and its F7 there as well, which makes 3.
            if (message.terminated) {
                EXPECT_LE(message.at.offset + 3 + message.bytes.size(), file.size());
            }
        }
        // Counts the messages whose last byte is within the cut. Just as many must change the
        // MT-32: one more would mean that a cut message took effect, one fewer that a complete one
        // was lost.
        std::size_t whole = static_cast<std::size_t>(
            std::count_if(std::begin(ends), std::end(ends), [&](std::size_t end) { return end <= length; }));
        EXPECT_EQ(std::count_if(report.messages.begin(), report.messages.end(), changes_mt32),
                  static_cast<std::ptrdiff_t>(whole));
    }
}

// All events fall at tick 0 behind one byte of delta time, so only their order in the track tells
// what comes before the first note.
File single_track(std::initializer_list<Bytes> events)
{
    Track track;
    for (const Bytes& event : events)
        track.add(0, event);
    return smf({track});
}

TEST(DeviceMessages, TellsWhatDeviceTheMusicIsFor)
{
    struct Case {
        const char* name;
        File file;
        Device written_for;
        bool likely;
        std::vector<std::string_view> evidence;
    };
    Bytes patch = sysex(mt32(patch_address(1), patch_entry(0, 9)));
    // Part 1's channel is set to 0, which is channel 1. The factory set-up leaves that channel
    // without a part, so this message explains notes there.
    Bytes part_to_1 = sysex(mt32({0x10, 0x00, 0x0D}, {0x00}));
    Bytes display = sysex(mt32({0x20, 0x00, 0x00}, text("Hello")));
    Track late_gm;
    // The System On falls at tick 10 of the second track, after the note at tick 5 of the first.
    late_gm.add(10, sysex(gm_on));
    Track early_notes;
    early_notes.add(0, patch).add(5, note(1));
    // The last system-on before the first note decides, over MT-32 messages too. The exception is
    // a set-up for the MT-32 that follows a GM System On at tick 0; a display text alone is not
    // enough for it. Without a system-on in time, MT-32 messages decide, wrong checksum or not.
    // With no message to a device, only notes are left, and that answer is marked likely. Byte 31
    // below is 23, the 7 bytes of the GM message and one of delta time.
    const Case cases[] = {
        // The first event follows the 14 header bytes, 8 chunk bytes and its delta time.
        {"GM", single_track({sysex(gm_on), note(0)}), Device::GM, false,
         {"GM System On at byte 23 (track 1, tick 0)"}},
        {"GM2", single_track({sysex({0x7E, 0x7F, 0x09, 0x03}), note(0)}), Device::GM, false, {"GM2 System On at"}},
        {"GS", single_track({sysex(gs_reset), note(0)}), Device::GS, false, {"GS reset at byte 23"}},
        {"GS parameters alone", single_track({sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F}), note(0)}),
         Device::GS, false, {"a GS parameter message at byte 23"}},
        {"XG", single_track({sysex(xg_on), note(0)}), Device::XG, false, {"XG System On at byte 23"}},
        {"notes on channel 1 alone", single_track({note(0), note(2)}), Device::GM, true,
         {"notes on channel 1, which the MT-32 does not receive in its factory set-up"}},
        {"GM System Off is not GM", single_track({sysex({0x7E, 0x7F, 0x09, 0x02}), note(0)}), Device::GM, true,
         {"no message addresses a device"}},
        {"notes elsewhere alone", single_track({note(1), note(9)}), Device::UNKNOWN, false,
         {"no message addresses a device, and no notes play on channel 1 nor on 11 to 16"}},
        {"notes on channel 12 alone of the unreceived", single_track({note(1), note(11), note(9)}), Device::GM, true,
         {"notes on channel 12, which the MT-32 does not receive in its factory set-up"}},
        {"notes on channels 1, 11 and 16", single_track({note(0), note(10), note(15)}), Device::GM, true,
         {"notes on channels 1, 11 and 16, which the MT-32"}},
        {"an MT-32 set-up after GM System On at tick 0", single_track({sysex(gm_on), patch, note(1)}), Device::MT32,
         false, {"GM System On at", "after the GM System On at tick 0, the MT-32 write to patch memory at byte 31"}},
        {"parts moved after GM System On at tick 0", single_track({sysex(gm_on), part_to_1, note(0)}), Device::MT32,
         false, {"after the GM System On at tick 0"}},
        {"an MT-32 display after GM System On is a greeting", single_track({sysex(gm_on), display, note(0)}),
         Device::GM, false, {"play after the GM System On"}},
        {"an MT-32 set-up after a later GM System On", smf({early_notes, late_gm}), Device::MT32, false,
         {"no GM System On, GS reset or XG System On comes before the first notes"}},
        {"MT-32", single_track({patch, note(1)}), Device::MT32, false, {"an MT-32 message at byte 23"}},
        {"MT-32 with notes on channel 1", single_track({patch, note(0)}), Device::MT32, false,
         {"no message moves a part there"}},
        {"MT-32 with a wrong checksum", single_track({sysex(mt32(patch_address(1), patch_entry(0, 9), 3)), note(1)}),
         Device::MT32, false, {"1 MT-32 message with a wrong checksum"}},
        {"GM System On before the notes wins", single_track({patch, sysex(gm_on), note(0)}), Device::GM, false,
         {"an MT-32 message at byte 23", "GM System On at", "play after the GM System On"}},
        {"MT-32 when GM System On comes after the notes", smf({early_notes, late_gm}), Device::MT32, false,
         {"GM System On at", "no GM System On, GS reset or XG System On comes before the first notes"}},
        {"the last system-on before the notes", single_track({sysex(gs_reset), patch, sysex(xg_on), note(1)}),
         Device::XG, false, {"GS reset at", "XG System On at", "play after the XG System On"}},
        {"GS and XG after the notes", single_track({note(1), sysex(gs_reset), sysex(xg_on)}), Device::GS, false,
         {"the first in the file is the GS reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceReport report = read_device_messages(c.file.bytes);
        EXPECT_EQ(report.written_for.device, c.written_for) << device_names(report.written_for.device).json;
        EXPECT_EQ(report.written_for.likely, c.likely);
        std::vector<std::string> evidence = evidence_words(report);
        for (std::string_view wanted : c.evidence)
            EXPECT_TRUE(has_text(evidence, wanted)) << wanted << " in\n" << all_of(evidence);
    }

    // With a message that puts part 1 on channel 1, the notes there no longer speak against the
    // MT-32, and the remark about them must go.
    DeviceReport moved = read_device_messages(single_track({patch, part_to_1, note(0)}).bytes);
    EXPECT_FALSE(has_text(evidence_words(moved), "no message moves a part there")) << all_of(evidence_words(moved));
}

// A set-up file addresses the MT-32: music with nothing of its own for a
// device but General MIDI resets is its; music that names another is not.
TEST(DeviceMessages, ASetUpFileMakesMusicWithNoMessagesOfItsOwnTheMt32s)
{
    SoundOptions sounds;
    sounds.setup_name = "setup.syx";
    // The options hold the messages through a shared pointer to a constant list, so copies of the
    // options can share one reading of the file and none can change it.
    sounds.setup = std::make_shared<const std::vector<DeviceMessage>>(
        read_setup_file(cat({{0xF0}, mt32(patch_address(1), patch_entry(0, 9)), {0xF7}})).messages);
    struct Case {
        const char* name;
        File file;
        Device written_for;
        std::string_view evidence;
    };
    // A General MIDI reset is not counted as the music's own address to a device, once or twice.
    // GS parameters beside it are: the set-up file then decides nothing, and the reset before the
    // notes makes it General MIDI.
    const Case cases[] = {
        {"no message", single_track({note(0), note(1)}), Device::MT32,
         "the set-up file setup.syx addresses the MT-32 before the music, which addresses no device itself"},
        {"a GM System On alone", single_track({sysex(gm_on), note(1)}), Device::MT32,
         "whose only message to a device is a General MIDI reset"},
        {"two", single_track({sysex(gm_on), note(1), sysex(gm_on)}), Device::MT32,
         "whose only messages to a device are 2 General MIDI resets"},
        {"a GS reset", single_track({sysex(gs_reset), note(1)}), Device::GS, "GS reset at"},
        {"a GM System On and GS parameters", single_track({sysex(gm_on), sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x01,
                                                                                0x30, 0x00, 0x0F}), note(1)}),
         Device::GM, "play after the GM System On"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The steps have a fixed order: the collector is made over the bytes, the parse fills it
        // from the same bytes, and finish() judges what was gathered together with the set-up
        // file. Nothing is known of the device before finish().
        DeviceMessageCollector collector(c.file.bytes);
        Structure structure = parse_events(c.file.bytes, collector);
        DeviceReport report = collector.finish(structure, sounds);
        EXPECT_EQ(report.written_for.device, c.written_for) << device_names(report.written_for.device).json;
        EXPECT_FALSE(report.written_for.likely);
        // In these cases the MT-32 is the answer only through the set-up file, so the two must
        // agree.
        EXPECT_EQ(report.written_for.by_setup_file, c.written_for == Device::MT32);
        EXPECT_TRUE(has_text(evidence_words(report), c.evidence)) << all_of(evidence_words(report));
        // Without it, the same music is judged as before.
        EXPECT_FALSE(read_device_messages(c.file.bytes).written_for.by_setup_file);
    }
}

TEST(DeviceMessages, CountsNoteOnsThroughRunningStatus)
{
    // The third note has velocity 0: a note-off.
    File file = single_track({{0x90, 60, 100}, {62, 100}, {64, 0}, {0x81, 60, 0}, {0x91, 60, 1}, {0xC2, 5}, {7}});
    DeviceReport report = read_device_messages(file.bytes);
    // The notes 60 and 62 count. The second has no status byte and takes 0x90 from the one before
    // it, as does the third, which velocity 0 makes a note-off.
    EXPECT_EQ(report.note_ons[0], 2u);
    EXPECT_EQ(report.note_ons[1], 1u);
    EXPECT_EQ(report.note_ons[2], 0u);
    ASSERT_TRUE(report.first_note);
    EXPECT_EQ(report.first_note->offset, file.at[0][0]);
    // The lone 7 is a program change too, by the running status 0xC2.
    EXPECT_EQ(report.programs.size(), 2u);
}

// Programs 1 and 2 re-pointed at A 10 and B 1 at tick 10 of the first track;
// program changes around it. The tracks: set-up, then the playing.
struct MtFixture {
    File file;
    DeviceReport report;
};

// A skew other than 0 spoils the checksum of the write, so the same music can be read with and
// without its effect. Each event in `later` goes into the set-up track 10 ticks after the one
// before, the first at tick 20.
MtFixture repointing_file(int skew, std::initializer_list<Bytes> later = {})
{
    Track setup;
    // The write holds 16 bytes and runs from program 1 into program 2, which also gets a bender
    // range of 2. One message thus re-points both, and both name its offset as their source.
    setup.add(0, program_change(1, 0))
        .add(10, sysex(mt32(patch_address(1), cat({patch_entry(0, 9), patch_entry(1, 0, 2)}), skew)));
    for (const Bytes& event : later)
        setup.add(10, event);
    // In time order report.programs holds the set-up track's change at tick 0 as entry 0, the one
    // at tick 10 as entry 1, the five at tick 20 as entries 2 to 6 and the one at tick 120 as
    // entry 7. The tests pick them by these numbers.
    Track play;
    play.add(10, program_change(1, 0)) // the same tick as the set-up, in a later track
        .add(10, program_change(1, 0))
        .add(0, program_change(1, 1))
        .add(0, program_change(1, 5))
        .add(0, program_change(9, 0))  // the rhythm part's channel
        .add(0, program_change(0, 0))  // no part on channel 1: the patch still decides
        .add(0, note(1))
        .add(100, program_change(1, 0)); // tick 120, after anything in `later`
    MtFixture fixture{smf({setup, play}), {}};
    fixture.report = read_device_messages(fixture.file.bytes);
    return fixture;
}

TEST(PatchSetup, FollowsPatchMemoryWrites)
{
    MtFixture f = repointing_file(0);
    const PatchSetup& setup = f.report.setup;
    std::uint64_t by = f.file.at[0][1];
    struct Case {
        std::int32_t track;
        std::int64_t tick;
        std::uint64_t offset;
        std::uint8_t channel;
        std::uint8_t program;
        std::uint8_t line;
        Decided decided;
        std::optional<std::uint64_t> set_up_by;
        TimbreGroup group;
        std::uint8_t timbre;
        std::uint8_t bender;
        bool received;
    };
    const Case cases[] = {
        {0, 0, f.file.at[0][0], 1, 0, 0, Decided::FACTORY, std::nullopt, TimbreGroup::A, 0, 12, true},
        {1, 10, f.file.at[1][0], 1, 0, 9, Decided::REPOINTED, by, TimbreGroup::A, 9, 12, true},
        {1, 20, f.file.at[1][1], 1, 0, 9, Decided::REPOINTED, by, TimbreGroup::A, 9, 12, true},
        {1, 20, f.file.at[1][2], 1, 1, 64, Decided::REPOINTED, by, TimbreGroup::B, 0, 2, true},
        {1, 20, f.file.at[1][3], 1, 5, 5, Decided::FACTORY, std::nullopt, TimbreGroup::A, 5, 12, true},
        {1, 20, f.file.at[1][3], 1, 69, 69, Decided::FACTORY, std::nullopt, TimbreGroup::B, 5, 12, true},
        {1, 20, f.file.at[1][4], 9, 0, 0, Decided::RHYTHM_PART, std::nullopt, TimbreGroup::A, 9, 12, false},
        {1, 20, f.file.at[1][5], 0, 0, 9, Decided::REPOINTED, by, TimbreGroup::A, 9, 12, false},
        // The same tick in an earlier track comes first.
        {0, 10, by - 1, 1, 0, 0, Decided::FACTORY, std::nullopt, TimbreGroup::A, 0, 12, true},
        {0, 10, by + 1, 1, 0, 9, Decided::REPOINTED, by, TimbreGroup::A, 9, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "track " << c.track << " tick " << c.tick << " offset " << c.offset
                                        << " channel " << int{c.channel} << " program " << int{c.program});
        ProgramDecision d = decide(setup, {c.track, c.tick, c.offset}, c.channel, c.program);
        EXPECT_EQ(d.line, c.line);
        EXPECT_EQ(d.decided, c.decided);
        EXPECT_EQ(d.set_up_by, c.set_up_by);
        EXPECT_EQ(d.sound.group, c.group);
        EXPECT_EQ(d.sound.timbre, c.timbre);
        EXPECT_EQ(d.sound.bender_range, c.bender);
        EXPECT_EQ(d.received, c.received);
    }

    // The program changes the parse found decide the same way.
    ASSERT_EQ(f.report.programs.size(), 8u);
    // Entries 1 and 3 are programs 1 and 2 after the write, entry 0 is program 1 before it.
    EXPECT_EQ(decide(setup, f.report.programs[0]).line, 0);
    EXPECT_EQ(decide(setup, f.report.programs[1]).line, 9);
    EXPECT_EQ(decide(setup, f.report.programs[3]).line, 64);

    PatchTable table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::uint8_t>(127 - i);
    EXPECT_EQ(mapped_program(table, decide(setup, f.report.programs[3])), 127 - 64);

    // This list counts as people do: program 1 and timbre 10 here are program 0 and timbre 9 in a
    // decision.
    ASSERT_EQ(f.report.patch_setup.size(), 2u);
    const PatchPointing& first = f.report.patch_setup[0];
    EXPECT_EQ(first.program, 1);
    EXPECT_EQ(first.group, TimbreGroup::A);
    EXPECT_EQ(first.timbre, 10);
    EXPECT_EQ(first.at.offset, by);
    EXPECT_EQ(f.report.patch_setup[1].program, 2);
    EXPECT_EQ(f.report.patch_setup[1].group, TimbreGroup::B);
    EXPECT_EQ(f.report.patch_setup[1].timbre, 1);
    EXPECT_EQ(f.report.written_for.device, Device::MT32);
}

TEST(PatchSetup, IgnoresAWriteWithAWrongChecksum)
{
    MtFixture f = repointing_file(5);
    // The message is still listed and decoded; only its effect is withheld.
    EXPECT_FALSE(f.report.messages[0].mt32->checksum_right);
    for (const ProgramEvent& event : f.report.programs) {
        ProgramDecision d = decide(f.report.setup, event);
        EXPECT_NE(d.decided, Decided::REPOINTED);
        EXPECT_FALSE(d.set_up_by);
        EXPECT_EQ(d.sound.bender_range, 12);
    }
    EXPECT_EQ(decide(f.report.setup, f.report.programs[3]).line, 1);
    EXPECT_TRUE(f.report.patch_setup.empty());
}

TEST(PatchSetup, KeepsWhatAnOutOfRangeValueWouldChange)
{
    Track track;
    // Each field is judged by itself. In the first write the group is dropped and the timbre kept,
    // which gives A 10. In the second, group B is kept and timbre value 64 dropped, so the
    // factory's timbre 1 stays and the sound is B 2. The channel value 20 is dropped and part 1
    // stays where it was.
    track.add(0, sysex(mt32(patch_address(1), {0x05, 0x09})))  // group 5 does not exist; timbre 10 does
        .add(0, sysex(mt32(patch_address(2), {0x01, 0x40})))   // timbre 65 does not exist
        .add(0, sysex(mt32({0x10, 0x00, 0x0D}, {0x14})))      // part 1 onto channel value 20
        .add(10, program_change(1, 0))
        .add(0, program_change(1, 1));
    DeviceReport report = read_device_messages(smf({track}).bytes);
    ASSERT_EQ(report.programs.size(), 2u);
    ProgramDecision first = decide(report.setup, report.programs[0]);
    EXPECT_EQ(first.sound.group, TimbreGroup::A);
    EXPECT_EQ(first.line, 9);
    EXPECT_TRUE(first.received); // part 1 is still on channel 2
    ProgramDecision second = decide(report.setup, report.programs[1]);
    EXPECT_EQ(second.sound.group, TimbreGroup::B);
    EXPECT_EQ(second.sound.timbre, 1);
    // B 2 is 64 + 1.
    EXPECT_EQ(second.line, 65);
}

TEST(PatchSetup, AResetPutsTheFactorySetUpBack)
{
    // The reset falls at tick 20 of the set-up track, its third event, so the program change at
    // tick 10 lies before it and the one at tick 120 after it.
    MtFixture f = repointing_file(0, {sysex(mt32_reset)});
    std::uint64_t reset = f.file.at[0][2];
    ProgramDecision before = decide(f.report.setup, f.report.programs[1]);
    EXPECT_EQ(before.line, 9);
    ProgramDecision after = decide(f.report.setup, f.report.programs.back());
    EXPECT_EQ(after.line, 0);
    EXPECT_EQ(after.decided, Decided::FACTORY);
    // After a reset the decision is the factory's, but it names the reset as what brought it
    // about. Where nothing has touched the set-up, set_up_by is empty.
    EXPECT_EQ(after.set_up_by, reset);
    // Program 2 had a bender range of 2 from the write. The reset has to undo the other fields of
    // a patch too, not its timbre alone.
    EXPECT_EQ(decide(f.report.setup, {1, 120, f.file.at[1].back()}, 1, 1).sound.bender_range, 12);
}

TEST(PatchSetup, NamesAMemoryTimbreAndKeepsTheProgramsLine)
{
    // Memory timbres take two steps of the middle byte each, so 04 is the third, which a patch
    // calls 2. Ten bytes of name and 20 of sound make the 30 bytes that the words at the end tell.
    Bytes upload = sysex(mt32({0x08, 0x04, 0x00}, cat({text("Warm Pad  "), Bytes(20, 0x10)}))); // timbre 3
    Bytes to_memory = sysex(mt32(patch_address(9), patch_entry(2, 2)));
    Bytes to_rhythm = sysex(mt32(patch_address(10), patch_entry(3, 4)));
    Track track;
    // Program 9 is pointed at the memory timbre at tick 0 and called up at ticks 5 and 15, with
    // the upload at tick 10 between. The same patch is thus asked for before and after its timbre
    // has a name.
    track.add(0, to_memory)
        .add(5, program_change(1, 8)) // before the upload: no name yet
        .add(5, upload)
        .add(0, to_rhythm)
        .add(5, program_change(1, 8))
        .add(0, program_change(1, 9));
    File file = smf({track});
    DeviceReport report = read_device_messages(file.bytes);
    ASSERT_EQ(report.programs.size(), 3u);

    ProgramDecision early = decide(report.setup, report.programs[0]);
    // A timbre from memory or of the rhythm group is none of the 128 in the factory's table, so
    // the program's own line, 8, stands in for one.
    EXPECT_EQ(early.decided, Decided::NO_FACTORY_LINE);
    EXPECT_EQ(early.line, 8);
    EXPECT_EQ(early.name, "");
    ProgramDecision named = decide(report.setup, report.programs[1]);
    EXPECT_EQ(named.decided, Decided::NO_FACTORY_LINE);
    EXPECT_EQ(named.line, 8);
    EXPECT_EQ(named.sound.group, TimbreGroup::MEMORY);
    EXPECT_EQ(named.sound.timbre, 2);
    EXPECT_EQ(named.name, "Warm Pad");
    EXPECT_EQ(named.set_up_by, file.at[0][0]);
    // Its name gives the program, where the early one's says nothing yet.
    EXPECT_EQ(named.choice.by, ChosenBy::NAME);
    // This counts from 0, so it is program 90 of General MIDI, Pad 2 (warm).
    EXPECT_EQ(named.choice.program, 89);
    EXPECT_EQ(early.choice.by, ChosenBy::OWN_LINE);
    // The table is left all 0, so an 89 can only come from the choice by name and not from a line
    // of the table.
    PatchTable table{};
    EXPECT_EQ(mapped_program(table, named), 89);
    ProgramDecision rhythm = decide(report.setup, report.programs[2]);
    EXPECT_EQ(rhythm.decided, Decided::NO_FACTORY_LINE);
    EXPECT_EQ(rhythm.sound.group, TimbreGroup::RHYTHM);
    EXPECT_EQ(rhythm.line, 9);

    ASSERT_EQ(report.patch_setup.size(), 2u);
    EXPECT_EQ(report.patch_setup[0].program, 9);
    EXPECT_EQ(report.patch_setup[0].group, TimbreGroup::MEMORY);
    EXPECT_EQ(report.patch_setup[0].timbre, 3);
    EXPECT_EQ(report.patch_setup[0].name, "Warm Pad"); // uploaded after the patch, still its name
    EXPECT_EQ(report.patch_setup[1].group, TimbreGroup::RHYTHM);
    EXPECT_EQ(report.patch_setup[1].name, "");
    EXPECT_TRUE(has_text(set_words(*report.messages[1].mt32), "memory timbre 3 \"Warm Pad\" (30 bytes)"));
}

TEST(PatchSetup, FollowsAPartsTimbreSetDirectly)
{
    // Part 1, on channel 2: timbre B 5 and a bender range of 2, with no program change.
    Bytes direct = sysex(mt32({0x03, 0x00, 0x00}, {0x01, 0x04, 0x18, 0x32, 0x02}));
    Track track;
    // The direct write comes at tick 10, the program change at 20 and the note at 30. The places
    // asked for below lie between them.
    track.add(10, direct).add(10, program_change(1, 3)).add(10, note(1));
    File file = smf({track});
    DeviceReport report = read_device_messages(file.bytes);
    const PatchSetup& setup = report.setup;

    PartSound power_on = part_at(setup, {0, 0, 0}, 1);
    EXPECT_TRUE(power_on.received);
    EXPECT_EQ(power_on.part, 1);
    // 0x44 is 68, that is 64 + 4: line and sound agree on B 5. Nothing in the music has set this,
    // so set_up_by is empty.
    EXPECT_EQ(power_on.state.program, 0x44);
    EXPECT_EQ(power_on.state.sound.group, TimbreGroup::B);
    EXPECT_EQ(power_on.state.sound.timbre, 4);
    EXPECT_FALSE(power_on.state.set_up_by);

    PartSound set = part_at(setup, {0, 15, file.at[0][0] + 1}, 1);
    // A timbre set directly belongs to the part and not to a patch, so there is no program number
    // to tell, although the sound equals the one before. Only the bender range and the source show
    // that the write came in.
    EXPECT_FALSE(set.state.program);
    EXPECT_EQ(set.state.sound.group, TimbreGroup::B);
    EXPECT_EQ(set.state.sound.timbre, 4);
    EXPECT_EQ(set.state.sound.bender_range, 2);
    EXPECT_EQ(set.state.set_up_by, file.at[0][0]);

    // A program change calls up its patch again, untouched by the direct write.
    ProgramDecision d = decide(setup, report.programs[0]);
    EXPECT_EQ(d.decided, Decided::FACTORY);
    EXPECT_EQ(d.line, 3);
    PartSound later = part_at(setup, {0, 30, file.at[0][2]}, 1);
    EXPECT_EQ(later.state.program, 3);
    EXPECT_EQ(later.state.sound.group, TimbreGroup::A);
    EXPECT_EQ(later.state.sound.timbre, 3);
    EXPECT_EQ(later.state.sound.bender_range, 12);
    EXPECT_EQ(later.state.set_up_by, file.at[0][1] + 1); // the program number's offset

    // No part listens on channel 1 in the factory set-up, where part 1 is on channel 2.
    EXPECT_FALSE(part_at(setup, {0, 30, file.at[0][2]}, 0).received);
    EXPECT_TRUE(has_text(set_words(*report.messages[0].mt32), "part 1 now: timbre B 5"));
}

TEST(PatchSetup, FollowsTheRhythmPartToAnotherChannel)
{
    // Parts 1 to 8 on channels 1 to 8 and the rhythm part on channel 16.
    Bytes channels = sysex(mt32({0x10, 0x00, 0x0D}, {0, 1, 2, 3, 4, 5, 6, 7, 15}));
    // Then the rhythm part onto part 1's channel.
    Bytes shared = sysex(mt32({0x10, 0x00, 0x15}, {0}));
    Bytes patch = sysex(mt32(patch_address(3), patch_entry(1, 7)));
    Track track;
    track.add(0, patch).add(10, channels).add(10, shared);
    File file = smf({track});
    DeviceReport report = read_device_messages(file.bytes);
    const PatchSetup& setup = report.setup;
    std::uint64_t moved = file.at[0][1];
    struct Case {
        const char* name;
        std::int64_t tick;
        std::uint64_t offset;
        std::uint8_t channel;
        Decided decided;
        std::uint8_t line;
        bool received;
        std::optional<std::uint64_t> set_up_by;
    };
    // One byte past the start of a message is just after it, and one byte before is still ahead of
    // it. Between the two moves the rhythm part is alone on channel 16; after the second it shares
    // channel 1 with part 1.
    std::uint64_t between = moved + 1;
    std::uint64_t last = file.at[0][2] + 1;
    // On the rhythm part's channel, set_up_by names the message that put the part there, and is
    // empty while it is still on channel 10 from the factory. Elsewhere it names the write to the
    // patch. A channel that no part is on still gets a decision from the patch, with received
    // false.
    const Case cases[] = {
        {"channel 10 before the move", 5, moved - 1, 9, Decided::RHYTHM_PART, 2, false, std::nullopt},
        {"channel 16 now the rhythm part's", 15, between, 15, Decided::RHYTHM_PART, 2, false, moved},
        {"channel 10 now no part's", 15, between, 9, Decided::REPOINTED, 71, false, file.at[0][0]},
        {"channel 1 now part 1's", 15, between, 0, Decided::REPOINTED, 71, true, file.at[0][0]},
        // A part that shares the rhythm part's channel takes the program change.
        {"channel 1 shared", 25, last, 0, Decided::REPOINTED, 71, true, file.at[0][0]},
        {"channel 16 left", 25, last, 15, Decided::REPOINTED, 71, false, file.at[0][0]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDecision d = decide(setup, {0, c.tick, c.offset}, c.channel, 2);
        EXPECT_EQ(d.decided, c.decided);
        EXPECT_EQ(d.line, c.line);
        EXPECT_EQ(d.received, c.received);
        EXPECT_EQ(d.set_up_by, c.set_up_by);
    }
    EXPECT_EQ(part_at(setup, {0, 15, between}, 0).part, 1);
    EXPECT_EQ(part_at(setup, {0, 15, between}, 7).part, 8);
}

TEST(PatchSetup, StartsEachXmiSongFromTheFactorySetUp)
{
    Song first;
    // The first song re-points program 1 and the second program 2. Each asks for program 1 as
    // well, so an effect carried over from song to song would show in the lines.
    first.add(0, sysex(mt32(patch_address(1), patch_entry(0, 9)))).add(5, program_change(1, 0)).add(0, xmi_note(1));
    Song second;
    second.add(0, program_change(1, 0))
        .add(5, sysex(mt32(patch_address(2), patch_entry(1, 0))))
        .add(5, program_change(1, 1))
        .add(0, program_change(1, 0))
        .add(0, xmi_note(1));
    File file = xmi({first, second});
    DeviceReport report = read_device_messages(file.bytes);
    ASSERT_EQ(report.format, MusicFormat::XMI);
    ASSERT_EQ(report.messages.size(), 2u);
    EXPECT_EQ(report.messages[0].at.offset, file.at[0][0]);
    EXPECT_EQ(report.messages[0].at.track, 0);
    EXPECT_EQ(report.messages[1].at.offset, file.at[1][1]);
    EXPECT_EQ(report.messages[1].at.track, 1);
    EXPECT_EQ(report.messages[1].at.tick, 5);

    ASSERT_EQ(report.programs.size(), 4u);
    EXPECT_EQ(decide(report.setup, report.programs[0]).line, 9);
    ProgramDecision fresh = decide(report.setup, report.programs[1]);
    EXPECT_EQ(fresh.line, 0);
    EXPECT_EQ(fresh.decided, Decided::FACTORY);
    EXPECT_EQ(decide(report.setup, report.programs[2]).line, 64);
    EXPECT_EQ(decide(report.setup, report.programs[3]).line, 0);
    // Song 1 never sees song 2's write, however late it asks.
    EXPECT_EQ(decide(report.setup, {0, 1000, file.bytes.size()}, 1, 1).line, 1);

    EXPECT_EQ(report.written_for.device, Device::MT32);
    EXPECT_TRUE(has_text(evidence_words(report), "2 MT-32 messages, the first at byte " +
                                              std::to_string(file.at[0][0]) + " (song 1, tick 0)"))
        << all_of(evidence_words(report));
    ASSERT_EQ(report.patch_setup.size(), 2u);
    EXPECT_EQ(report.patch_setup[1].at.track, 1);
}

TEST(PatchSetup, DecidesOverAWholeXmiForItsDevice)
{
    Song quiet;
    // This song holds an MT-32 write and not a single note. The other plays after a GM System On,
    // and the one answer for the whole file goes by it.
    quiet.add(0, sysex(mt32(patch_address(1), patch_entry(0, 9))));
    Song playing;
    playing.add(0, sysex(gm_on)).add(0, xmi_note(0));
    DeviceReport report = read_device_messages(xmi({quiet, playing}).bytes);
    EXPECT_EQ(report.written_for.device, Device::GM);
    EXPECT_TRUE(has_text(evidence_words(report), "play after the GM System On")) << all_of(evidence_words(report));
}

} // namespace

// A .syx file: MT-32 messages back to back.
Bytes syx(const Bytes& message) { return cat({{0xF0}, message, {0xF7}}); }

TEST(SetupFile, ReadsBothFormsAndTellsWhereItStopsBeingMessages)
{
    Bytes upload = mt32({0x08, 0x00, 0x00}, cat({text("Flute 2   "), Bytes(4, 0)}));
    Bytes pointing = mt32(patch_address(1), patch_entry(2, 0));
    Bytes two = cat({syx(upload), syx(pointing)});
    SetupFileRead read = read_setup_file(two);
    ASSERT_FALSE(read.bad_byte);
    ASSERT_EQ(read.messages.size(), 2u);
    // Places in a set-up file and places in the music share one kind of number, so those of the
    // set-up file are marked. in_setup_file() tells the mark, and setup_byte() gives the byte
    // without it: the second message begins after the first and its F0 and F7.
    EXPECT_TRUE(in_setup_file(read.messages[1].at.offset));
    EXPECT_EQ(setup_byte(read.messages[1].at.offset), upload.size() + 2);
    EXPECT_TRUE(changes_mt32(read.messages[0]) && changes_mt32(read.messages[1]));

    // The same messages in a Standard MIDI file, at their bytes there.
    Track track;
    track.add(0, sysex(upload)).add(0, sysex(pointing));
    File midi = smf({track});
    SetupFileRead from_midi = read_setup_file(midi.bytes);
    ASSERT_EQ(from_midi.messages.size(), 2u);
    // In this form the byte is the event's in the MIDI file, not its place among the messages.
    EXPECT_EQ(setup_byte(from_midi.messages[1].at.offset), midi.at[0][1]);

    // A message cut short is one the MT-32 ignores, named as in music.
    SetupFileRead cut = read_setup_file(cat({syx(upload), {0xF0, 0x41, 0x10}}));
    // Bytes that begin with F0 are a message even if its end is absent, so the reading reports no
    // bad byte. It lists the message as unterminated, and the set-up passes over it.
    ASSERT_FALSE(cut.bad_byte);
    ASSERT_EQ(cut.messages.size(), 2u);
    EXPECT_FALSE(cut.messages[1].terminated);
    EXPECT_FALSE(changes_mt32(cut.messages[1]));

    // The place is that of the first byte which belongs to no message. An empty file stops at byte
    // 0, since it holds none; in the last case the upload reads well and the 00 after its F7 stops
    // the reading.
    const std::pair<Bytes, std::uint64_t> bad[] = {
        {text("hello"), 0}, {{}, 0}, {cat({syx(upload), {0x00, 0xF0}}), upload.size() + 2}};
    for (const auto& [bytes, at] : bad) {
        SetupFileRead stopped = read_setup_file(bytes);
        ASSERT_TRUE(stopped.bad_byte);
        EXPECT_EQ(*stopped.bad_byte, at);
        EXPECT_NE(stopped.problem, SetupProblem::NONE);
        EXPECT_FALSE(setup_read_words(stopped).empty());
    }
}

TEST(SetupFile, SetsUpEachXmiSongBeforeItsMusic)
{
    Bytes upload = syx(mt32({0x08, 0x00, 0x00}, cat({text("Flute 2   "), Bytes(4, 0)})));
    // The first message names memory timbre 1 and the second points program 1 at it. Without both,
    // the name could not choose a program.
    Bytes file_bytes = cat({upload, syx(mt32(patch_address(1), patch_entry(2, 0)))});
    SoundOptions sounds;
    sounds.setup_name = "setup.syx";
    sounds.setup = std::make_shared<const std::vector<DeviceMessage>>(read_setup_file(file_bytes).messages);
    Song first;
    first.add(0, program_change(1, 0)).add(0, xmi_note(1));
    Song second;
    // The second song begins with a reset, so it shows whether the set-up file's patches give way
    // to the song's own messages.
    second.add(0, sysex(mt32_reset)).add(5, program_change(1, 0)).add(0, program_change(1, 0));
    File file = xmi({first, second});
    DeviceMessageCollector collector(file.bytes);
    Structure structure = parse_events(file.bytes, collector);
    DeviceReport report = collector.finish(structure, sounds);
    ASSERT_EQ(report.programs.size(), 3u);
    // Each song from the set-up file's set-up, until the song resets it.
    ProgramDecision at_start = decide(report.setup, report.programs[0]);
    EXPECT_EQ(at_start.sound.group, TimbreGroup::MEMORY);
    // Counted from 0, this is program 74 of General MIDI, Flute, chosen by the name Flute 2.
    EXPECT_EQ(at_start.choice.program, 73);
    ASSERT_TRUE(at_start.set_up_by);
    // `upload` already has its F0 and F7 here, so its size is the byte at which the second message
    // begins. The mark of the set-up file is joined to it as a bit.
    EXPECT_EQ(*at_start.set_up_by, setup_place | upload.size());
    EXPECT_EQ(decide(report.setup, report.programs[1]).decided, Decided::FACTORY);
    // The set-up file's upload is told once, with what calls it up in both songs.
    std::vector<TimbreUpload> uploads = timbre_uploads(report);
    // Both songs start from the same upload, but it is one message in one file. Listed once for
    // each song, it would look like two.
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].name, "Flute 2");
    EXPECT_EQ(uploads[0].programs, std::vector<std::uint8_t>{0});
    EXPECT_EQ(report.patch_setup.size(), 1u);
}
