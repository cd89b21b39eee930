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
    CHANNEL_1,              // notes on channel 1, which the MT-32's factory set-up does not receive
    NO_DEVICE_NOR_CHANNEL_1,
    NOTES_AFTER_SYSTEM_ON,  // the first notes, at `at`, play after `message`
    NO_NOTES,               // the music plays none; its last system-on message is `message`
    MT32_WITHOUT_SYSTEM_ON, // no system-on message before the first notes, and MT-32 messages
    SYSTEM_ON_AFTER_NOTES,  // none before the first notes; the first is `message`
    FIRST_TO_A_DEVICE,      // `message`
    CHANNEL_1_UNMOVED,      // notes on channel 1, and no message moves a part there
};

struct Evidence {
    Clue clue = Clue::NO_DEVICE;
    Device device = Device::OTHER;
    std::size_t count = 0;
    std::size_t message = 0; // its place among the messages judged
    Moment at{};
};

struct WrittenFor {
    Device device = Device::UNKNOWN;
    bool likely = false; // a guess from the channels, no message says
    std::vector<Evidence> evidence;
};

// `messages` in the order of the music; `note_ons` a channel's count of
// note-ons that sound.
WrittenFor judge_written_for(std::span<const DeviceMessage> messages, const std::array<std::uint32_t, 16>& note_ons,
                             const std::optional<Moment>& first_note, MusicFormat format);
