// SPDX-License-Identifier: GPL-2.0-or-later
// The overwrite prompt's key at a Windows console, decided over the input
// records the console hands out. A terminal sends bytes; a console sends
// records of key presses and releases, modifier keys, mouse and focus
// events. The rules that turn those records into the one key a terminal
// would have sent are here, in plain code, so that they are tested on any
// system; the platform layer only reads the records and passes them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct ConsoleInput {
    bool is_key = true;             // false: mouse, focus, menu, window size
    bool key_down = true;           // a press, not a release
    std::uint16_t virtual_key = 0;  // Windows' VK_ code
    char16_t character = 0;         // what the key types, 0 for none
    std::uint32_t control_state = 0; // Windows' *_PRESSED flags
};

// The first byte a terminal sends for a key that types no character (an
// arrow, a function key) or for a character typed with Alt: ESC.
inline constexpr int escape_byte = 0x1B;

// The answer `record` gives, as the first byte a terminal would send for the
// key: the first byte of the key's character in UTF-8, or ESC; -1 when the
// record answers nothing (a release, a modifier pressed alone, a record that
// is not a key).
int answer_from(const ConsoleInput& record);

struct KeyDecision {
    int key = -1;          // the answer, or -1 when the records hold none yet
    std::size_t used = 0;  // records taken up to and including the answer
};

// Goes through `records` in order until one answers. The records after the
// answer are the rest of what the user typed; the prompt discards them.
KeyDecision decide_key(std::span<const ConsoleInput> records);

// Whether `later` is the release of the key that gave `answer`; until it
// comes, the prompt goes on taking records, so that the release does not
// reach whatever reads the console next.
bool releases(const ConsoleInput& answer, const ConsoleInput& later);
