// SPDX-License-Identifier: GPL-2.0-or-later
// The statuses a run of KALVEN stops with. A caller sees the low eight bits:
// -1 arrives as 255, -9 as 247.
#pragma once

enum class ExitStatus : int {
    COMPLETED = 0,
    DECLINED = 1,
    MISSING_ARGUMENT = -1,
    NO_SOURCE = -2,
    CANNOT_CREATE = -3,
    NO_PATCH_MAP = -4,
    SHORT_PATCH_MAP = -5,
    SAME_NAMES = -6,
    BAD_FORMAT = -7,
    WRITE_FAILED = -8,
    READ_FAILED = -9,
};
