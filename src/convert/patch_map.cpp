#include "patch_map.hpp"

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
