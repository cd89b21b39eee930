// The scanner alone, from memory to memory, in bytes per second: music with
// few events, and random bytes in which about one byte in sixteen is a
// program-change status; each through blocks copied in and scanned in place
// (the plain path) and through read-only windows written as gathered pieces
// (the mapped path, here without the writes themselves).
#include "scan_harness.hpp"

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

void scan_blocks(benchmark::State& state, const Bytes& music)
{
    const PatchTable table = reversed_table();
    auto console = std::make_unique_for_overwrite<Console>();
    NullConsole text;
    console->sink = &text;
    NullSink sink;
    for (auto _ : state) {
        MemorySource source(music, scan_block_size);
        ConvertResult result = convert_stream(source, sink, table, "bench.mid", *console);
        console_flush(*console);
        benchmark::DoNotOptimize(result);
    }
    count_console(state, text, music.size());
}

// Counts what write_window hands out instead of writing it.
struct CountingGather final : GatherSink {
    std::size_t bytes = 0;
    bool write_pieces(std::span<const Piece> pieces) override
    {
        for (const Piece& piece : pieces)
            bytes += piece.size;
        return true;
    }
    bool write_patched(std::size_t, std::size_t size, std::span<const ChangedByte>) override
    {
        bytes += size;
        return true;
    }
};

void scan_windows(benchmark::State& state, const Bytes& music)
{
    constexpr std::size_t window_size = 512 * 1024;
    const PatchTable table = reversed_table();
    auto console = std::make_unique_for_overwrite<Console>();
    NullConsole text;
    console->sink = &text;
    std::vector<ChangedByte> changes(changes_room(window_size));
    CountingGather gather;
    for (auto _ : state) {
        Scanner scanner{table, "bench.mid", *console};
        for (std::size_t at = 0; at < music.size(); at += window_size) {
            std::span<const std::uint8_t> window =
                std::span(music).subspan(at, std::min(window_size, music.size() - at));
            WindowScan scanned = scan_window(scanner, window, changes);
            write_window(window.first(scanned.keep), std::span(changes).first(scanned.changes), gather);
        }
        console_flush(*console);
        benchmark::DoNotOptimize(gather.bytes);
    }
    count_console(state, text, music.size());
}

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
void BM_WindowsFewEvents(benchmark::State& state) { scan_windows(state, few_events()); }
void BM_WindowsDenseEvents(benchmark::State& state) { scan_windows(state, dense_events()); }

BENCHMARK(BM_ScanFewEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanDenseEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowsFewEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowsDenseEvents)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
