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

// One byte that a scan of a read-only window changes: where it lies in the
// window and the byte the copy gets in its place.
struct ChangedByte {
    std::uint32_t offset;
    std::uint8_t value;
};

// Room enough for the changes of a window of `size` bytes. Every program
// number in it but one carried over from the last window has its status
// byte before it, so at most size / 2 + 1 of its bytes are program numbers;
// the scan writes a record for each and keeps those that differ.
constexpr std::size_t changes_room(std::size_t size) { return size / 2 + 1; }

struct WindowScan {
    std::size_t keep = 0;    // how many bytes of the window belong in the destination
    std::size_t changes = 0; // how many records of `changes` it filled
};

// Scans `window` where it lies, without writing to it, going on from where
// the last block or window left off exactly as scan_block would over a copy
// of it, and fills the front of `changes`, in order, with every byte in
// which that copy would differ. `changes` holds at least
// changes_room(window.size()) records; a window is shorter than 4 GiB.
WindowScan scan_window(Scanner& scanner, std::span<const std::uint8_t> window,
                       std::span<ChangedByte> changes);

// Writes the bytes of `changes` (offsets counted from the start of the
// window) over `copy`, which holds the window's bytes from `copy_offset` on.
// Changes that fall outside the copy are left out.
void apply_changes(std::span<std::uint8_t> copy, std::size_t copy_offset,
                   std::span<const ChangedByte> changes);

// A piece of the destination for a gathered write: a run of a window's own
// bytes, or one changed byte.
struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};

// Where a scanned window goes without being copied whole.
struct GatherSink {
    // Writes the pieces one after the other, all of them; false when that failed.
    virtual bool write_pieces(std::span<const Piece> pieces) = 0;
    // Writes `size` bytes of the window from `offset` on, with `changes`
    // (all of them within those bytes) applied to a copy; false when that failed.
    virtual bool write_patched(std::size_t offset, std::size_t size,
                               std::span<const ChangedByte> changes) = 0;

protected:
    ~GatherSink() = default;
};

// A window goes out in stretches of this size: each as gathered pieces (the
// window's bytes as they lie, the changed bytes between them), or, when it
// holds more changes than gathering pays for, as one patched copy.
inline constexpr std::size_t gather_stretch_size = 64 * 1024;
inline constexpr std::size_t gather_pieces_at_most = 1024; // a writev takes no more
inline constexpr std::size_t patched_copy_changes = 128;   // per stretch, from here on

// Sends the scanned part of a window (`window`, with the changes scan_window
// found in it) to `sink`, stretch by stretch. Stops at the first failed write
// and returns false.
bool write_window(std::span<const std::uint8_t> window, std::span<const ChangedByte> changes,
                  GatherSink& sink);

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

// Goes on with `scanner` over the rest of `source` the way convert_stream
// goes over all of it; `write_failed` tells that an earlier part of the same
// copy could not be written.
ConvertResult convert_rest(Scanner& scanner, ByteSource& source, ByteSink& destination,
                           bool write_failed = false);
