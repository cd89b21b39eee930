// SPDX-License-Identifier: GPL-2.0-or-later
#include "utf16.hpp"

#include <cstdint>

namespace {

// Converts text between UTF-16 and UTF-8 and finds where a chunk of UTF-8 can be cut without
// splitting a character. Both directions go through a single code point: UTF-16 units are paired
// and handed to append_utf8, while UTF-8 bytes are sized by lead_of and then checked. Malformed
// input raises no error, and no state is kept between calls.
bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The length of the sequence a lead byte begins and the smallest code it may
// carry, or 0 for a byte that begins none.
struct Lead {
    std::size_t length;
    char32_t smallest;
    char32_t bits;
};

Lead lead_of(unsigned char byte)
{
    if (byte < 0x80)
        return {1, 0, byte};
    if ((byte & 0xE0) == 0xC0)
        return {2, 0x80, static_cast<char32_t>(byte & 0x1F)};
    if ((byte & 0xF0) == 0xE0)
        return {3, 0x800, static_cast<char32_t>(byte & 0x0F)};
    if ((byte & 0xF8) == 0xF0)
        return {4, 0x10000, static_cast<char32_t>(byte & 0x07)};
    return {0, 0, 0};
}

} // namespace

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            char32_t low = text[++i];
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            // A surrogate without its partner also lands here and becomes three bytes, which
            // utf8_to_utf16 turns back into the same unit.
            append_utf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input, as no sequence yields more units than it has bytes.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        Lead lead = lead_of(static_cast<unsigned char>(text[i]));
        // Checked before the loop reads on, so a sequence cut off by the end of the text is never
        // read past it.
        bool whole = lead.length != 0 && i + lead.length <= text.size();
        char32_t code = lead.bits;
        for (std::size_t k = 1; whole && k < lead.length; ++k) {
            unsigned char byte = static_cast<unsigned char>(text[i + k]);
            whole = is_continuation(byte);
            code = (code << 6) | (byte & 0x3F);
        }
        // The smallest code rejects overlong forms: C0 80 decodes to 0, below 0x80. Only one byte
        // is then skipped, so the 80 is tried afresh and gives a second U+FFFD.
        if (!whole || code < lead.smallest || code > 0x10FFFF) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += lead.length;
    }
    return out;
}

std::size_t utf8_complete_length(std::string_view text)
{
    // A sequence is at most four bytes long, so only the last three can
    // belong to one that is not complete yet.
    std::size_t back = 0;
    while (back < 3 && back < text.size() &&
           is_continuation(static_cast<unsigned char>(text[text.size() - 1 - back])))
        ++back;
    // Empty text, or up to three continuation bytes with no lead, is returned whole; this also
    // keeps start from wrapping below zero.
    if (back == text.size())
        return text.size();
    std::size_t start = text.size() - 1 - back;
    Lead lead = lead_of(static_cast<unsigned char>(text[start]));
    // For "a" E2 82, back is 1 and the lead wants 3 bytes but has 2, so the result is 1.
    if (lead.length > back + 1)
        return start;
    return text.size();
}
