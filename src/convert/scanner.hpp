// SPDX-License-Identifier: GPL-2.0-or-later
// The single pass over a MIDI or XMI file. It copies every byte in its place
// and changes only the program number behind a program-change status byte,
// through the patch table. It knows nothing of files or the console: it reads
// a ByteSource, writes a ByteSink and tells what it finds to a Console.
#pragma once

#include "byte_stream.hpp"
#include "console.hpp"
#include "exit_status.hpp"
#include "patch_map.hpp"
#include "scan_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The console line of a program change depends only on its program byte, so
// the 256 lines are made once, when the scan begins.
struct PatchLines {
    // "Patch change found: 256 changed to 256\n" is 39 characters; whole
    // slots are copied, and 40 bytes copy quicker than 48.
    static constexpr std::size_t longest = 40;
    std::array<std::array<char, longest>, 256> text;
    std::array<std::uint8_t, 256> length{};
    // The byte the copy gets for each byte behind a program-change status:
    // its entry below 0x80, the byte itself from there on.
    std::array<std::uint8_t, 256> outgoing{};
    bool ready = false;
};

struct Scanner {
    const PatchTable& patch_table;
    std::string_view source_name;
    Console& console;
    ScanState state{};
    PatchLines patch_lines{};
    ScanTrace* trace = nullptr;
};

// Scans one block in place, going on from where the last block left off.
// Returns how many of its bytes belong in the destination: all of them,
// unless the header rejected the format, which stops the scan.
std::size_t scan_block(Scanner& scanner, std::span<std::uint8_t> block);

inline constexpr std::size_t scan_block_size = 128 * 1024;

struct ConvertResult {
    std::uint64_t bytes_processed = 0;
    // COMPLETED, BAD_FORMAT, READ_FAILED or WRITE_FAILED.
    ExitStatus status = ExitStatus::COMPLETED;
};

// Copies the whole of `source` to `destination` through the scan. A failed
// write does not stop it, so that the account on the console is whole; a
// failed read does, since nothing after it can be trusted.
ConvertResult convert_stream(ByteSource& source, ByteSink& destination,
                             const PatchTable& patch_table, std::string_view source_name,
                             Console& console, ScanTrace* trace = nullptr);
