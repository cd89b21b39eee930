#include "patch_map.hpp"

#include "platform.hpp"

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

ExitStatus load_patch_table_from(const char* name, PatchTable& patch_table)
{
    FileHandle map = open_for_reading(name);
    if (!is_open(map))
        return ExitStatus::NO_PATCH_MAP;
    std::array<std::uint8_t, patch_text_limit> text;
    std::size_t length = 0;
    bool read_failed = false;
    while (length < text.size()) {
        std::ptrdiff_t got = read_file(map, std::span(text).subspan(length));
        if (got <= 0) {
            read_failed = got < 0;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    close_file(map);
    return parse_patch_table(std::span(text).first(length), read_failed, patch_table);
}
