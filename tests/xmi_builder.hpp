// SPDX-License-Identifier: GPL-2.0-or-later
// XMI files written by hand for the tests, and a Standard MIDI reader that
// owes nothing to the writer under test: it turns a file back into a list
// of events at their ticks, or says what is wrong with it.
#pragma once

#include "scan_harness.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xmi_test {

using ::Bytes;
using ::bytes_of;
using ::join;

inline Bytes be32(std::uint32_t n)
{
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

// An IFF chunk; an odd body gets its pad byte, which the length leaves out.
inline Bytes chunk(std::string_view tag, const Bytes& body)
{
    Bytes all = join({bytes_of(tag), be32(static_cast<std::uint32_t>(body.size())), body});
    if (body.size() % 2)
        all.push_back(0);
    return all;
}

inline Bytes quantity(std::uint32_t value)
{
    Bytes out;
    for (int shift = 21; shift > 0; shift -= 7)
        if (value >> shift)
            out.push_back(static_cast<std::uint8_t>(0x80 | (value >> shift & 0x7F)));
    out.push_back(static_cast<std::uint8_t>(value & 0x7F));
    return out;
}

// The events of one song, each after the interval that leads to it.
struct Events {
    Bytes bytes;
    std::int64_t tick = 0;

    // An interval: bytes of at most 0x7F that add up to `ticks`.
    Events& wait(std::int64_t ticks)
    {
        tick += ticks;
        for (; ticks > 0x7F; ticks -= 0x7F)
            bytes.push_back(0x7F);
        if (ticks > 0)
            bytes.push_back(static_cast<std::uint8_t>(ticks));
        return *this;
    }
    Events& raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Events& note(int channel, int key, int velocity, std::uint32_t duration)
    {
        raw({static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key),
             static_cast<std::uint8_t>(velocity)});
        return raw(quantity(duration));
    }
    Events& program(int channel, int program)
    {
        return raw({static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(program)});
    }
    Events& control(int channel, int controller, int value)
    {
        return raw({static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(controller),
                    static_cast<std::uint8_t>(value)});
    }
    Events& bend(int channel, int lsb, int msb)
    {
        return raw({static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(lsb),
                    static_cast<std::uint8_t>(msb)});
    }
    Events& meta(std::uint8_t type, const Bytes& data)
    {
        return raw(join({{0xFF, type}, quantity(static_cast<std::uint32_t>(data.size())), data}));
    }
    Events& sysex(std::uint8_t status, const Bytes& data)
    {
        return raw(join({{status}, quantity(static_cast<std::uint32_t>(data.size())), data}));
    }
    Events& end() { return meta(0x2F, {}); }
};

inline Bytes xmi_song(const Bytes& events, bool timbres = false)
{
    return chunk("FORM", join({bytes_of("XMID"), timbres ? chunk("TIMB", {1, 0, 5, 0}) : Bytes{}, chunk("EVNT", events)}));
}

// FORM XDIR with its song count, then CAT XMID with the songs.
inline Bytes xmi_file(const std::vector<Bytes>& songs)
{
    Bytes all = bytes_of("XMID");
    for (const Bytes& song : songs)
        all = join({all, song});
    auto count = static_cast<std::uint16_t>(songs.size());
    return join({chunk("FORM", join({bytes_of("XDIR"), chunk("INFO", {static_cast<std::uint8_t>(count & 0xFF),
                                                                       static_cast<std::uint8_t>(count >> 8)})})),
                 chunk("CAT ", all)});
}

// One event of a Standard MIDI file: a channel message as its status and
// data bytes, a meta event as FF, its type and its data, a system-exclusive
// message as F0 or F7 and its data. Lengths are left out.
struct SmfEvent {
    std::int64_t tick = 0;
    Bytes message;

    bool operator==(const SmfEvent&) const = default;
};

struct SmfFile {
    std::string error; // empty when the file reads cleanly
    std::uint16_t format = 0;
    std::uint16_t tracks = 0;
    std::uint16_t division = 0;
    std::vector<SmfEvent> events; // of the first track, its end of track included
    std::vector<std::vector<SmfEvent>> every_track;
};

// Reads a Standard MIDI file whose track chunks, as many as its header
// says, fill it to its last byte.
inline SmfFile read_smf(const Bytes& file)
{
    SmfFile smf;
    std::size_t at = 0;
    auto fail = [&](std::string what) {
        smf.error = what + " at " + std::to_string(at);
        return smf;
    };
    auto u32 = [&](std::size_t where) {
        return std::uint32_t{file[where]} << 24 | std::uint32_t{file[where + 1]} << 16 |
               std::uint32_t{file[where + 2]} << 8 | file[where + 3];
    };
    if (file.size() < 14 || Bytes(file.begin(), file.begin() + 4) != bytes_of("MThd") || u32(4) != 6)
        return fail("no six-byte MThd");
    smf.format = static_cast<std::uint16_t>(file[8] << 8 | file[9]);
    smf.tracks = static_cast<std::uint16_t>(file[10] << 8 | file[11]);
    smf.division = static_cast<std::uint16_t>(file[12] << 8 | file[13]);
    at = 14;
    std::size_t end = 0;
    auto number = [&](std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at == end)
                return false;
            std::uint8_t byte = file[at++];
            value = value << 7 | (byte & 0x7F);
            if (byte < 0x80)
                return true;
        }
        return false;
    };
    while (smf.every_track.size() < smf.tracks) {
        if (file.size() - at < 8 || Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                                          file.begin() + static_cast<std::ptrdiff_t>(at + 4)) != bytes_of("MTrk"))
            return fail("no MTrk");
        end = at + 8 + u32(at + 4);
        at += 8;
        if (end > file.size())
            return fail("a track that runs past the end of the file");
        std::vector<SmfEvent>& events = smf.every_track.emplace_back();
        std::int64_t tick = 0;
        std::uint8_t running = 0;
        bool ended = false;
        while (at < end) {
            if (ended)
                return fail("events after the end of track");
            std::uint32_t delta = 0;
            if (!number(delta))
                return fail("a broken delta time");
            tick += delta;
            if (at == end)
                return fail("a delta time without an event");
            SmfEvent event{tick, {}};
            std::uint8_t status = file[at];
            if (status >= 0x80)
                ++at;
            else if (running == 0)
                return fail("a data byte without a status");
            else
                status = running;
            event.message.push_back(status);
            if (status == 0xFF || status == 0xF0 || status == 0xF7) {
                running = 0;
                if (status == 0xFF) {
                    if (at == end)
                        return fail("a meta event without a type");
                    event.message.push_back(file[at++]);
                }
                std::uint32_t length = 0;
                if (!number(length) || end - at < length)
                    return fail("a broken length");
                event.message.insert(event.message.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                                     file.begin() + static_cast<std::ptrdiff_t>(at + length));
                at += length;
                ended = status == 0xFF && event.message[1] == 0x2F;
            } else if (status >= 0xF0) {
                return fail("a system message in a file");
            } else {
                running = status;
                std::size_t count = (status & 0xE0) == 0xC0 ? 1 : 2;
                for (std::size_t i = 0; i < count; ++i) {
                    if (at == end || file[at] >= 0x80)
                        return fail("a broken channel message");
                    event.message.push_back(file[at++]);
                }
            }
            events.push_back(std::move(event));
        }
        if (!ended)
            return fail("no end of track");
    }
    if (at != file.size())
        return fail("more than the header's tracks");
    if (!smf.every_track.empty())
        smf.events = smf.every_track.front();
    return smf;
}

// A Standard MIDI file of these tracks, their events in time order, each
// with its own status byte and with its length where it has one.
inline Bytes smf_file(std::uint16_t format, std::uint16_t division, const std::vector<std::vector<SmfEvent>>& tracks)
{
    auto u16 = [](std::size_t n) { return Bytes{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}; };
    auto add = [](Bytes& to, auto from, auto to_end) { to.insert(to.end(), from, to_end); };
    // Standard MIDI chunks have no pad byte.
    Bytes file = join({bytes_of("MThd"), be32(6), u16(format), u16(tracks.size()), u16(division)});
    for (const std::vector<SmfEvent>& events : tracks) {
        Bytes track;
        std::int64_t tick = 0;
        for (const SmfEvent& event : events) {
            const Bytes& message = event.message;
            Bytes delta = quantity(static_cast<std::uint32_t>(event.tick - tick));
            add(track, delta.begin(), delta.end());
            tick = event.tick;
            if (message[0] < 0xF0) {
                add(track, message.begin(), message.end());
                continue;
            }
            auto data = message.begin() + (message[0] == 0xFF ? 2 : 1);
            Bytes length = quantity(static_cast<std::uint32_t>(message.end() - data));
            add(track, message.begin(), data);
            add(track, length.begin(), length.end());
            add(track, data, message.end());
        }
        file = join({file, bytes_of("MTrk"), be32(static_cast<std::uint32_t>(track.size())), track});
    }
    return file;
}

} // namespace xmi_test
