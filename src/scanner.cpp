/*
 * Rewrites program numbers in place as a stream passes through block by block, telling the console
 * about the format, the first track tag and the events it reacts to. The state in the Scanner
 * carries the phase and the half-finished header, tag or event from one block to the next, so
 * results don't depend on where the source is cut. The four header bytes come first, then the
 * search for a track tag, then the events, where a fast search skips to the next byte that
 * matters. The stream loop scans each block before writing it, since the scan alters the buffer
 * itself.
 */
#include "scanner.hpp"

#include "meta_events.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The bytes the EVENTS phase reacts to: program-change status bytes on the
// 16 channels, the meta-event status and the two system-exclusive ones.
constexpr bool is_program_change(std::uint8_t byte) { return (byte & 0xF0) == 0xC0; }

// Must name the same bytes as the vector comparisons in find_event_byte: this table decides for
// the bytes that don't fill a group of sixteen, and for all of them without SSE2.
constexpr std::array<bool, 256> event_bytes = [] {
    std::array<bool, 256> table{};
    for (int byte = 0xC0; byte <= 0xCF; ++byte)
        table[static_cast<std::size_t>(byte)] = true;
    table[0xF0] = table[0xF7] = table[0xFF] = true;
    return table;
}();

// The index of the first byte at or after `at` that the EVENTS phase reacts
// to, or `end`. Most of a file is notes and delta times, so the search looks
// at sixteen bytes at a time where it can.
std::size_t find_event_byte(const std::uint8_t* data, std::size_t at, std::size_t end)
{
#if defined(__SSE2__)
    const __m128i high_nibble = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i program = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i exclusive = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i continuation = _mm_set1_epi8(static_cast<char>(0xF7));
    const __m128i meta = _mm_set1_epi8(static_cast<char>(0xFF));
    // The subtraction is unsigned, so `at` must not start beyond `end`. Sixteen bytes must remain,
    // or the load would read past the block.
    while (end - at >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        __m128i hits = _mm_or_si128(
            _mm_cmpeq_epi8(_mm_and_si128(bytes, high_nibble), program),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, exclusive),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, continuation),
                                      _mm_cmpeq_epi8(bytes, meta))));
        // Bit i of the mask stands for byte i of the group, so the lowest set bit is the earliest
        // hit: a mask of 0x0028 has three trailing zeros and gives at + 3.
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0)
            return at + static_cast<std::size_t>(std::countr_zero(mask));
        at += 16;
    }
#endif
    while (at < end && !event_bytes[data[at]])
        ++at;
    return at;
}

// One row per position, holding the letter of "MTrk" and that of "EVNT". Each position is tested
// on its own, without remembering which tag the earlier letters belonged to.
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

// The header phase; returns how many bytes it took, or 0 when the block holds
// nothing for it.
std::size_t scan_header(Scanner& scanner, std::span<const std::uint8_t> block)
{
    ScanState& state = scanner.state;
    // A short read can split the header: after a block of 3 bytes, the next call takes just 1 and
    // the comparison is made then.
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
        // Neither 'M' nor 'E' occurs at a later position, so a new tag can only begin at the byte
        // that failed. In "MTMTrk" the second 'M' fails at position 2, sets the position to 1, and
        // the tag completes at 'k'.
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

// Changes the byte inside the block, and reports it even when the table maps the number to itself.
// Numbers are shown counted from 1, and adding 1u widens them first, so 0xFF prints as 256 rather
// than wrapping to 0.
void map_program(Scanner& scanner, std::uint8_t& program)
{
    std::uint8_t incoming = program;
    // A byte of 0x80 or more is no program number; it stays as it is.
    std::uint8_t outgoing = incoming < 0x80 ? scanner.patch_table[incoming] : incoming;
    program = outgoing;
    Console& console = scanner.console;
    console_text(console, "Patch change found: ");
    console_number(console, incoming + 1u);
    console_text(console, " changed to ");
    console_number(console, outgoing + 1u);
    console_text(console, "\n");
    console_end_message(console);
}

// `state.next` outlives the block: a 0xC1 as its last byte leaves PROGRAM set, and the first byte
// of the next block is mapped. A byte in that place is a program number whatever its value, so in
// 0xC1 0xC2 the second byte starts no event.
void scan_events(Scanner& scanner, std::span<std::uint8_t> block)
{
    ScanState& state = scanner.state;
    std::uint8_t* data = block.data();
    std::size_t end = block.size();
    std::size_t at = 0;
    while (at < end) {
        switch (state.next) {
        case EventPart::PROGRAM:
            map_program(scanner, data[at++]);
            state.next = EventPart::STATUS;
            break;
        case EventPart::META_TYPE:
        case EventPart::META_LENGTH:
        case EventPart::META_PAYLOAD:
            at += copy_meta_event(scanner, block.subspan(at));
            break;
        case EventPart::STATUS: {
            at = find_event_byte(data, at, end);
            if (at == end)
                break;
            std::uint8_t status = data[at++];
            // What remains after the first two tests is 0xF0 or 0xF7. `next` stays STATUS, so the
            // message's payload is searched like anything else: in 0xF0 0x05 0x41 0xC3 0x12, the
            // 0x12 goes through the table.
            if (is_program_change(status))
                state.next = EventPart::PROGRAM;
            else if (status == 0xFF)
                state.next = EventPart::META_TYPE;
            else
                report_exclusive(scanner.console);
            break;
        }
        }
    }
}

} // namespace

std::size_t scan_block(Scanner& scanner, std::span<std::uint8_t> block)
{
    ScanState& state = scanner.state;
    std::size_t at = 0;
    // Separate tests rather than a switch, so that one block can pass through all three phases.
    // The rejection has to be looked at before the next test, because scan_header moves the phase
    // on even then; a caller must not scan further after it.
    if (state.phase == ScanPhase::HEADER) {
        at += scan_header(scanner, block);
        if (state.rejected) {
            state.bytes_processed += at;
            return at;
        }
    }
    if (state.phase == ScanPhase::TRACK_SEARCH)
        at += search_track_tag(scanner, block.subspan(at));
    if (state.phase == ScanPhase::EVENTS)
        scan_events(scanner, block.subspan(at));
    state.bytes_processed += block.size();
    return block.size();
}

// An empty source, or one that ends within the header, is COMPLETED with nothing reported by the
// scan.
ConvertResult convert_stream(ByteSource& source, ByteSink& destination,
                             const PatchTable& patch_table, std::string_view source_name,
                             Console& console)
{
    Scanner scanner{patch_table, source_name, console};
    std::array<std::uint8_t, scan_block_size> block;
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
        // Tested after the write, so the four refused header bytes still reach the destination.
        // BAD_FORMAT, like READ_FAILED, is returned even if a write had failed before.
        if (scanner.state.rejected)
            return {scanner.state.bytes_processed, ExitStatus::BAD_FORMAT};
    }
    return {scanner.state.bytes_processed,
            write_failed ? ExitStatus::WRITE_FAILED : ExitStatus::COMPLETED};
}
