// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds the scanner arbitrary bytes with an arbitrary map and holds it to a
// plain byte-at-a-time reading of the conversion rules, kept here apart from
// the scanner: same copy, same account, same count, however the input is cut
// into blocks, and the same again through the three threads of the
// pipeline, the way large files go.
//
// Input: a first byte m; when m is odd the next 128 bytes are the map,
// otherwise entry p is p + m. The rest is the music.
#include "pipeline_harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

struct Reference {
    Bytes output;
    std::string console;
    bool rejected = false;
};

const char* reference_meta_name(int type)
{
    switch (type) {
    case 0x00: return "Sequence Number";
    case 0x01: return "Text";
    case 0x02: return "Copyright";
    case 0x03: return "Track Name";
    case 0x04: return "Instrument Name";
    case 0x05: return "Lyrics";
    case 0x06: return "Text Marker";
    case 0x07: return "Cue point";
    case 0x20: return "Channel Prefix";
    case 0x2F: return "End of Track";
    case 0x51: return "Tempo Change";
    case 0x54: return "SMPTE offset";
    case 0x58: return "Time Signature Change";
    case 0x59: return "Key Signature Change";
    case 0x7F: return "Sequencer Specific";
    default: return "Unknown";
    }
}

// The rules, one byte at a time, the way a person reads them.
Reference reference_scan(const Bytes& in, const PatchTable& table)
{
    Reference ref;
    std::size_t i = 0;
    auto next = [&](int& byte) {
        if (i == in.size())
            return false;
        byte = in[i++];
        ref.output.push_back(static_cast<std::uint8_t>(byte));
        return true;
    };
    int b;
    std::string header;
    for (int k = 0; k < 4; ++k) {
        if (!next(b))
            return ref;
        header += static_cast<char>(b);
    }
    if (header == "MThd")
        ref.console += "File x.mid is a Standard MIDI (MID) file.\n";
    else if (header == "FORM")
        ref.console += "File x.mid is a Extended MIDI (XMI) file.\n";
    else {
        ref.console += "x.mid, is not an accepted format!\n";
        ref.rejected = true;
        return ref;
    }
    const char* tag[4] = {"ME", "TV", "rN", "kT"};
    int position = 0;
    for (;;) {
        if (!next(b))
            return ref;
        if (b == tag[position][0] || b == tag[position][1]) {
            if (++position == 4) {
                ref.console += b == 'k' ? "Start of SMF data found\n" : "Start of XMI data found\n";
                break;
            }
        } else if (position != 0) {
            position = (b == 'M' || b == 'E') ? 1 : 0;
        }
    }
    for (;;) {
        if (!next(b))
            return ref;
        if (b >= 0xC0 && b <= 0xCF) {
            int p;
            if (!next(p))
                return ref;
            int entry = p < 0x80 ? table[static_cast<std::size_t>(p)] : p;
            ref.output.back() = static_cast<std::uint8_t>(entry);
            ref.console += "Patch change found: " + std::to_string(p + 1) + " changed to " +
                           std::to_string(entry + 1) + "\n";
        } else if (b == 0xFF) {
            int type, length, d;
            if (!next(type))
                return ref;
            ref.console += std::string("Meta Event: ") +
                           reference_meta_name(type) + ", length ";
            if (!next(length))
                return ref;
            ref.console += std::to_string(length) + " -";
            for (int k = 0; k < length; ++k) {
                if (!next(d))
                    return ref;
                if (type >= 1 && type <= 6 && d >= 0x20 && d <= 0x7F)
                    ref.console += static_cast<char>(d);
            }
            ref.console += "\n";
        } else if (b == 0xF0 || b == 0xF7) {
            ref.console += "System Exclusive event found\n";
        }
    }
}

void check(const ScanRun& run, const Reference& ref, const Bytes& music, const PatchTable& table)
{
    if (run.output != ref.output)
        fail("the copy differs from the rules");
    if (run.console != ref.console)
        fail("the account differs from the rules");
    if (ref.rejected) {
        if (run.result.status != ExitStatus::BAD_FORMAT || run.output.size() != 4)
            fail("a rejected header must leave just four bytes");
        return;
    }
    if (run.result.status != ExitStatus::COMPLETED)
        fail("an accepted file must complete");
    if (run.output.size() != music.size() || run.result.bytes_processed != music.size())
        fail("the copy and the count must be as long as the source");
    for (std::size_t i = 0; i < music.size(); ++i) {
        // Only a program number below 0x80 right behind a status may change,
        // and only to its entry.
        if (run.output[i] != music[i] &&
            !(i > 0 && (music[i - 1] & 0xF0) == 0xC0 && music[i] < 0x80 &&
              run.output[i] == table[music[i]]))
            fail("a byte changed that is no mapped program number");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    PatchTable table;
    std::size_t at = 1;
    if (data[0] & 1) {
        if (size < 1 + table.size())
            return 0;
        std::copy_n(data + 1, table.size(), table.begin());
        at += table.size();
    } else {
        for (std::size_t p = 0; p < table.size(); ++p)
            table[p] = static_cast<std::uint8_t>(p + data[0]);
    }
    const Bytes music(data + at, data + size);
    const Reference ref = reference_scan(music, table);

    check(run_scan(music, table), ref, music, table);
    // One byte a block puts a block boundary at every point at once.
    check(run_scan(music, table, 1), ref, music, table);
    // The pipeline starts two threads a run, so it runs once, over blocks
    // of a size the input chooses.
    check(run_scan_by(ScanPath::PIPELINE, music, table, 1 + data[0] % 64), ref, music, table);
    // And for short inputs, one boundary at each point in turn.
    if (music.size() <= 64) {
        for (std::size_t cut = 1; cut < music.size(); ++cut) {
            struct TwoPieces final : ByteSource {
                const Bytes& data;
                std::size_t cut, at = 0;
                TwoPieces(const Bytes& d, std::size_t c) : data(d), cut(c) {}
                std::ptrdiff_t read(std::span<std::uint8_t> block) override
                {
                    std::size_t end = at < cut ? cut : data.size();
                    std::size_t take = std::min(block.size(), end - at);
                    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), take, block.begin());
                    at += take;
                    return static_cast<std::ptrdiff_t>(take);
                }
            } source(music, cut);
            ScanRun run = run_scan_from(source, table);
            check(run, ref, music, table);
        }
    }
    return 0;
}
