// SPDX-License-Identifier: GPL-2.0-or-later
// What the overwrite prompt is tried with, at a Linux terminal
// (terminal_test) and at wine's console (windows_console_test): a small
// song in a.mid, an old b.mid to keep or replace, a map that keeps every
// program, and the keys as the bytes a terminal sends for them.
#pragma once

#include "process.hpp"

#include <string>

// One program change; the run reports "Bytes processed: 26."
inline const std::string prompt_song("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x04\0\xC1\x05\0", 26);

inline void prepare_prompt(const TempDir& dir)
{
    write_bytes(dir / "a.mid", prompt_song);
    write_bytes(dir / "b.mid", "old");
    std::string map;
    for (int k = 1; k <= 128; ++k)
        map += std::to_string(k) + "\n";
    write_bytes(dir / "patchcnv.txt", map);
}

struct KeyCase {
    const char* what;
    std::string key;
    int status; // 0: b.mid is replaced; 1: it is kept
};

inline const std::string ctrl_c = "\x03";

inline const KeyCase prompt_keys[] = {
    {"Y", "Y", 0},
    {"y", "y", 0},
    {"n", "n", 1},
    {"Enter", "\r", 1},
    {"Ctrl-C", ctrl_c, 1},
    {"an arrow key", "\x1b[A", 1},
    {"F5", "\x1b[15~", 1},
};
