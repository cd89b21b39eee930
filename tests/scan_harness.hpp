// Drives the scanner from memory: the tests, the fuzzers and the benchmark
// share it. Both ways through the scan are here: blocks copied in and
// scanned in place (run_scan), and read-only windows scanned where they lie
// and written as gathered pieces and patched copies (run_window_scan).
#pragma once

#include "byte_stream.hpp"
#include "console.hpp"
#include "patch_map.hpp"
#include "scanner.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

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

inline ScanRun run_scan_from(ByteSource& source, const PatchTable& table,
                             std::string_view name = "x.mid", std::size_t room = SIZE_MAX)
{
    TextSink text;
    auto console = std::make_unique_for_overwrite<Console>();
    console->sink = &text;
    MemorySink sink;
    sink.room = room;
    ScanRun run;
    run.result = convert_stream(source, sink, table, name, *console);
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
    return run_scan_from(source, table, name, room);
}

// Keeps what the gathered writes of one window put out; refuses every write
// that would take it past `room` bytes.
struct MemoryGather final : GatherSink {
    std::span<const std::uint8_t> window;
    Bytes& bytes;
    std::size_t room;
    std::size_t pieces_written = 0;
    std::size_t patched_copies = 0;

    MemoryGather(std::span<const std::uint8_t> w, Bytes& b, std::size_t r) : window(w), bytes(b), room(r) {}

    bool write_pieces(std::span<const Piece> pieces) override
    {
        std::size_t size = 0;
        for (const Piece& piece : pieces)
            size += piece.size;
        if (pieces.empty() || pieces.size() > gather_pieces_at_most || size > room - bytes.size())
            return false;
        for (const Piece& piece : pieces)
            bytes.insert(bytes.end(), piece.data, piece.data + piece.size);
        pieces_written += pieces.size();
        return true;
    }

    bool write_patched(std::size_t offset, std::size_t size,
                       std::span<const ChangedByte> changes) override
    {
        if (offset + size > window.size() || size > room - bytes.size())
            return false;
        Bytes copy(window.begin() + static_cast<std::ptrdiff_t>(offset),
                   window.begin() + static_cast<std::ptrdiff_t>(offset + size));
        for (const ChangedByte& change : changes) {
            if (change.offset < offset || change.offset >= offset + size)
                return false; // write_window hands only the stretch's own changes
        }
        apply_changes(copy, offset, changes);
        bytes.insert(bytes.end(), copy.begin(), copy.end());
        ++patched_copies;
        return true;
    }
};

// The copy as the mapped path makes it: windows of at most `window` bytes,
// each scanned where it lies, then written by write_window.
struct WindowRun : ScanRun {
    std::size_t pieces_written = 0;
    std::size_t patched_copies = 0;
};

inline WindowRun run_window_scan(std::span<const std::uint8_t> input, const PatchTable& table,
                                 std::size_t window = SIZE_MAX, std::string_view name = "x.mid",
                                 std::size_t room = SIZE_MAX, ScanTrace* trace = nullptr)
{
    TextSink text;
    auto console = std::make_unique_for_overwrite<Console>();
    console->sink = &text;
    Scanner scanner{table, name, *console};
    scanner.trace = trace;
    WindowRun run;
    std::vector<ChangedByte> changes;
    bool write_failed = false;
    run.result.status = ExitStatus::COMPLETED;
    for (std::size_t at = 0; at < input.size();) {
        std::span<const std::uint8_t> part = input.subspan(at, std::min(window, input.size() - at));
        changes.assign(changes_room(part.size()), ChangedByte{0, 0});
        WindowScan scanned = scan_window(scanner, part, changes);
        std::size_t keep = scanned.keep;
        changes.resize(scanned.changes);
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (changes[i].offset >= keep || (i > 0 && changes[i].offset <= changes[i - 1].offset))
                std::abort(); // the changes lie in the copy, in order
        }
        MemoryGather gather(part.first(keep), run.output, room);
        if (!write_failed && !write_window(part.first(keep), changes, gather))
            write_failed = true;
        run.pieces_written += gather.pieces_written;
        run.patched_copies += gather.patched_copies;
        at += part.size();
        if (scanner.state.rejected) {
            run.result.status = ExitStatus::BAD_FORMAT;
            break;
        }
    }
    if (write_failed && run.result.status == ExitStatus::COMPLETED)
        run.result.status = ExitStatus::WRITE_FAILED;
    run.result.bytes_processed = scanner.state.bytes_processed;
    console_flush(*console);
    run.console = std::move(text.text);
    return run;
}

// The two ways through the scan that the platform layer takes, for tests
// that must hold on both.
enum class ScanPath { BLOCKS, WINDOWS };
inline constexpr ScanPath both_paths[] = {ScanPath::BLOCKS, ScanPath::WINDOWS};

inline std::string path_name(ScanPath path)
{
    return path == ScanPath::BLOCKS ? "blocks" : "windows";
}

// A run by `path`, the input cut every `piece` bytes: into the blocks read
// on the plain path, or into the windows mapped on the other.
inline ScanRun run_scan_by(ScanPath path, std::span<const std::uint8_t> input, const PatchTable& table,
                           std::size_t piece = SIZE_MAX, std::size_t room = SIZE_MAX)
{
    if (path == ScanPath::BLOCKS)
        return run_scan(input, table, piece, "x.mid", false, room);
    return run_window_scan(input, table, piece, "x.mid", room);
}
