// SPDX-License-Identifier: GPL-2.0-or-later
#include "console_keys.hpp"

namespace {

// Windows' codes for the keys that only change what other keys type.
constexpr std::uint16_t vk_shift = 0x10, vk_control = 0x11, vk_menu = 0x12, vk_capital = 0x14,
                        vk_lwin = 0x5B, vk_rwin = 0x5C, vk_numlock = 0x90, vk_scroll = 0x91,
                        vk_lshift = 0xA0, vk_rmenu = 0xA5, vk_processkey = 0xE5,
                        vk_numpad0 = 0x60, vk_numpad9 = 0x69, vk_clear = 0x0C, vk_prior = 0x21,
                        vk_down = 0x28, vk_insert = 0x2D;

// The console's flags for the modifiers held with a key.
constexpr std::uint32_t right_alt = 0x0001, left_alt = 0x0002, right_ctrl = 0x0004,
                        left_ctrl = 0x0008, enhanced_key = 0x0100;

bool is_modifier(std::uint16_t key)
{
    switch (key) {
    case vk_shift:
    case vk_control:
    case vk_menu:
    case vk_capital:
    case vk_lwin:
    case vk_rwin:
    case vk_numlock:
    case vk_scroll:
    case vk_processkey: // the input method is still composing
        return true;
    default:
        return key >= vk_lshift && key <= vk_rmenu;
    }
}

// A key of the number pad, with Num Lock on (its digit) or off (Home, End,
// the arrows, Insert and Clear that share it; their twins beside the pad are
// marked as enhanced keys).
bool is_number_pad_digit(const ConsoleInput& record)
{
    if (record.virtual_key >= vk_numpad0 && record.virtual_key <= vk_numpad9)
        return true;
    bool shared = record.virtual_key == vk_clear || (record.virtual_key >= vk_prior && record.virtual_key <= vk_down) ||
                  record.virtual_key == vk_insert;
    return shared && (record.control_state & enhanced_key) == 0;
}

int first_utf8_byte(char16_t unit)
{
    if (unit < 0x80)
        return unit;
    if (unit < 0x800)
        return 0xC0 | (unit >> 6);
    if (unit >= 0xD800 && unit <= 0xDBFF) // the first half of a code above U+FFFF
        return 0xF0 | (((unit - 0xD800) + 0x40) >> 8);
    return 0xE0 | (unit >> 12);
}

} // namespace

int answer_from(const ConsoleInput& record)
{
    if (!record.is_key)
        return -1;
    if (!record.key_down) {
        // A character composed with Alt and the number pad arrives with the
        // release of Alt.
        if (record.virtual_key == vk_menu && record.character != 0)
            return first_utf8_byte(record.character);
        return -1;
    }
    if (is_modifier(record.virtual_key))
        return -1;
    bool alt = (record.control_state & (left_alt | right_alt)) != 0;
    bool ctrl = (record.control_state & (left_ctrl | right_ctrl)) != 0;
    // Digits of the number pad typed while Alt is held compose a character,
    // which comes with the release of Alt.
    if (alt && !ctrl && record.character == 0 && is_number_pad_digit(record))
        return -1;
    if (record.character == 0)
        return escape_byte;
    // Alt with a letter reaches a terminal as ESC and the letter. AltGr is
    // Ctrl and Alt together and types a character of its own.
    if (alt && !ctrl)
        return escape_byte;
    return first_utf8_byte(record.character);
}

KeyDecision decide_key(std::span<const ConsoleInput> records)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        int key = answer_from(records[i]);
        if (key >= 0)
            return {key, i + 1};
    }
    return {-1, records.size()};
}

bool releases(const ConsoleInput& answer, const ConsoleInput& later)
{
    return later.is_key && !later.key_down && later.virtual_key == answer.virtual_key;
}
