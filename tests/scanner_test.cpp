// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline_harness.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// Entry p is p + 10 (wrapping within 0..127), except that 126 maps to 255.
PatchTable shifted_table()
{
    PatchTable table;
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<std::uint8_t>((p + 10) & 0x7F);
    table[126] = 0xFF;
    return table;
}

const Bytes smf_header = join({bytes_of("MThd"), {0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60}});
const Bytes smf_track = bytes_of("MTrk");
const std::string smf_found = "File x.mid is a Standard MIDI (MID) file.\nStart of SMF data found\n";

struct ScanCase {
    const char* what;
    Bytes input;
    std::vector<std::pair<std::size_t, std::uint8_t>> changed; // position, new byte
    std::string console;
    ExitStatus status = ExitStatus::COMPLETED;
};

std::string patch_line(int from, int to)
{
    return "Patch change found: " + std::to_string(from) + " changed to " + std::to_string(to) + "\n";
}

std::vector<ScanCase> scan_cases()
{
    const std::size_t events = smf_header.size() + smf_track.size(); // first byte after the tag
    std::vector<ScanCase> cases = {
        {"empty source", {}, {}, ""},
        {"three bytes, too short for a header", bytes_of("MTh"), {}, ""},
        {"exactly MThd", bytes_of("MThd"), {}, "File x.mid is a Standard MIDI (MID) file.\n"},
        {"XMI without a track tag is copied unchanged",
         join({bytes_of("FORM"), {0, 0, 0, 4}, bytes_of("XDIR"), {0xC1, 0x05}}), {},
         "File x.mid is a Extended MIDI (XMI) file.\n"},
        {"unknown header", join({bytes_of("RIFF"), {0xC1, 0x05}}), {},
         "x.mid, is not an accepted format!\n", ExitStatus::BAD_FORMAT},
        {"the header's last letter does not start the tag",
         join({bytes_of("FORM"), bytes_of("Trk"), {0xC1, 0x05}}), {},
         "File x.mid is a Extended MIDI (XMI) file.\n"},
        {"MThd then MTrk then a program change",
         join({smf_header, smf_track, {0x00, 0xC1, 0x05}}), {{events + 2, 15}},
         smf_found + patch_line(6, 16)},
        {"XMI tag EVNT",
         join({bytes_of("FORM"), bytes_of("XMIDEVNT"), {0xC2, 0x00}}), {{13, 10}},
         "File x.mid is a Extended MIDI (XMI) file.\nStart of XMI data found\n" +
             patch_line(1, 11)},
        {"a broken tag restarts on its M (MMTrk)",
         join({smf_header, bytes_of("MMTrk"), {0xC0, 0x01}}), {{smf_header.size() + 6, 11}},
         smf_found + patch_line(2, 12)},
        {"a mixed tag EVrk ends as SMF", join({smf_header, bytes_of("EVrk"), {0xC0, 0x01}}),
         {{events + 1, 11}}, smf_found + patch_line(2, 12)},
        {"a mixed tag MTNT ends as XMI", join({smf_header, bytes_of("MTNT"), {0xC0, 0x01}}),
         {{events + 1, 11}},
         "File x.mid is a Standard MIDI (MID) file.\nStart of XMI data found\n" + patch_line(2, 12)},
        {"no program change before the tag", join({smf_header, {0xC1, 0x05}, smf_track}), {},
         smf_found},
        {"a program status as the last byte", join({smf_header, smf_track, {0x00, 0xC3}}), {},
         smf_found},
        {"a status byte as program number is kept, and what follows starts anew",
         join({smf_header, smf_track, {0xC1, 0xC2, 0x05}}), {}, smf_found + patch_line(195, 195)},
        {"running status is not mapped", join({smf_header, smf_track, {0xC1, 0x05, 0x06}}),
         {{events + 1, 15}}, smf_found + patch_line(6, 16)},
        {"entry 255 is written and shown as 256", join({smf_header, smf_track, {0xC9, 0x7E}}),
         {{events + 1, 0xFF}}, smf_found + patch_line(127, 256)},
        {"program 127 wraps to 9", join({smf_header, smf_track, {0xC9, 0x7F}}),
         {{events + 1, 9}}, smf_found + patch_line(128, 10)},
        {"the track's own length field is scanned",
         join({smf_header, smf_track, {0x00, 0x00, 0xC0, 0x10}}), {{events + 3, 0x1A}},
         smf_found + patch_line(17, 27)},
        {"a later chunk is scanned too",
         join({smf_header, smf_track, {0, 0, 0, 0}, smf_track, {0, 0, 0, 2, 0xCF, 0x00}}),
         {{events + 13, 10}}, smf_found + patch_line(1, 11)},
    };

    ScanCase channels{"every channel", join({smf_header, smf_track}), {}, smf_found};
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        channels.input.insert(channels.input.end(), {std::uint8_t(0xC0 | channel), channel});
        channels.changed.push_back({channels.input.size() - 1, std::uint8_t(channel + 10)});
        channels.console += patch_line(channel + 1, channel + 11);
    }
    cases.push_back(channels);
    return cases;
}

Bytes expected_output(const ScanCase& c)
{
    Bytes out = c.input;
    if (c.status == ExitStatus::BAD_FORMAT)
        out.resize(4);
    for (auto [at, byte] : c.changed)
        out[at] = byte;
    return out;
}

std::vector<std::pair<ScanPath, std::size_t>> paths_and_pieces(std::initializer_list<std::size_t> pieces)
{
    std::vector<std::pair<ScanPath, std::size_t>> all;
    for (ScanPath path : both_paths)
        for (std::size_t piece : pieces)
            all.push_back({path, piece});
    return all;
}

TEST(Scanner, TableOfByteStrings)
{
    const PatchTable table = shifted_table();
    for (const ScanCase& c : scan_cases()) {
        // Block boundaries may fall anywhere; the result never depends on
        // them, nor on the path.
        for (auto [path, piece] : paths_and_pieces({SIZE_MAX, 1, 2, 3, 5})) {
            SCOPED_TRACE(std::string(c.what) + ", " + path_name(path) + " of " + std::to_string(piece));
            ScanRun run = run_scan_by(path, c.input, table, piece);
            EXPECT_EQ(run.output, expected_output(c));
            EXPECT_EQ(run.console, c.console);
            EXPECT_EQ(run.result.status, c.status);
            if (c.status == ExitStatus::COMPLETED) {
                EXPECT_EQ(run.result.bytes_processed, c.input.size());
            }
        }
    }
}

// A file cut short anywhere gives the front of the whole file's copy and of
// its account, and counts exactly the bytes it has.
// A short track with one event of every kind.
Bytes one_of_each()
{
    return join({smf_header, smf_track, {0, 0, 0, 24}, {0x00, 0xC1, 0x05, 0x00, 0xFF, 0x03, 0x03},
                 bytes_of("Abc"),
                 {0x00, 0xF0, 0x02, 0x41, 0xF7, 0x00, 0x91, 0x3C, 0x40, 0x60, 0xFF, 0x2F, 0x00}});
}

TEST(Scanner, TruncationAtEveryPoint)
{
    const PatchTable table = shifted_table();
    const Bytes whole = one_of_each();
    const ScanRun full = run_scan(whole, table);
    ASSERT_EQ(full.result.status, ExitStatus::COMPLETED);
    ASSERT_EQ(full.console, smf_found + patch_line(6, 16) + "Meta Event: Track Name, length 3 -Abc\n" +
                                "System Exclusive event found\nSystem Exclusive event found\n" +
                                "Meta Event: End of Track, length 0 -\n");
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        for (ScanPath path : both_paths) {
            SCOPED_TRACE("cut at " + std::to_string(length) + ", " + path_name(path));
            ScanRun cut = run_scan_by(path, std::span(whole).first(length), table, 7);
            EXPECT_EQ(cut.result.status, ExitStatus::COMPLETED);
            EXPECT_EQ(cut.result.bytes_processed, length);
            EXPECT_EQ(cut.output, Bytes(full.output.begin(), full.output.begin() + static_cast<std::ptrdiff_t>(length)));
            EXPECT_EQ(full.console.compare(0, cut.console.size(), cut.console), 0) << cut.console;
        }
    }
}

TEST(Scanner, FailedReadStopsTheScanWithWhatWasRead)
{
    const Bytes input = join({smf_header, smf_track, {0xC1, 0x05}});
    for (ScanPath path : both_paths) {
        SCOPED_TRACE(path_name(path));
        ScanRun run = run_scan_by(path, input, shifted_table(), 5, SIZE_MAX, /*fail_at_end=*/true);
        EXPECT_EQ(run.result.status, ExitStatus::READ_FAILED);
        EXPECT_EQ(run.result.bytes_processed, input.size());
        EXPECT_EQ(run.output.size(), input.size());
    }
}

TEST(Scanner, FailedWriteIsReportedAfterTheWholeScan)
{
    const Bytes input = join({smf_header, smf_track, {0xC1, 0x05, 0xC2, 0x06}});
    for (ScanPath path : both_paths) {
        SCOPED_TRACE(path_name(path));
        ScanRun run = run_scan_by(path, input, shifted_table(), 4, /*room=*/8);
        EXPECT_EQ(run.result.status, ExitStatus::WRITE_FAILED);
        EXPECT_EQ(run.result.bytes_processed, input.size());
        // The account goes on to the end although the copy stopped.
        EXPECT_EQ(run.console, smf_found + patch_line(6, 16) + patch_line(7, 17));
        EXPECT_EQ(run.output.size(), 8u);
    }
}

// Large files go through many blocks; the count is kept in 64 bits.
TEST(Scanner, ByteCountOverManyBlocks)
{
    Bytes input = join({smf_header, smf_track});
    input.resize(3 * scan_block_size + 17, 0x40);
    input[scan_block_size - 1] = 0xC4; // the program number lies in the next block
    input[scan_block_size] = 0x02;
    for (ScanPath path : both_paths) {
        SCOPED_TRACE(path_name(path));
        ScanRun run = run_scan_by(path, input, shifted_table(), scan_block_size);
        EXPECT_EQ(run.result.bytes_processed, input.size());
        EXPECT_EQ(run.output.size(), input.size());
        EXPECT_EQ(run.output[scan_block_size], 12);
        EXPECT_EQ(run.console, smf_found + patch_line(3, 13));
    }
}

// What the scan took each byte for (kalven-check reads it) does not depend
// on the path either.
TEST(Scanner, TraceIsTheSameOnBothPaths)
{
    const PatchTable table = shifted_table();
    const Bytes input = one_of_each();
    for (std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        ScanTrace by_blocks;
        run_scan_by(ScanPath::BLOCKS, input, table, piece, SIZE_MAX, false, &by_blocks);
        ScanTrace by_pipeline;
        run_scan_by(ScanPath::PIPELINE, input, table, piece, SIZE_MAX, false, &by_pipeline);

        EXPECT_EQ(by_pipeline.events_start, by_blocks.events_start);
        EXPECT_EQ(by_pipeline.programs, by_blocks.programs);
        ASSERT_EQ(by_pipeline.metas.size(), by_blocks.metas.size());
        for (std::size_t i = 0; i < by_blocks.metas.size(); ++i) {
            EXPECT_EQ(by_pipeline.metas[i].start, by_blocks.metas[i].start);
            EXPECT_EQ(by_pipeline.metas[i].end, by_blocks.metas[i].end);
        }
        EXPECT_EQ(by_blocks.programs.size(), 1u);
        EXPECT_EQ(by_blocks.metas.size(), 2u);
    }
}

// The pipeline goes round its blocks many times over, with events across
// every boundary, and stops as the plain path does: at a failed read with
// what came before it, and at a failed write with the account whole.
TEST(Scanner, PipelineGoesRoundItsBlocks)
{
    const PatchTable table = shifted_table();
    Bytes input = join({smf_header, smf_track});
    input.resize((3 * pipeline_blocks + 1) * pipeline_block_size + 17, 0x40);
    for (std::size_t boundary = scan_block_size; boundary + scan_block_size < input.size();
         boundary += scan_block_size) {
        input[boundary - 1] = 0xC4; // the program number in the next block
        input[boundary] = static_cast<std::uint8_t>(boundary / scan_block_size);
        input[boundary + 100] = 0xFF; // a meta event reaching into the next block
        input[boundary + 101] = 0x01;
        input[boundary + 102] = 0xFF;
        input[boundary + scan_block_size - 50] = 0xF0;
    }
    struct Stop {
        const char* what;
        std::size_t room;
        bool fail_at_end;
        ExitStatus status;
    };
    const Stop stops[] = {
        {"none", SIZE_MAX, false, ExitStatus::COMPLETED},
        {"a failed read at the end", SIZE_MAX, true, ExitStatus::READ_FAILED},
        {"a failed write", 5 * scan_block_size + 3, false, ExitStatus::WRITE_FAILED},
    };
    for (const Stop& stop : stops) {
        for (std::size_t piece : {pipeline_block_size, std::size_t{100000}}) {
            SCOPED_TRACE(std::string(stop.what) + ", pieces of " + std::to_string(piece));
            ScanRun blocks = run_scan_by(ScanPath::BLOCKS, input, table, piece, stop.room, stop.fail_at_end);
            ScanRun pipeline = run_scan_by(ScanPath::PIPELINE, input, table, piece, stop.room, stop.fail_at_end);
            EXPECT_EQ(blocks.result.status, stop.status);
            EXPECT_EQ(pipeline.result.status, stop.status);
            EXPECT_EQ(pipeline.result.bytes_processed, input.size());
            EXPECT_EQ(pipeline.console, blocks.console);
            if (stop.status != ExitStatus::WRITE_FAILED) {
                EXPECT_TRUE(pipeline.output == blocks.output) << "the copies differ";
                continue;
            }
            // This sink takes a write whole or not at all, so each path
            // keeps the whole blocks it wrote before the room ran out (a
            // file fills to the last byte either way): the front of the
            // copy, less than a block of each path short of the room.
            const ScanRun whole = run_scan(input, table);
            for (const ScanRun* run : {&blocks, &pipeline}) {
                EXPECT_TRUE(std::equal(run->output.begin(), run->output.end(), whole.output.begin()));
                EXPECT_LE(run->output.size(), stop.room);
                EXPECT_GT(run->output.size() + pipeline_block_size, stop.room);
            }
        }
    }
}

} // namespace

namespace {

// Keeps every piece the console hands out, as a terminal would get it.
struct PieceSink final : ConsoleSink {
    std::vector<std::string> pieces;
    void put(std::string_view text) override { pieces.emplace_back(text); }
};

} // namespace

// At a terminal every message goes out when it ends, on both paths, also
// when the file runs over many blocks: no piece the console hands out holds
// a line end anywhere but at its last character, and together they are the
// whole account.
TEST(Scanner, AtATerminalEachMessageGoesOutAtItsEnd)
{
    const PatchTable table = shifted_table();
    Bytes input = join({smf_header, smf_track, {0x00, 0xC1, 0x05, 0x00, 0xFF, 0x03, 0x04, 'K', 'e', 'y', 's'}});
    input.resize(2 * pipeline_block_size + 5, 0x40);
    input[pipeline_block_size - 1] = 0xC2; // across the pipeline's first block
    input[pipeline_block_size] = 0x07;
    input[pipeline_block_size + 10] = 0xF0;
    const std::string expected = smf_found + patch_line(6, 16) + "Meta Event: Track Name, length 4 -Keys\n" +
                                 patch_line(8, 18) + "System Exclusive event found\n";
    for (ScanPath path : both_paths) {
        SCOPED_TRACE(path_name(path));
        MemorySource source(input, SIZE_MAX);
        MemorySink sink;
        PieceSink terminal;
        auto console = std::make_unique_for_overwrite<Console>();
        console->sink = &terminal;
        console->used = 0;
        console->flush_each_message = true;
        ConvertResult result = path == ScanPath::BLOCKS
                                   ? convert_stream(source, sink, table, "x.mid", *console)
                                   : convert_pipelined(source, sink, table, "x.mid", *console);
        EXPECT_EQ(result.status, ExitStatus::COMPLETED);
        EXPECT_EQ(console->used, 0u) << "a message was still held when the scan ended";
        std::string all;
        for (const std::string& piece : terminal.pieces) {
            std::size_t line_end = piece.find('\n');
            EXPECT_TRUE(line_end == std::string::npos || line_end + 1 == piece.size()) << piece;
            all += piece;
        }
        EXPECT_EQ(all, expected);
    }
}
