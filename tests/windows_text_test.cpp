// SPDX-License-Identifier: GPL-2.0-or-later
// Text between KALVEN's UTF-8 and the UTF-16 of Windows' command line, file
// names and console.
#include "utf16.hpp"

#include <gtest/gtest.h>

namespace {

struct RoundTrip {
    const char* what;
    std::u16string wide;
    std::string narrow;
};

TEST(WindowsText, NamesSurviveTheWayThereAndBack)
{
    const RoundTrip cases[] = {
        {"empty", u"", ""},
        {"ASCII with blanks and %", u"100% my song.mid", "100% my song.mid"},
        {"two bytes", u"Müller.mid", "M\xC3\xBCller.mid"},
        {"three bytes", u"\u2013\u20AC", "\xE2\x80\x93\xE2\x82\xAC"},
        {"a surrogate pair, four bytes", u"\U0001F3B9.mid", "\xF0\x9F\x8E\xB9.mid"},
        {"the last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"the edges of each length", u"\u007F\u0080\u07FF\u0800\uFFFF",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        // Windows allows a surrogate without its partner in a name; it
        // travels as its own three bytes and comes back whole.
        {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD83C) + u"b", "a\xED\xA0\xBC" "b"},
        {"a lone low surrogate at the end", std::u16string(u"a") + char16_t(0xDFB9), "a\xED\xBE\xB9"},
        {"a low surrogate before a high one",
         std::u16string(1, char16_t(0xDFB9)) + char16_t(0xD83C), "\xED\xBE\xB9\xED\xA0\xBC"},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16_to_utf8(c.wide), c.narrow);
        EXPECT_EQ(utf8_to_utf16(c.narrow), c.wide);
    }
}

struct Malformed {
    const char* what;
    std::string narrow;
    std::u16string wide;
};

// What is not UTF-8 shows as U+FFFD, one for each byte that begins nothing,
// as a terminal shows it.
TEST(WindowsText, BytesThatAreNoUtf8BecomeReplacementCharacters)
{
    const Malformed cases[] = {
        {"a stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"a sequence cut short by the end", "a\xC3", u"a\uFFFD"},
        {"a sequence cut short by ASCII", "\xE2\x82z", u"\uFFFD\uFFFDz"},
        {"an overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"an overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"a code above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a byte that begins no sequence", "\xFF" "a", u"\uFFFDa"},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_to_utf16(c.narrow), c.wide);
    }
}

struct Cut {
    const char* what;
    std::string text;
    std::size_t complete;
};

// The console gets text in pieces; a character cut in two waits for its rest.
TEST(WindowsText, ACharacterCutInTwoWaitsForItsRest)
{
    const Cut cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"a whole two-byte character", "a\xC3\xBC", 3},
        {"the first of two bytes", "a\xC3", 1},
        {"two of three bytes", "ab\xE2\x82", 2},
        {"three of four bytes", "\xF0\x9F\x8E", 0},
        {"a whole four-byte character", "\xF0\x9F\x8E\xB9", 4},
        {"continuation bytes with no lead are let through", "a\x80\x80", 3},
        {"more continuation bytes than any sequence", "\x80\x80\x80\x80", 4},
        {"a lead byte that begins nothing", "a\xFF", 2},
    };
    for (const Cut& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_complete_length(c.text), c.complete);
    }
}

} // namespace
