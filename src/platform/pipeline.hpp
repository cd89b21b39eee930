// The copy of a large file in three threads, a part of the platform layer:
// one reads the next block, one scans this one and one writes the last one,
// all at the same time, so that the two copies the kernel makes (into the
// blocks and out of them) overlap each other and the scan. The scan is
// convert_stream's, over blocks of the pipeline's own size; what it gives
// does not depend on where the blocks end.
#pragma once

#include "byte_stream.hpp"
#include "console.hpp"
#include "patch_map.hpp"
#include "scanner.hpp"

#include <cstddef>
#include <string_view>

// Blocks in turn between the three threads, and their size: a few large
// ones, since every hand-over may wake a thread.
inline constexpr std::size_t pipeline_blocks = 4;
inline constexpr std::size_t pipeline_block_size = 256 * 1024;

// What convert_stream gives over the same bytes: the copy, the account, the
// count and the status. `source` is read only by the reading thread and
// `destination` written only by the writing thread; the console is used by
// the calling thread alone, which scans. Where no thread can be had, the
// copy is convert_stream's itself.
ConvertResult convert_pipelined(ByteSource& source, ByteSink& destination,
                                const PatchTable& patch_table, std::string_view source_name,
                                Console& console, ScanTrace* trace = nullptr);
