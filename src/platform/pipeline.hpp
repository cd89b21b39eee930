// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of a large file in three threads: one reads the next block, one
// works on this one and one writes the last one, all at the same time, so
// that the two copies the kernel makes (into the blocks and out of them)
// overlap each other and the work. What is done to a block is the caller's;
// the pipeline only hands the blocks round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Blocks in turn between the three threads, and their size: a few large
// ones, since every hand-over may wake a thread.
inline constexpr std::size_t pipeline_blocks = 4;
inline constexpr std::size_t pipeline_block_size = 256 * 1024;

struct PipelineStages {
    // On the reading thread: fills the front of `block` and returns how
    // many bytes it holds, 0 at the end of input, -1 when the read failed.
    virtual std::ptrdiff_t read(std::span<std::uint8_t> block) = 0;
    // On the calling thread, each block in the order read: works on it in
    // place and returns how many of its bytes go to be written. Setting
    // `stop` ends the run after this block; nothing more is read.
    virtual std::size_t work(std::span<std::uint8_t> block, bool& stop) = 0;
    // On the writing thread: false when the bytes could not all be written.
    // Once a write has failed no more are asked for, but the work goes on.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;

protected:
    ~PipelineStages() = default;
};

struct PipelineResult {
    bool ran = false; // false when no memory or thread could be had; nothing was read then
    bool stopped = false;
    bool read_failed = false;
    bool write_failed = false;
};

PipelineResult run_pipeline(PipelineStages& stages);
