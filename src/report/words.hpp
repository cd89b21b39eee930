// SPDX-License-Identifier: GPL-2.0-or-later
// Small pieces of the reports' English.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

// "1 song", "3 songs".
inline std::string plural(std::size_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "channel 1", "channels 1 and 11", "channels 1, 11 and 12": a bit a channel.
inline std::string channel_list(unsigned channels)
{
    std::string text;
    std::size_t count = 0;
    for (unsigned channel = 0; channel < 16; ++channel)
        count += channels >> channel & 1;
    std::size_t said = 0;
    for (unsigned channel = 0; channel < 16; ++channel)
        if (channels >> channel & 1)
            text += std::string(said++ == 0 ? "" : said == count ? " and " : ", ") + std::to_string(channel + 1);
    return (count == 1 ? "channel " : "channels ") + text;
}

// The length of the UTF-8 character at `at`, 0 when the bytes there are
// none: a stray continuation byte, a cut or an overlong sequence, a
// surrogate, a code point past U+10FFFF.
inline std::size_t utf8_length_at(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    unsigned first = byte(at);
    std::size_t length = first < 0x80 ? 1 : first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
                         : first >= 0xF0 && first <= 0xF4                   ? 4
                                                                             : 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(at + k) & 0xC0) != 0x80)
            return 0;
    unsigned second = byte(at + 1);
    if ((first == 0xE0 && second < 0xA0) || (first == 0xED && second > 0x9F) || (first == 0xF0 && second < 0x90) ||
        (first == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

inline bool is_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8_length_at(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// The bytes of a text in hexadecimal, two digits each: "9b41".
inline std::string hex_bytes(std::string_view text)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (char c : text) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// A name as a text line shows it: its control characters and the bytes
// that are no UTF-8 escaped, so that a line feed cannot split the line nor
// an escape sequence (a lone 0x9B is one to many terminals) reach the
// terminal: "\n", "\t", "\\" and "\xHH" for the rest. The JSON keeps
// names as they are. Where a backslash separates folders it is no letter to
// escape.
inline std::string escaped_name(std::string_view name)
{
#ifdef _WIN32
    constexpr bool backslash_separates = true;
#else
    constexpr bool backslash_separates = false;
#endif
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        // U+0080 to U+009F, the controls of eight bits, as UTF-8.
        bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        std::size_t length = utf8_length_at(name, i);
        if (byte == '\\' && !backslash_separates) {
            shown += "\\\\";
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F || c1 || length == 0) {
            constexpr char digits[] = "0123456789ABCDEF";
            std::size_t escaped_length = c1 ? 2 : 1;
            for (std::size_t k = i; k < i + escaped_length; ++k) {
                auto escaped = static_cast<unsigned char>(name[k]);
                shown += "\\x";
                shown += digits[escaped >> 4];
                shown += digits[escaped & 0xF];
            }
            i += escaped_length - 1;
        } else {
            shown.append(name.substr(i, length));
            i += length - 1;
        }
    }
    return shown;
}

// Seconds to the microsecond: the tempo map gives no finer time, and a
// script comparing shifts should not meet 0.010000000000005116.
inline double to_microseconds(double seconds) { return std::round(seconds * 1e6) / 1e6; }
