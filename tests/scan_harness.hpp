// SPDX-License-Identifier: GPL-2.0-or-later
// Drives the scanner from memory, a block at a time: the tests, the fuzzers
// and the benchmark share it. pipeline_harness.hpp adds the other way
// through the scan, the three threads of the pipeline.
#pragma once

#include "byte_stream.hpp"
#include "console.hpp"
#include "patch_map.hpp"
#include "scanner.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Hands out `data` in pieces of at most `piece` bytes; a read past the end
// fails instead of ending when `fail_at_end` is set.
struct MemorySource final : ByteSource {
    std::span<const std::uint8_t> data;
    std::size_t piece;
    bool fail_at_end = false;
    std::size_t at = 0;

    MemorySource(std::span<const std::uint8_t> d, std::size_t p, bool fail = false)
        : data(d), piece(p), fail_at_end(fail) {}

    std::ptrdiff_t read(std::span<std::uint8_t> block) override
    {
        if (at == data.size())
            return fail_at_end ? -1 : 0;
        std::size_t take = std::min({piece, block.size(), data.size() - at});
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), take, block.begin());
        at += take;
        return static_cast<std::ptrdiff_t>(take);
    }
};

// Keeps what is written; refuses every write once `room` bytes are in.
struct MemorySink final : ByteSink {
    Bytes bytes;
    std::size_t room = SIZE_MAX;

    bool write(std::span<const std::uint8_t> more) override
    {
        if (more.size() > room - bytes.size())
            return false;
        bytes.insert(bytes.end(), more.begin(), more.end());
        return true;
    }
};

struct TextSink final : ConsoleSink {
    std::string text;
    void put(std::string_view more) override { text += more; }
};

struct ScanRun {
    Bytes output;
    std::string console;
    ConvertResult result;
};

using ConvertFunction = ConvertResult (*)(ByteSource&, ByteSink&, const PatchTable&, std::string_view,
                                          Console&, ScanTrace*);

// A run of `convert` (convert_stream, or another way to the same result)
// with the console's text and the copy kept.
inline ScanRun run_scan_through(ConvertFunction convert, ByteSource& source, const PatchTable& table,
                                std::string_view name = "x.mid", std::size_t room = SIZE_MAX,
                                ScanTrace* trace = nullptr)
{
    TextSink text;
    auto console = std::make_unique_for_overwrite<Console>();
    console->sink = &text;
    MemorySink sink;
    sink.room = room;
    ScanRun run;
    run.result = convert(source, sink, table, name, *console, trace);
    console_flush(*console);
    run.output = std::move(sink.bytes);
    run.console = std::move(text.text);
    return run;
}

inline ScanRun run_scan(std::span<const std::uint8_t> input, const PatchTable& table,
                        std::size_t piece = SIZE_MAX, std::string_view name = "x.mid",
                        bool fail_at_end = false, std::size_t room = SIZE_MAX)
{
    MemorySource source(input, piece, fail_at_end);
    return run_scan_through(convert_stream, source, table, name, room);
}
