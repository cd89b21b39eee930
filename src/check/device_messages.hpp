// The system-exclusive messages of a music file: which device each one
// addresses, what an MT-32 message sets, the patch set-up they build up
// through the file, and what device the music was written for.
// Like the structure parse it reads memory only.
#pragma once

#include "patch_map.hpp"
#include "structure.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class Device : std::uint8_t { MT32, GS, GM, XG, OTHER };

std::string_view device_name(Device device); // "mt32", "gs", "gm", "xg", "other"

enum class WrittenFor : std::uint8_t { UNKNOWN, MT32, GM, GS, XG };

std::string_view written_for_name(WrittenFor device); // "unknown", "mt32", ...

enum class MessageProblem : std::uint8_t { NONE, TRUNCATED, MALFORMED };

enum class Mt32Area : std::uint8_t {
    PATCH_TEMP,  // 03 00 00: what parts 1 to 8 and the rhythm part play now
    RHYTHM_TEMP, // 03 01 10: the rhythm set-up, a key an entry
    TIMBRE_TEMP, // 04 00 00
    PATCH,       // 05 00 00: patch memory, the 128 programs
    TIMBRE,      // 08 00 00: timbre memory, the 64 timbres a file uploads
    SYSTEM,      // 10 00 00
    DISPLAY,     // 20 00 00
    RESET,       // 7F 00 00
    OTHER,
};

std::string_view area_name(Mt32Area area); // "patch-temp", "rhythm-temp", ...

// The value of a patch's timbre group byte.
enum class TimbreGroup : std::uint8_t { A, B, MEMORY, RHYTHM };

std::string_view group_name(TimbreGroup group); // "A", "B", "memory", "rhythm"

struct Mt32Message {
    std::uint8_t device_id = 0x10;
    std::uint8_t command = 0;
    bool writes = false;                 // DT1 (0x12) or DAT (0x42); the rest write nothing
    std::array<std::uint8_t, 3> address{}; // as written; a request's is what it asks for
    std::uint32_t linear = 0;            // a1 << 14 | a2 << 7 | a3
    Mt32Area area = Mt32Area::OTHER;     // of the first byte written
    std::vector<std::uint8_t> values;    // a write's, between the address and the checksum
    std::uint8_t checksum = 0;
    bool checksum_right = false;
    std::vector<std::string> sets;       // what it sets: a short text a patch, timbre, part or field
};

struct DeviceMessage {
    // Of the status byte of the event the message begins in: its F0, or the
    // F7 of an escape that holds F0. Messages that share an event share it.
    std::uint64_t offset = 0;
    std::int32_t track = 0;   // the SMF track or XMI song, from 0
    std::int64_t tick = 0;
    // The packet that ends the message, where it takes effect; the F0 packet
    // itself unless the message goes on in F7 packets.
    std::uint64_t last_offset = 0;
    std::int64_t last_tick = 0;
    std::vector<std::uint8_t> bytes; // without F0 and the closing F7
    bool terminated = false;         // a closing F7 was there
    std::uint8_t manufacturer = 0;   // the first byte; 0x7E and 0x7F are the universal IDs
    Device device = Device::OTHER;
    bool system_on = false;          // GM System On, GM2 System On, GS reset or XG System On
    std::string what;                // "GM System On", "MT-32 write to patch memory", ...
    MessageProblem problem = MessageProblem::NONE;
    std::string problem_text;
    std::optional<Mt32Message> mt32; // a message with the MT-32's model ID
};

// Whether the MT-32 takes `message` in: a write, whole, with a right checksum.
bool changes_mt32(const DeviceMessage& message);

// Reads one message from its bytes without F0 and the closing F7; place and
// packets are left for the caller.
DeviceMessage read_message(std::span<const std::uint8_t> bytes, bool terminated);

// A place in the music. Within an SMF the time decides, then the track, then
// the offset; within an XMI the song, then the time, then the offset.
struct Moment {
    std::int32_t track = 0;
    std::int64_t tick = 0;
    std::uint64_t offset = 0;
};

bool earlier(const Moment& a, const Moment& b, MusicFormat format);

// The states the patch set-up goes through; each list holds the changes in
// the order of the music, and before the first one the factory set-up holds.
struct PatchState {
    TimbreGroup group = TimbreGroup::A;
    std::uint8_t timbre = 0;        // 0 to 63
    std::uint8_t bender_range = 12; // semitones
    bool from_file = false;         // false: the factory's, or a reset's
    std::optional<std::uint64_t> set_up_by;
};

struct TimbreName {
    bool uploaded = false;
    std::string name; // trimmed
    std::optional<std::uint64_t> set_up_by;
};

struct PartChannel {
    std::uint8_t channel = 0; // 0 to 15; 16 is off
    std::optional<std::uint64_t> set_up_by;
};

struct PartState {
    std::optional<std::uint8_t> program; // the patch it called up last; none once its timbre is set directly
    TimbreGroup group = TimbreGroup::A;
    std::uint8_t timbre = 0;
    std::uint8_t bender_range = 12;
    std::optional<std::uint64_t> set_up_by; // a message's offset, or a program change's
};

template <class T>
struct Change {
    Moment at;
    T value;
};

struct SongSetup {
    std::array<std::vector<Change<PatchState>>, 128> patches;
    std::array<std::vector<Change<TimbreName>>, 64> timbres;
    std::array<std::vector<Change<PartChannel>>, 9> channels; // parts 1 to 8, then the rhythm part
    std::array<std::vector<Change<PartState>>, 8> parts;
};

struct PatchSetup {
    MusicFormat format = MusicFormat::NONE;
    // An SMF has one, an XMI one a song; none where a song sends the MT-32
    // nothing and so keeps the factory set-up.
    std::vector<std::shared_ptr<SongSetup>> songs;
};

// One re-pointing of a patch by the file.
struct PatchPointing {
    std::uint8_t program = 1; // 1 to 128
    TimbreGroup group = TimbreGroup::A;
    std::uint8_t timbre = 1;  // 1 to 64
    std::string name;         // of a memory timbre, when the file uploads one
    std::uint64_t from_offset = 0; // of the message
    std::int32_t track = 0;        // the message's
    std::int64_t tick = 0;
};

// Follows the MT-32 messages and program changes of a file through its
// music; `songs` is an XMI's count of songs. Each XMI song starts from the
// factory set-up. Each re-pointing is added to `pointings`.
PatchSetup follow_patch_setup(const std::vector<DeviceMessage>& messages, std::span<const ProgramEvent> programs,
                              MusicFormat format, std::size_t songs, std::vector<PatchPointing>* pointings = nullptr);

enum class Decided : std::uint8_t {
    FACTORY,         // the patch calls up its factory timbre; set_up_by names a reset that put it back
    REPOINTED,       // the file pointed the patch at a group A or B timbre
    NO_FACTORY_LINE, // the patch calls up a memory or rhythm timbre, so the program's own line stays
    RHYTHM_PART,     // only the rhythm part receives the channel, and it ignores program changes
};

struct ProgramDecision {
    std::uint8_t line = 0; // the map line, from 0
    Decided decided = Decided::FACTORY;
    std::optional<std::uint64_t> set_up_by; // the message that decided it
    TimbreGroup group = TimbreGroup::A;     // what the patch calls up
    std::uint8_t timbre = 0;                // 0 to 63
    std::string name;                       // of a memory timbre, when the file uploaded one
    std::uint8_t bender_range = 12;
    bool received = false; // a part other than the rhythm part receives the channel
};

// The map line for a program change of `program` (0 to 127) on `channel`
// (0 to 15) at `tick` of `track`, whose bytes lie at `offset` of the file:
// what the messages set up before that place decides.
ProgramDecision decide(const PatchSetup& setup, std::int32_t track, std::int64_t tick, std::uint64_t offset,
                       std::uint8_t channel, std::uint8_t program);

inline ProgramDecision decide(const PatchSetup& setup, const ProgramEvent& event)
{
    return decide(setup, event.track, event.tick, event.offset, event.channel, event.program);
}

// The GM program (from 0) the map gives for a decided program change.
inline std::uint8_t mapped_program(const PatchTable& table, const ProgramDecision& decision)
{
    return table[decision.line];
}

// What the lowest part that receives `channel` plays at a moment, program
// changes and direct writes to the patch temporary area included.
struct PartSound {
    bool received = false;
    std::uint8_t part = 0; // 1 to 8
    PartState state;
    std::string name; // of a memory timbre, when the file uploaded one
};

PartSound part_at(const PatchSetup& setup, std::int32_t track, std::int64_t tick, std::uint64_t offset,
                  std::uint8_t channel);

struct DeviceReport {
    MusicFormat format = MusicFormat::NONE;
    std::vector<DeviceMessage> messages; // SMF: in time order; XMI: song by song
    std::vector<ProgramEvent> programs;
    std::array<std::uint32_t, 16> note_ons{}; // a channel, velocity above 0
    std::optional<Moment> first_note;
    WrittenFor written_for = WrittenFor::UNKNOWN;
    bool likely = false; // a guess from the channels, no message says
    std::vector<std::string> evidence;
    std::vector<PatchPointing> patch_setup;
    PatchSetup setup;
};

// Collects what a parse finds: a visitor of parse_events
// (structure_parse.hpp) that wants only the spans around the events. Feed
// it the parse, then call finish with the parse's result.
class DeviceMessageCollector {
public:
    static constexpr RoleSet roles = outside_events;

    explicit DeviceMessageCollector(std::span<const std::uint8_t> file) : file(file) {}

    void span(const Span& span);
    [[gnu::always_inline]] void event(const TrackEvent& event)
    {
        // Most events are notes with no message in progress.
        if (event.kind == EventKind::CHANNEL && !pending && !packet_cut && event.command() != 0xC0) [[likely]] {
            count_note(event);
            return;
        }
        other_event(event);
    }
    DeviceReport finish(const Structure& structure);

private:
    struct Pending {
        std::uint64_t offset = 0;
        std::int32_t track = 0;
        std::int64_t tick = 0;
        std::uint64_t last_offset = 0;
        std::int64_t last_tick = 0;
        std::vector<std::uint8_t> bytes;
    };

    void other_event(TrackEvent event);
    // Counts a note-on that sounds, without a branch on it: notes and their
    // ends come in no order a processor can guess.
    [[gnu::always_inline]] void count_note(const TrackEvent& event)
    {
        bool sounds = event.is_note_on();
        note_ons[event.channel()] += sounds;
        if (sounds && event.track != noted_track) [[unlikely]] {
            first_notes.push_back({event.track, event.tick, event.offset});
            noted_track = event.track;
        }
    }
    void packet(const TrackEvent& event);
    void end_pending(const char* why);
    void add_message(std::uint64_t offset, std::int32_t track, std::int64_t tick, std::uint64_t last_offset,
                     std::int64_t last_tick, std::span<const std::uint8_t> bytes, bool terminated,
                     const char* why);

    std::span<const std::uint8_t> file;
    std::optional<Pending> pending;
    bool packet_cut = false; // the last event was a packet cut short
    std::vector<DeviceMessage> messages;
    std::vector<ProgramEvent> programs;
    std::array<std::uint32_t, 16> note_ons{};
    std::vector<Moment> first_notes; // of each track or song that plays any
    std::int32_t noted_track = -1;   // of the last of them
};

DeviceReport read_device_messages(std::span<const std::uint8_t> file);
