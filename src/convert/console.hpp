// SPDX-License-Identifier: GPL-2.0-or-later
// The ordered console stream. Messages and the single characters of meta-event
// text join one buffer, so the console reads in the order things happened.
// At a terminal each message goes out at its end; otherwise the buffer goes
// out when it is full and whenever the driver flushes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

struct ConsoleSink {
    virtual void put(std::string_view text) = 0;

protected:
    ~ConsoleSink() = default;
};

struct Console {
    ConsoleSink* sink = nullptr;
    bool flush_each_message = false;
    std::size_t used = 0;
    std::array<char, 64 * 1024> buffer;
};

void console_flush(Console& console);

inline void console_text(Console& console, std::string_view text)
{
    if (text.size() > console.buffer.size() - console.used) {
        console_flush(console);
        if (text.size() > console.buffer.size()) {
            console.sink->put(text);
            return;
        }
    }
    std::memcpy(console.buffer.data() + console.used, text.data(), text.size());
    console.used += text.size();
}

inline void console_char(Console& console, char c)
{
    if (console.used == console.buffer.size())
        console_flush(console);
    console.buffer[console.used++] = c;
}

// Writes the first `length` characters of a fixed-size slot. Copying the
// whole slot, when there is room for it, is quicker than copying just
// `length` characters.
template <std::size_t N>
inline void console_slot(Console& console, const std::array<char, N>& slot, std::size_t length)
{
    if (console.buffer.size() - console.used < N) {
        console_text(console, std::string_view(slot.data(), length));
        return;
    }
    std::memcpy(console.buffer.data() + console.used, slot.data(), N);
    console.used += length;
}

void console_number(Console& console, std::uint64_t value);

// Marks the end of one message.
inline void console_end_message(Console& console)
{
    if (console.flush_each_message)
        console_flush(console);
}

// Puts `pattern` in the buffer with each "%s" replaced by the next of
// `args`. Arguments are never read as patterns, so a '%' in a file name is
// printed as it stands.
void console_compose(Console& console, std::string_view pattern,
                     std::initializer_list<std::string_view> args);

// The same, as one whole message.
inline void console_format(Console& console, std::string_view pattern,
                           std::initializer_list<std::string_view> args)
{
    console_compose(console, pattern, args);
    console_end_message(console);
}
