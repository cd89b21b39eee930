// SPDX-License-Identifier: GPL-2.0-or-later
// Both ways through the scan that the programs take, for tests that must
// hold on both: one thread a block at a time, and three threads that read,
// scan and write at the same time.
#pragma once

#include "files.hpp"
#include "pipeline.hpp"
#include "scan_harness.hpp"

enum class ScanPath { BLOCKS, PIPELINE };
inline constexpr ScanPath both_paths[] = {ScanPath::BLOCKS, ScanPath::PIPELINE};

inline std::string path_name(ScanPath path)
{
    return path == ScanPath::BLOCKS ? "blocks" : "pipeline";
}

inline ScanRun run_scan_from(ByteSource& source, const PatchTable& table,
                             std::string_view name = "x.mid", std::size_t room = SIZE_MAX,
                             ScanPath path = ScanPath::BLOCKS, ScanTrace* trace = nullptr)
{
    return run_scan_through(path == ScanPath::BLOCKS ? convert_stream : convert_pipelined, source, table, name,
                            room, trace);
}

// A run by `path` of `input` read `piece` bytes at a time at most.
inline ScanRun run_scan_by(ScanPath path, std::span<const std::uint8_t> input, const PatchTable& table,
                           std::size_t piece = SIZE_MAX, std::size_t room = SIZE_MAX,
                           bool fail_at_end = false, ScanTrace* trace = nullptr)
{
    MemorySource source(input, piece, fail_at_end);
    return run_scan_from(source, table, "x.mid", room, path, trace);
}
