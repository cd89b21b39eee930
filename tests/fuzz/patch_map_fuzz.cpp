// SPDX-License-Identifier: GPL-2.0-or-later
// Any content of patchcnv.txt gives either 128 entries or the short-map
// failure, and the entries are those of a plain reading of the format:
// pieces of up to five characters ending at a line feed, each read as a
// decimal number after blanks, less one, in eight bits.
#include "patch_map.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte says whether the text ends in a failed read.
    if (size == 0)
        return 0;
    const bool read_failed = data[0] & 1;
    std::span<const std::uint8_t> text(data + 1, size - 1);

    PatchTable table;
    table.fill(0xAA);
    ExitStatus status = parse_patch_table(text, read_failed, table);

    PatchTable expected{};
    std::size_t at = 0;
    std::size_t pieces = 0;
    for (; pieces < 128 && at < text.size(); ++pieces) {
        std::string piece;
        while (at < text.size() && piece.size() < 5) {
            piece += static_cast<char>(text[at++]);
            if (piece.back() == '\n')
                break;
        }
        if (read_failed && piece.size() < 5 && piece.back() != '\n')
            break; // this piece ran into the failed read
        std::size_t k = piece.find_first_not_of(" \t");
        int sign = 1;
        if (k != std::string::npos && (piece[k] == '+' || piece[k] == '-'))
            sign = piece[k++] == '-' ? -1 : 1;
        int value = 0;
        while (k != std::string::npos && k < piece.size() && piece[k] >= '0' && piece[k] <= '9')
            value = value * 10 + (piece[k++] - '0');
        expected[pieces] = static_cast<std::uint8_t>(sign * value - 1);
    }
    ExitStatus wanted = pieces == 128 ? ExitStatus::COMPLETED : ExitStatus::SHORT_PATCH_MAP;
    if (status != wanted || (status == ExitStatus::COMPLETED && table != expected)) {
        std::fprintf(stderr, "the map reader differs from the format\n");
        std::abort();
    }
    return 0;
}
