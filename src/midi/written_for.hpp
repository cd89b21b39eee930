// SPDX-License-Identifier: GPL-2.0-or-later
// What device the music was written for, told from its messages and from
// where its notes play, with what tells it.
#pragma once

#include "device_messages.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// One thing that tells what the music was written for.
enum class Clue : std::uint8_t {
    SYSTEM_ON,              // `message` resets its device
    MESSAGES,               // `count` messages of `device` besides its system-on messages, the first `message`
    WRONG_CHECKSUMS,        // `count` MT-32 writes with a wrong checksum
    BROKEN,                 // `count` MT-32 messages truncated or malformed
    NO_DEVICE,              // no message addresses a device
    UNRECEIVED_CHANNELS,    // notes on `channels`, which no part of the MT-32's factory set-up receives
    NO_DEVICE_NOR_UNRECEIVED_CHANNELS,
    NOTES_AFTER_SYSTEM_ON,  // the first notes, at `at`, play after `message`
    NO_NOTES,               // the music plays none; its last system-on message is `message`
    MT32_WITHOUT_SYSTEM_ON, // no system-on message before the first notes, and MT-32 messages
    SYSTEM_ON_AFTER_NOTES,  // none before the first notes; the first is `message`
    FIRST_TO_A_DEVICE,      // `message`
    CHANNEL_1_UNMOVED,      // notes on channel 1, and no message moves a part there
    SETUP_FILE,             // the set-up file addresses the MT-32; `count` GM System On messages of the music's own
    MT32_SET_UP_AFTER_GM_ON, // MT-32 messages set up parts, timbres or patches after a GM System On at tick 0, the first `message`
};

struct Evidence {
    Clue clue = Clue::NO_DEVICE;
    Device device = Device::OTHER;
    std::size_t count = 0;
    std::size_t message = 0; // its place among the messages judged
    Moment at{};
    std::uint16_t channels = 0; // a bit a channel
};

struct WrittenFor {
    Device device = Device::UNKNOWN;
    bool likely = false; // a guess from the channels, no message says
    bool by_setup_file = false;
    std::vector<Evidence> evidence;
};

// The channels no part of the MT-32's factory set-up receives: 1 and 11 to 16.
inline constexpr std::uint16_t unreceived_channels = 0xFC01;

// `messages` in the order of the music; `note_ons` a channel's count of
// note-ons that sound; `setup_file`: a set-up file is sent the MT-32 before
// the music.
WrittenFor judge_written_for(std::span<const DeviceMessage> messages, const std::array<std::uint32_t, 16>& note_ons,
                             const std::optional<Moment>& first_note, MusicFormat format, bool setup_file = false);
