// SPDX-License-Identifier: GPL-2.0-or-later
// Where the scan's bytes come from and go to. The driver hands it open files;
// tests, the fuzzer and the benchmark hand it memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct ByteSource {
    // Fills the front of `block` and returns how many bytes it holds:
    // 0 at the end of input, -1 when the read failed.
    virtual std::ptrdiff_t read(std::span<std::uint8_t> block) = 0;

protected:
    ~ByteSource() = default;
};

struct ByteSink {
    // Writes all of `bytes`; false when they could not all be written.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;

protected:
    ~ByteSink() = default;
};
