// The single pass over a MIDI or XMI file. It copies every byte in its place
// and changes only the program number behind a program-change status byte,
// through the patch table. It knows nothing of files or the console: it reads
// a ByteSource, writes a ByteSink and tells what it finds to a Console.
#pragma once

#include "byte_stream.hpp"
#include "console.hpp"
#include "exit_status.hpp"
#include "patch_map.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

enum class ScanPhase : std::uint8_t {
    HEADER,       // the first four bytes
    TRACK_SEARCH, // up to and including the first track tag
    EVENTS,       // everything after it
};

// What the next byte of the EVENTS phase is.
enum class EventPart : std::uint8_t {
    STATUS,       // the start of an event
    PROGRAM,      // the program number behind a program-change status
    META_TYPE,    // the type behind 0xFF
    META_LENGTH,  // the one length byte behind the type
    META_PAYLOAD, // the bytes copied unscanned
};

struct ScanState {
    ScanPhase phase = ScanPhase::HEADER;
    bool rejected = false; // the header is neither "MThd" nor "FORM"
    std::uint8_t header_length = 0;
    std::array<std::uint8_t, 4> header{};
    std::uint8_t tag_position = 0;
    EventPart next = EventPart::STATUS;
    std::uint8_t meta_type = 0;
    std::uint8_t meta_left = 0;
    std::uint64_t bytes_processed = 0;
};

// The console line of a program change depends only on its program byte, so
// the 256 lines are made once, when the scan begins.
struct PatchLines {
    // "Patch change found: 256 changed to 256\n" is 39 characters; whole
    // slots are copied, and 40 bytes copy quicker than 48.
    static constexpr std::size_t longest = 40;
    std::array<std::array<char, longest>, 256> text;
    std::array<std::uint8_t, 256> length{};
    // The byte the copy gets for each byte behind a program-change status:
    // its entry below 0x80, the byte itself from there on.
    std::array<std::uint8_t, 256> outgoing{};
    bool ready = false;
};

// A meta event as the scan took it: its 0xFF and the type, length and
// payload behind it, none of which the scan examined as a status.
struct TakenMeta {
    std::uint64_t start = 0; // offset of the 0xFF in the source
    std::uint64_t end = UINT64_MAX; // one past its last byte; the source may end first
};

// What the scan took the bytes of a source for, where a caller asks for it
// (kalven-check sets it against the file's real structure). Offsets count
// from the start of the source.
struct ScanTrace {
    std::uint64_t events_start = UINT64_MAX; // the first byte after the first track tag
    std::vector<std::uint64_t> programs;     // every byte taken for a program number
    std::vector<TakenMeta> metas;
};

struct Scanner {
    const PatchTable& patch_table;
    std::string_view source_name;
    Console& console;
    ScanState state{};
    PatchLines patch_lines{};
    ScanTrace* trace = nullptr;
};

// Scans one block in place, going on from where the last block left off.
// Returns how many of its bytes belong in the destination: all of them,
// unless the header rejected the format, which stops the scan.
std::size_t scan_block(Scanner& scanner, std::span<std::uint8_t> block);

inline constexpr std::size_t scan_block_size = 128 * 1024;

struct ConvertResult {
    std::uint64_t bytes_processed = 0;
    // COMPLETED, BAD_FORMAT, READ_FAILED or WRITE_FAILED.
    ExitStatus status = ExitStatus::COMPLETED;
};

// Copies the whole of `source` to `destination` through the scan. A failed
// write does not stop it, so that the account on the console is whole; a
// failed read does, since nothing after it can be trusted.
ConvertResult convert_stream(ByteSource& source, ByteSink& destination,
                             const PatchTable& patch_table, std::string_view source_name,
                             Console& console, ScanTrace* trace = nullptr);
