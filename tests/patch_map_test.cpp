// SPDX-License-Identifier: GPL-2.0-or-later
#include "patch_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Lines holding first, first + 1, ..., each ended by `end`.
std::string numbered(int count, int first = 1, const std::string& end = "\n")
{
    // With the defaults, numbered(128) is "1\n" to "128\n", the map that leaves every program as
    // it is: line k gives entry k - 1. A count of 0 gives an empty text.
    std::string text;
    for (int k = 0; k < count; ++k)
        text += std::to_string(first + k) + end;
    return text;
}

// One map file as text and what parse_patch_table makes of it. Cases that end in SHORT_PATCH_MAP
// list no entries, so what the table holds after a failure is left unchecked.
struct MapCase {
    const char* what;
    std::string text;
    ExitStatus status;
    std::vector<std::pair<std::size_t, int>> entries; // index, expected entry
    // Passed on to the parser as its notice that reading ended in an error; it stays last and
    // defaulted so that most cases can leave it out.
    bool read_failed = false;
};

TEST(PatchMap, TableOfFileContents)
{
    // The text is cut into pieces of at most five characters, a line feed ending a piece early,
    // and each piece fills one entry with its number minus 1, kept to eight bits. "   12\n" has
    // six characters: "   12" gives 11, the left-over "\n" counts as 0 and gives 255, and the 127
    // numbers after it start at entry 2, so entry 127 holds 126 - 1 = 125.
    const MapCase cases[] = {
        {"128 lines counted from 1", numbered(128), ExitStatus::COMPLETED,
         {{0, 0}, {1, 1}, {64, 64}, {127, 127}}},
        {"0, an empty line and a line without digits give 255", "0\n\nabc\n" + numbered(125),
         ExitStatus::COMPLETED, {{0, 255}, {1, 255}, {2, 255}, {3, 0}}},
        {"CR LF ends: 128 and its CR LF are one five-character piece", numbered(128, 1, "\r\n"),
         ExitStatus::COMPLETED, {{0, 0}, {99, 99}, {127, 127}}},
        {"the last line needs no line feed", numbered(127) + "77", ExitStatus::COMPLETED,
         {{126, 126}, {127, 76}}},
        {"a six-character line fills two entries and shifts the rest", "   12\n" + numbered(127),
         ExitStatus::COMPLETED, {{0, 11}, {1, 255}, {2, 0}, {127, 125}}},
        {"a comment behind the number becomes pieces of its own", "5 # x\n" + numbered(127),
         ExitStatus::COMPLETED, {{0, 4}, {1, 255}, {2, 0}}},
        {"127 lines are too few", numbered(127), ExitStatus::SHORT_PATCH_MAP, {}},
        {"an empty file is too short", "", ExitStatus::SHORT_PATCH_MAP, {}},
        {"lines after the 128th are ignored", numbered(128) + "oops\n9\n", ExitStatus::COMPLETED,
         {{127, 127}}},
        {"a lone Ctrl-Z is the 128th piece, giving 255", numbered(127) + "\x1a",
         ExitStatus::COMPLETED, {{127, 255}}},
        {"a Ctrl-Z behind the 128th piece is ignored", numbered(128) + "\x1a",
         ExitStatus::COMPLETED, {{127, 127}}},
        {"numbers wrap: 300 gives 43, -5 gives 250, +7 gives 6", "300\n-5\n+7\n" + numbered(125),
         ExitStatus::COMPLETED, {{0, 43}, {1, 250}, {2, 6}}},
        {"spaces and tabs before the number are skipped", " \t9\n" + numbered(127),
         ExitStatus::COMPLETED, {{0, 8}}},
        {"a vertical tab is not a blank", "\v9\n" + numbered(127), ExitStatus::COMPLETED,
         {{0, 255}}},
        {"a full map read before a failed read", numbered(128), ExitStatus::COMPLETED, {{127, 127}},
         true},
        {"a failed read inside the last piece", numbered(127) + "12", ExitStatus::SHORT_PATCH_MAP,
         {}, true},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed anew for each case, so no entry can pass on what an earlier case left there.
        PatchTable table{};
        // The length comes from the string, not from a terminator, so the empty file becomes an
        // empty span.
        std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(c.text.data()),
                                           c.text.size());
        // A wrong status ends the whole test here, as the entries would mean nothing; the cases
        // behind it do not run.
        ASSERT_EQ(parse_patch_table(text, c.read_failed, table), c.status);
        // Only the listed entries are compared, picked at the ends and around the spot where a
        // case shifts the rest.
        for (auto [index, entry] : c.entries)
            EXPECT_EQ(table[index], entry) << "entry " << index;
    }
}

} // namespace

namespace {

// One map text and the complaints it should raise, in the order they are reported. An empty list
// means that no line is suspect.
struct SuspectCase {
    const char* what;
    std::string text;
    // problem, line, first program, entries or value
    std::vector<std::tuple<MapProblem, std::size_t, std::size_t, int>> expected;
};

} // namespace

// Line and program both count from 1 but drift apart once a line fills more than one entry, which
// is why each is checked on its own.
TEST(PatchMap, SuspectLinesAreNamedWithTheirLineNumbers)
{
    const SuspectCase cases[] = {
        {"a map of 1 to 128 is clean", numbered(128), {}},
        {"CR LF lines of three digits still fit in a piece", numbered(128, 1, "\r\n"), {}},
        {"0 and 129", numbered(4) + "0\n" + numbered(10) + "129\n" + numbered(112),
         {{MapProblem::OUT_OF_RANGE, 5, 5, 0}, {MapProblem::OUT_OF_RANGE, 16, 16, 129}}},
        {"an empty line and a negative number", "\n-3\n" + numbered(126),
         {{MapProblem::OUT_OF_RANGE, 1, 1, 0}, {MapProblem::OUT_OF_RANGE, 2, 2, -3}}},
        // "   12" fills entry 1, its line feed entry 2, which gets 0.
        {"a six-character line fills two entries", "   12\n" + numbered(127),
         {{MapProblem::SPLIT, 1, 1, 2}, {MapProblem::OUT_OF_RANGE, 1, 2, 0}}},
        {"a comment splits its line, later line numbers stay true", numbered(9) + "5 # five\n" + numbered(118),
         {{MapProblem::SPLIT, 10, 10, 2}, {MapProblem::OUT_OF_RANGE, 10, 11, 0}}},
        {"a long line cut off by the end of the table", numbered(126) + "7 and more text",
         {{MapProblem::SPLIT, 127, 127, 2}, {MapProblem::OUT_OF_RANGE, 127, 128, 0}}},
        {"lines after the 128th entry are not looked at", numbered(128) + "0\nbad line here\n", {}},
    };
    for (const SuspectCase& c : cases) {
        std::vector<MapLineProblem> found =
            suspect_map_lines(std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
        // The counts must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(found.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < found.size(); ++i) {
            auto [problem, line, program, number] = c.expected[i];
            EXPECT_EQ(found[i].problem, problem) << c.what << " #" << i;
            EXPECT_EQ(found[i].line, line) << c.what << " #" << i;
            EXPECT_EQ(found[i].program, program) << c.what << " #" << i;
            // The fourth expected number has two meanings: for SPLIT it is how many entries the
            // line fills, otherwise the number read from the line.
            EXPECT_EQ(problem == MapProblem::SPLIT ? static_cast<int>(found[i].entries) : found[i].value, number)
                << c.what << " #" << i;
        }
    }
}
