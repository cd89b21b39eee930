// SPDX-License-Identifier: GPL-2.0-or-later
// The scanner alone, from memory to memory, in bytes per second: music with
// few events, and random bytes in which about one byte in sixteen is a
// program-change status; each by one thread a block at a time and by the
// three threads of the pipeline.
#include "pipeline_harness.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

struct NullSink final : ByteSink {
    bool write(std::span<const std::uint8_t>) override { return true; }
};

struct NullConsole final : ConsoleSink {
    std::size_t characters = 0;
    void put(std::string_view text) override { characters += text.size(); }
};

const Bytes smf_start = bytes_of(std::string("MThd\0\0\0\6\0\1\0\2\0\x60MTrk\0\0\0\0", 22));

// Notes on channel 2 with a program change every 4 KiB and a track name
// every 16 KiB.
Bytes sparse_music(std::size_t size)
{
    std::mt19937 random(1993);
    Bytes music = smf_start;
    while (music.size() < size) {
        if (music.size() % 4096 < 8)
            music.insert(music.end(), {0x00, 0xC1, std::uint8_t(random() % 128)});
        if (music.size() % 16384 < 8)
            music.insert(music.end(), {0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'});
        std::uint8_t key = std::uint8_t(36 + random() % 60);
        music.insert(music.end(), {0x00, 0x91, key, std::uint8_t(1 + random() % 127),
                                   std::uint8_t(1 + random() % 95), 0x81, key, 0x40});
    }
    music.resize(size);
    return music;
}

Bytes dense_music(std::size_t size)
{
    std::mt19937 random(1993);
    Bytes music = smf_start;
    while (music.size() < size)
        music.push_back(static_cast<std::uint8_t>(random()));
    return music;
}

PatchTable reversed_table()
{
    PatchTable table;
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<std::uint8_t>(127 - p);
    return table;
}

void count_console(benchmark::State& state, const NullConsole& text, std::size_t music_size)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * music_size));
    state.counters["console_bytes_per_iteration"] =
        benchmark::Counter(static_cast<double>(text.characters), benchmark::Counter::kAvgIterations);
}

// The whole copy, from memory to nothing, by one of the platform layer's
// two ways: convert_stream or convert_pipelined.
template <typename Convert>
void scan(benchmark::State& state, const Bytes& music, Convert convert)
{
    const PatchTable table = reversed_table();
    auto console = std::make_unique_for_overwrite<Console>();
    NullConsole text;
    console->sink = &text;
    NullSink sink;
    for (auto _ : state) {
        MemorySource source(music, scan_block_size);
        ConvertResult result = convert(source, sink, table, "bench.mid", *console, nullptr);
        console_flush(*console);
        benchmark::DoNotOptimize(result);
    }
    count_console(state, text, music.size());
}

void scan_blocks(benchmark::State& state, const Bytes& music) { scan(state, music, convert_stream); }
void scan_pipelined(benchmark::State& state, const Bytes& music) { scan(state, music, convert_pipelined); }

const Bytes& few_events()
{
    static const Bytes music = sparse_music(64 << 20);
    return music;
}

const Bytes& dense_events()
{
    static const Bytes music = dense_music(16 << 20);
    return music;
}

void BM_ScanFewEvents(benchmark::State& state) { scan_blocks(state, few_events()); }
void BM_ScanDenseEvents(benchmark::State& state) { scan_blocks(state, dense_events()); }
void BM_PipelineFewEvents(benchmark::State& state) { scan_pipelined(state, few_events()); }
void BM_PipelineDenseEvents(benchmark::State& state) { scan_pipelined(state, dense_events()); }

BENCHMARK(BM_ScanFewEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanDenseEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineFewEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineDenseEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
