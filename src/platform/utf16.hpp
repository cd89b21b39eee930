// SPDX-License-Identifier: GPL-2.0-or-later
// Text between the UTF-8 that KALVEN works in and the UTF-16 of Windows'
// command line, file names and console. Plain code, so that it is tested
// on any system.
//
// A Windows name may hold a surrogate without its partner; such a unit
// travels in the UTF-8 text as the three bytes of its code (the form known
// as WTF-8), so that every name Windows allows comes back whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Each pair of surrogates becomes one code point, an unpaired surrogate its
// own three bytes.
std::string utf16_to_utf8(std::u16string_view text);

// The inverse of utf16_to_utf8. A byte that begins no well-formed sequence
// (an overlong form, a stray continuation byte, a sequence cut short, a code
// above U+10FFFF) becomes U+FFFD, as a terminal shows it.
std::u16string utf8_to_utf16(std::string_view text);

// How much of the front of `text` can be converted now: all of it unless it
// ends inside a sequence whose remaining bytes may still follow.
std::size_t utf8_complete_length(std::string_view text);
