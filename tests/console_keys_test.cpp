// SPDX-License-Identifier: GPL-2.0-or-later
// The overwrite prompt's key at a Windows console, decided over input
// records as the console hands them out. Each record here is one that a
// console really sends for the key named.
#include "console_keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Windows' codes and flags, as the console fills them in.
constexpr std::uint16_t vk_return = 0x0D, vk_shift = 0x10, vk_control = 0x11, vk_menu = 0x12,
                        vk_capital = 0x14, vk_escape = 0x1B, vk_up = 0x26, vk_f5 = 0x74,
                        vk_lshift = 0xA0, vk_rmenu = 0xA5, vk_lwin = 0x5B, vk_processkey = 0xE5,
                        vk_numpad1 = 0x61, vk_end = 0x23, vk_a = 0x41, vk_c = 0x43, vk_n = 0x4E, vk_y = 0x59,
                        vk_oem_1 = 0xBA, vk_q = 0x51;
// These are bits of one word, so a record may carry several. AltGr comes as right_alt with
// left_ctrl, which is how it is told from Alt alone.
constexpr std::uint32_t right_alt = 0x0001, left_alt = 0x0002, right_ctrl = 0x0004,
                        left_ctrl = 0x0008, shift = 0x0010, numlock = 0x0020, capslock = 0x0080,
                        enhanced = 0x0100;

// The two leading flags say that the record is a key's and that the key went down. A character of
// 0 means that the key typed nothing.
ConsoleInput press(std::uint16_t key, char16_t character, std::uint32_t state = 0)
{
    return {true, true, key, character, state};
}

ConsoleInput release(std::uint16_t key, char16_t character = 0, std::uint32_t state = 0)
{
    return {true, false, key, character, state};
}

// A mouse, focus, menu or window-size record: not a key at all.
ConsoleInput other_event() { return {false, false, 0, 0, 0}; }

// The answer is a byte from 0 to 255, or -1 where the record decides nothing and the prompt has to
// look at the next one.
struct AnswerCase {
    const char* what;
    ConsoleInput record;
    int answer;
};

TEST(ConsoleKeys, WhatEachRecordAnswers)
{
    // A typed character answers with the first byte of its UTF-8: ü (U+00FC) is C3 BC and gives
    // 0xC3, € is E2 82 AC and gives 0xE2. Half a surrogate pair is enough, since D83C begins only
    // characters whose four bytes start with F0. Keys that type nothing, and Alt with a letter,
    // answer as Esc does. The number pad's keys under Alt must answer nothing, or they would end
    // the prompt before the character they compose arrives with Alt's release.
    const AnswerCase cases[] = {
        {"Y with Shift", press(vk_y, u'Y', shift), 'Y'},
        {"y", press(vk_y, u'y'), 'y'},
        {"Y with Caps Lock on", press(vk_y, u'Y', capslock), 'Y'},
        {"n", press(vk_n, u'n'), 'n'},
        {"Enter", press(vk_return, u'\r'), '\r'},
        {"Enter on the number pad", press(vk_return, u'\r', enhanced | numlock), '\r'},
        {"Ctrl-C, a key like any other", press(vk_c, u'\x03', left_ctrl), 0x03},
        {"Ctrl-C with the right Ctrl", press(vk_c, u'\x03', right_ctrl), 0x03},
        {"Esc", press(vk_escape, u'\x1B'), escape_byte},
        {"an arrow key", press(vk_up, 0, enhanced), escape_byte},
        {"F5", press(vk_f5, 0), escape_byte},
        {"Alt with y, sent as ESC y", press(vk_y, u'y', left_alt), escape_byte},
        {"right Alt alone with y", press(vk_y, u'y', right_alt), escape_byte},
        {"AltGr (Ctrl and Alt) typing @", press(vk_q, u'@', right_alt | left_ctrl), '@'},
        {"ü, the lead byte of its UTF-8", press(vk_oem_1, u'ü'), 0xC3},
        {"€, three bytes in UTF-8", press(vk_a, u'€', right_alt | left_ctrl), 0xE2},
        {"the first half of a surrogate pair", press(0, u'\xD83C'), 0xF0},
        {"Shift pressed alone", press(vk_shift, 0, shift), -1},
        {"left Shift pressed alone", press(vk_lshift, 0, shift), -1},
        {"Ctrl pressed alone", press(vk_control, 0, left_ctrl), -1},
        {"Alt pressed alone", press(vk_menu, 0, left_alt), -1},
        {"right Alt pressed alone", press(vk_rmenu, 0, right_alt), -1},
        {"Caps Lock", press(vk_capital, 0, capslock), -1},
        {"the Windows key", press(vk_lwin, 0), -1},
        {"an input method still composing", press(vk_processkey, 0), -1},
        {"the release of a key", release(vk_y, u'y'), -1},
        {"the release of the Enter that started the program", release(vk_return, u'\r'), -1},
        {"a digit on the number pad while Alt is held", press(vk_numpad1, 0, left_alt | numlock), -1},
        {"the number pad's 1 without Num Lock while Alt is held", press(vk_end, 0, left_alt), -1},
        {"End beside the number pad while Alt is held", press(vk_end, 0, left_alt | enhanced), escape_byte},
        {"an arrow key with Alt", press(vk_up, 0, left_alt | enhanced), escape_byte},
        {"the number pad's 1 without Num Lock", press(vk_end, 0), escape_byte},
        {"the release of Alt after Alt and the number pad", release(vk_menu, u'Y'), 'Y'},
        {"the release of Alt after Alt and the number pad: ü", release(vk_menu, u'ü'), 0xC3},
        {"the release of Alt with nothing composed", release(vk_menu, 0, 0), -1},
        {"a mouse or focus record", other_event(), -1},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer_from(c.record), c.answer);
    }
}

// Here used counts the records taken, the answering one among them. For Shift and Y it is 2 of 4:
// both releases stay behind. Where no record answers, all are used and the key is -1.
struct DecisionCase {
    const char* what;
    std::vector<ConsoleInput> records;
    int key;
    std::size_t used;
};

TEST(ConsoleKeys, TheFirstRecordThatAnswersDecides)
{
    // In the last case the keys 0x60, 0x68 and 0x69 are the number pad's 0, 8 and 9. Their presses
    // and releases are passed over, and the eighth record, Alt's release, carries the Y of code
    // 89.
    const DecisionCase cases[] = {
        {"nothing read yet", {}, -1, 0},
        {"only records that answer nothing",
         {release(vk_return, u'\r'), other_event(), press(vk_shift, 0, shift)}, -1, 3},
        {"Shift and Y: the modifier is passed over",
         {press(vk_shift, 0, shift), press(vk_y, u'Y', shift), release(vk_y, u'Y', shift),
          release(vk_shift)},
         'Y', 2},
        {"the release of the Enter that started the program, then n",
         {release(vk_return, u'\r'), press(vk_n, u'n'), release(vk_n, u'n')}, 'n', 2},
        {"a mouse move before the key", {other_event(), press(vk_y, u'y')}, 'y', 2},
        {"an arrow key, then y: the arrow answers",
         {press(vk_up, 0, enhanced), release(vk_up, 0, enhanced), press(vk_y, u'y')}, escape_byte, 1},
        {"Ctrl-C: Ctrl is passed over, C answers",
         {press(vk_control, 0, left_ctrl), press(vk_c, u'\x03', left_ctrl)}, 0x03, 2},
        {"Alt and the number pad compose Y (0089) on the release of Alt",
         {press(vk_menu, 0, left_alt), press(0x60, 0, left_alt | numlock), release(0x60, 0, left_alt | numlock),
          press(0x68, 0, left_alt | numlock), release(0x68, 0, left_alt | numlock),
          press(0x69, 0, left_alt | numlock), release(0x69, 0, left_alt | numlock), release(vk_menu, u'Y')},
         'Y', 8},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.what);
        KeyDecision decision = decide_key(c.records);
        EXPECT_EQ(decision.key, c.key);
        EXPECT_EQ(decision.used, c.used);
    }
}

// Until the answering key is let go, the prompt goes on taking records, so
// that the release does not reach the shell's prompt next.
TEST(ConsoleKeys, TheAnswersReleaseIsRecognised)
{
    // A release is matched by its key code alone. Its character and state may differ, as when
    // Shift has gone down since and the record brings no character.
    const ConsoleInput y = press(vk_y, u'y');
    EXPECT_TRUE(releases(y, release(vk_y, u'y')));
    EXPECT_TRUE(releases(y, release(vk_y, 0, shift)));
    EXPECT_FALSE(releases(y, press(vk_y, u'y'))) << "a repeat of the held key is no release";
    EXPECT_FALSE(releases(y, release(vk_n, u'n')));
    EXPECT_FALSE(releases(y, other_event()));
    // An arrow and Shift both come with character 0, so comparing characters would take the
    // release of one for the other's.
    const ConsoleInput arrow = press(vk_up, 0, enhanced);
    EXPECT_TRUE(releases(arrow, release(vk_up, 0, enhanced)));
    EXPECT_FALSE(releases(arrow, release(vk_shift)));
}

} // namespace
