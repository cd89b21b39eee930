// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner.hpp"

#include "meta_events.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

// KALVEN_PORTABLE_SCAN builds the plain search that other processors get,
// so that it can be tested here too.
#if defined(__SSE2__) && !defined(KALVEN_PORTABLE_SCAN)
#define KALVEN_SSE2_SCAN 1
#include <emmintrin.h>
#endif

namespace {

constexpr bool is_program_change(std::uint8_t byte) { return (byte & 0xF0) == 0xC0; }

// The bytes the EVENTS phase reacts to: program-change status bytes on the
// 16 channels, the meta-event status and the two system-exclusive ones.
constexpr std::array<bool, 256> event_bytes = [] {
    std::array<bool, 256> table{};
    for (int byte = 0xC0; byte <= 0xCF; ++byte)
        table[static_cast<std::size_t>(byte)] = true;
    table[0xF0] = table[0xF7] = table[0xFF] = true;
    return table;
}();

// One bit for each of the 64 bytes at `data` that the EVENTS phase reacts to.
std::uint64_t window_of_event_bytes(const std::uint8_t* data)
{
#if defined(KALVEN_SSE2_SCAN)
    const __m128i high_nibble = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i program = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i exclusive = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i bit_3 = _mm_set1_epi8(0x08);
    const __m128i all_ones = _mm_set1_epi8(static_cast<char>(0xFF));
    auto hits = [&](int offset) -> std::uint64_t {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + offset));
        // 0xF7 and 0xFF are the two bytes that give 0xFF with bit 3 set.
        __m128i found = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(bytes, high_nibble), program),
                         _mm_cmpeq_epi8(bytes, exclusive)),
            _mm_cmpeq_epi8(_mm_or_si128(bytes, bit_3), all_ones));
        return static_cast<std::uint16_t>(_mm_movemask_epi8(found));
    };
    // Every byte looked for is 0xC0 or more, and in notes and delta times
    // hardly any byte is: a window without one is passed over at once.
    const __m128i* words = reinterpret_cast<const __m128i*>(data);
    __m128i top = _mm_max_epu8(_mm_max_epu8(_mm_loadu_si128(words), _mm_loadu_si128(words + 1)),
                               _mm_max_epu8(_mm_loadu_si128(words + 2), _mm_loadu_si128(words + 3)));
    __m128i above = _mm_subs_epu8(top, _mm_set1_epi8(static_cast<char>(0xBF)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, _mm_setzero_si128())) == 0xFFFF)
        return 0;
    return hits(0) | hits(16) << 16 | hits(32) << 32 | hits(48) << 48;
#else
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i)
        bits |= std::uint64_t{event_bytes[data[i]]} << i;
    return bits;
#endif
}

// Finds the bytes the EVENTS phase reacts to. Most of a file is notes and
// delta times, so it looks at 64 bytes at a time and keeps what it found for
// the events that follow in the same 64 bytes.
struct EventFinder {
    const std::uint8_t* data;
    std::size_t end;
    std::size_t window = SIZE_MAX; // where the 64 bytes of `bits` begin
    std::uint64_t bits = 0;

    // The first such byte at or after `at`, or `end`.
    std::size_t next(std::size_t at)
    {
        if (at >= window && at - window < 64) {
            std::uint64_t ahead = bits >> (at - window);
            if (ahead != 0)
                return at + static_cast<std::size_t>(std::countr_zero(ahead));
            at = window + 64;
        }
        while (end - at >= 64) {
            bits = window_of_event_bytes(data + at);
            if (bits != 0) {
                window = at;
                return at + static_cast<std::size_t>(std::countr_zero(bits));
            }
            at += 64;
        }
        window = SIZE_MAX;
        while (at < end && !event_bytes[data[at]])
            ++at;
        return at;
    }
};

constexpr std::uint8_t track_tag_letters[4][2] = {
    {'M', 'E'},
    {'T', 'V'},
    {'r', 'N'},
    {'k', 'T'},
};

bool tag_accepts(std::uint8_t position, std::uint8_t byte)
{
    return byte == track_tag_letters[position][0] || byte == track_tag_letters[position][1];
}

// The first four bytes and the format test; returns how many bytes of the
// block it took.
std::size_t scan_header(Scanner& scanner, std::span<const std::uint8_t> block)
{
    ScanState& state = scanner.state;
    std::size_t take = std::min<std::size_t>(4 - state.header_length, block.size());
    std::memcpy(state.header.data() + state.header_length, block.data(), take);
    state.header_length = static_cast<std::uint8_t>(state.header_length + take);
    if (state.header_length < 4)
        return take;

    std::string_view header(reinterpret_cast<const char*>(state.header.data()), 4);
    if (header == "MThd") {
        console_format(scanner.console, "File %s is a Standard MIDI (MID) file.\n",
                       {scanner.source_name});
    } else if (header == "FORM") {
        console_format(scanner.console, "File %s is a Extended MIDI (XMI) file.\n",
                       {scanner.source_name});
    } else {
        console_format(scanner.console, "%s, is not an accepted format!\n", {scanner.source_name});
        state.rejected = true;
    }
    state.phase = ScanPhase::TRACK_SEARCH;
    return take;
}

std::size_t search_track_tag(Scanner& scanner, std::span<const std::uint8_t> block)
{
    ScanState& state = scanner.state;
    for (std::size_t at = 0; at < block.size(); ++at) {
        std::uint8_t byte = block[at];
        if (!tag_accepts(state.tag_position, byte)) {
            // A broken tag may still be the start of the next one.
            state.tag_position = tag_accepts(0, byte) ? 1 : 0;
            continue;
        }
        if (++state.tag_position == 4) {
            console_text(scanner.console, byte == 'k' ? "Start of SMF data found\n"
                                                      : "Start of XMI data found\n");
            console_end_message(scanner.console);
            state.phase = ScanPhase::EVENTS;
            return at + 1;
        }
    }
    return block.size();
}

static_assert(std::string_view("Patch change found: 256 changed to 256\n").size() <= PatchLines::longest);

void prepare_patch_lines(Scanner& scanner)
{
    PatchLines& lines = scanner.patch_lines;
    for (unsigned incoming = 0; incoming < 256; ++incoming) {
        // A byte of 0x80 or more is no program number; it stays as it is.
        unsigned outgoing = incoming < 0x80 ? scanner.patch_table[incoming] : incoming;
        lines.outgoing[incoming] = static_cast<std::uint8_t>(outgoing);
        char* start = lines.text[incoming].data();
        char* end = start + lines.text[incoming].size();
        char* at = start;
        auto put = [&](std::string_view text) { at = std::copy(text.begin(), text.end(), at); };
        put("Patch change found: ");
        at = std::to_chars(at, end, incoming + 1).ptr;
        put(" changed to ");
        at = std::to_chars(at, end, outgoing + 1).ptr;
        put("\n");
        lines.length[incoming] = static_cast<std::uint8_t>(at - start);
    }
    lines.ready = true;
}

// Random music has a program change every few bytes, half of them mapped
// to what they were: the program byte is written whatever it becomes.
void map_program(Scanner& scanner, std::uint8_t& program)
{
    std::uint8_t incoming = program;
    program = scanner.patch_lines.outgoing[incoming];
    console_slot(scanner.console, scanner.patch_lines.text[incoming],
                 scanner.patch_lines.length[incoming]);
    console_end_message(scanner.console);
}

// The notice for a system-exclusive status in a slot of its own, copied whole.
constexpr std::size_t exclusive_slot = 32;
constexpr std::array<char, exclusive_slot> exclusive_text = [] {
    std::array<char, exclusive_slot> text{};
    for (std::size_t i = 0; i < exclusive_notice.size(); ++i)
        text[i] = exclusive_notice[i];
    return text;
}();
static_assert(exclusive_notice.size() <= exclusive_slot);

// Takes the events from `at` on, as long as they begin in the block, and
// returns where it stopped: at the end of the block, or there with an event
// that goes on in the next one (state.next tells). Random music has an
// event every few bytes, so the loop keeps what it works with where the
// console's stores cannot reach, writing the buffer's fill level back only
// around the console calls, and it takes the rarer events in place rather
// than leaving for them.
std::size_t take_events(Scanner& scanner, EventFinder& event_finder, std::span<std::uint8_t> block,
                        std::size_t base, std::size_t at)
{
    EventFinder finder = event_finder;
    std::uint8_t* data = block.data();
    const std::size_t end = finder.end;
    const std::uint64_t origin = scanner.state.bytes_processed + base;
    const PatchLines& lines = scanner.patch_lines;
    Console& console = scanner.console;
    ScanTrace* const trace = scanner.trace;
    const bool flush_each_message = console.flush_each_message;
    std::size_t used = console.used;
    for (;;) {
        at = finder.next(at);
        if (at == end)
            break;
        std::uint8_t status = data[at++];
        bool room = !flush_each_message && console.buffer.size() - used >= PatchLines::longest;
        if (is_program_change(status)) {
            if (at == end) {
                scanner.state.next = EventPart::PROGRAM;
                break;
            }
            if (trace)
                trace->programs.push_back(origin + at);
            std::uint8_t incoming = data[at];
            data[at] = lines.outgoing[incoming];
            if (room) {
                std::memcpy(console.buffer.data() + used, lines.text[incoming].data(), PatchLines::longest);
                used += lines.length[incoming];
            } else {
                console.used = used;
                console_slot(console, lines.text[incoming], lines.length[incoming]);
                console_end_message(console);
                used = console.used;
            }
            ++at;
        } else if (status != 0xFF) {
            if (room) {
                std::memcpy(console.buffer.data() + used, exclusive_text.data(), exclusive_slot);
                used += exclusive_notice.size();
            } else {
                console.used = used;
                report_exclusive(console);
                used = console.used;
            }
        } else {
            if (trace)
                trace->metas.push_back({origin + at - 1});
            scanner.state.next = EventPart::META_TYPE;
            console.used = used;
            at += copy_meta_event(scanner.state, scanner.console, scanner.trace, block.subspan(at));
            used = console.used;
            if (scanner.state.next != EventPart::STATUS)
                break;
        }
    }
    console.used = used;
    event_finder = finder;
    return at;
}

// `base` is where the block begins in what scan_block was handed.
void scan_events(Scanner& scanner, std::span<std::uint8_t> block, std::size_t base)
{
    ScanState& state = scanner.state;
    const std::uint64_t origin = state.bytes_processed + base;
    std::uint8_t* data = block.data();
    std::size_t end = block.size();
    EventFinder finder{data, end};
    std::size_t at = 0;
    while (at < end) {
        switch (state.next) {
        case EventPart::PROGRAM:
            if (scanner.trace)
                scanner.trace->programs.push_back(origin + at);
            map_program(scanner, data[at++]);
            state.next = EventPart::STATUS;
            break;
        case EventPart::META_TYPE:
        case EventPart::META_LENGTH:
        case EventPart::META_PAYLOAD:
            at += copy_meta_event(scanner.state, scanner.console, scanner.trace, block.subspan(at));
            break;
        case EventPart::STATUS:
            at = take_events(scanner, finder, block, base, at);
            break;
        }
    }
}

} // namespace

std::size_t scan_block(Scanner& scanner, std::span<std::uint8_t> block)
{
    ScanState& state = scanner.state;
    if (!scanner.patch_lines.ready)
        prepare_patch_lines(scanner);
    std::size_t at = 0;
    if (state.phase == ScanPhase::HEADER) {
        at += scan_header(scanner, block);
        if (state.rejected) {
            state.bytes_processed += at;
            return at;
        }
    }
    if (state.phase == ScanPhase::TRACK_SEARCH) {
        at += search_track_tag(scanner, block.subspan(at));
        if (state.phase == ScanPhase::EVENTS && scanner.trace)
            scanner.trace->events_start = state.bytes_processed + at;
    }
    if (state.phase == ScanPhase::EVENTS)
        scan_events(scanner, block.subspan(at), at);
    state.bytes_processed += block.size();
    return block.size();
}

ConvertResult convert_stream(ByteSource& source, ByteSink& destination,
                             const PatchTable& patch_table, std::string_view source_name,
                             Console& console, ScanTrace* trace)
{
    Scanner scanner{patch_table, source_name, console};
    scanner.trace = trace;
    alignas(4096) std::array<std::uint8_t, scan_block_size> block;
    bool write_failed = false;
    for (;;) {
        std::ptrdiff_t got = source.read(block);
        if (got < 0)
            return {scanner.state.bytes_processed, ExitStatus::READ_FAILED};
        if (got == 0)
            break;
        std::span<std::uint8_t> filled = std::span(block).first(static_cast<std::size_t>(got));
        std::size_t keep = scan_block(scanner, filled);
        if (!write_failed && !destination.write(filled.first(keep)))
            write_failed = true;
        if (scanner.state.rejected)
            return {scanner.state.bytes_processed, ExitStatus::BAD_FORMAT};
    }
    return {scanner.state.bytes_processed,
            write_failed ? ExitStatus::WRITE_FAILED : ExitStatus::COMPLETED};
}
