// SPDX-License-Identifier: GPL-2.0-or-later
#include "console.hpp"

#include <charconv>

void console_flush(Console& console)
{
    // The sink is never called with empty text.
    if (console.used == 0)
        return;
    console.sink->put(std::string_view(console.buffer.data(), console.used));
    console.used = 0;
}

void console_number(Console& console, std::uint64_t value)
{
    // Twenty characters hold the largest 64-bit value, 18446744073709551615, so to_chars cannot
    // run out of room.
    char digits[20];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    console_text(console, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void console_compose(Console& console, std::string_view pattern,
                     std::initializer_list<std::string_view> args)
{
    auto arg = args.begin();
    for (;;) {
        std::size_t at = pattern.find("%s");
        // Spare arguments are dropped, and a "%s" left without one is printed as it stands by the
        // last console_text.
        if (at == std::string_view::npos || arg == args.end())
            break;
        console_text(console, pattern.substr(0, at));
        console_text(console, *arg++);
        pattern.remove_prefix(at + 2);
    }
    console_text(console, pattern);
}
