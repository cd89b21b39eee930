// SPDX-License-Identifier: GPL-2.0-or-later
// The program-number table: entry k holds the General MIDI program (from 0)
// that replaces MT-32 program k.
#pragma once

#include <array>
#include <cstdint>

using PatchTable = std::array<std::uint8_t, 128>;
