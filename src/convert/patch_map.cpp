// SPDX-License-Identifier: GPL-2.0-or-later
#include "patch_map.hpp"

#include <algorithm>

namespace {

// The number at the front of a piece: blanks, one optional sign, digits.
// A piece without digits gives 0.
int piece_number(std::span<const std::uint8_t> piece)
{
    std::size_t at = 0;
    while (at < piece.size() && (piece[at] == ' ' || piece[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < piece.size() && (piece[at] == '+' || piece[at] == '-'))
        negative = piece[at++] == '-';
    int value = 0;
    while (at < piece.size() && piece[at] >= '0' && piece[at] <= '9')
        value = value * 10 + (piece[at++] - '0');
    return negative ? -value : value;
}

} // namespace

ExitStatus parse_patch_table(std::span<const std::uint8_t> text, bool read_failed,
                             PatchTable& patch_table)
{
    std::size_t at = 0;
    for (auto& entry : patch_table) {
        if (at == text.size())
            return ExitStatus::SHORT_PATCH_MAP;
        std::size_t end = at;
        while (end < text.size() && end - at < patch_piece_length && text[end++] != '\n') {
        }
        bool complete = end - at == patch_piece_length || text[end - 1] == '\n';
        // A piece that runs into a failed read was never read whole.
        if (!complete && read_failed)
            return ExitStatus::SHORT_PATCH_MAP;
        entry = static_cast<std::uint8_t>(piece_number(text.subspan(at, end - at)) - 1);
        at = end;
    }
    return ExitStatus::COMPLETED;
}

std::vector<MapLineProblem> suspect_map_lines(std::span<const std::uint8_t> text)
{
    std::vector<MapLineProblem> problems;
    std::size_t at = 0;
    std::size_t line = 1;
    std::size_t line_entries = 0; // entries the current line has filled so far
    for (std::size_t entry = 0; entry < 128 && at < text.size(); ++entry) {
        std::size_t end = at;
        while (end < text.size() && end - at < patch_piece_length && text[end++] != '\n') {
        }
        int value = piece_number(text.subspan(at, end - at));
        if (value < 1 || value > 128)
            problems.push_back({MapProblem::OUT_OF_RANGE, line, entry + 1, 1, value});
        ++line_entries;
        bool line_ends = text[end - 1] == '\n' || end == text.size();
        if (line_ends) {
            if (line_entries > 1)
                problems.push_back({MapProblem::SPLIT, line, entry + 2 - line_entries, line_entries, 0});
            line_entries = 0;
            ++line;
        }
        at = end;
    }
    // The last line may be cut by the end of the table rather than its own.
    if (line_entries > 1)
        problems.push_back({MapProblem::SPLIT, line, 129 - line_entries, line_entries, 0});
    std::stable_sort(problems.begin(), problems.end(),
                     [](const MapLineProblem& a, const MapLineProblem& b) {
                         return a.line != b.line ? a.line < b.line
                                                 : a.problem == MapProblem::SPLIT && b.problem != MapProblem::SPLIT;
                     });
    return problems;
}
