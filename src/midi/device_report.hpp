// SPDX-License-Identifier: GPL-2.0-or-later
// What a file's system-exclusive messages, program changes and notes tell:
// the messages, the MT-32 patch set-up they make, and what device the music
// was written for; gathered by a visitor of the structure parse.
#pragma once

#include "device_messages.hpp"
#include "patch_setup.hpp"
#include "structure.hpp"
#include "written_for.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct DeviceReport {
    MusicFormat format = MusicFormat::NONE;
    std::vector<DeviceMessage> messages; // SMF: in time order; XMI: song by song
    std::vector<ProgramEvent> programs;
    std::array<std::uint32_t, 16> note_ons{}; // a channel, velocity above 0
    std::optional<Moment> first_note;
    WrittenFor written_for;
    std::vector<PatchPointing> patch_setup;
    PatchSetup setup;
    SoundOptions sounds; // the set-up file and the timbre map it was read with
};

// A memory timbre the file (or its set-up file) uploads, under one name,
// and what calls it up until it is uploaded again.
struct TimbreUpload {
    std::uint8_t timbre = 0; // 0 to 63
    std::string name;
    std::uint64_t set_up_by = 0; // the message's offset, or its place in the set-up file
    Moment at;
    TimbreChoice choice;                   // for a program or a part
    std::optional<std::uint8_t> drum_key;  // for a rhythm key
    std::vector<std::uint8_t> programs;    // 0 to 127, by program changes
    std::vector<std::uint8_t> parts;       // 0 to 7, by writes to the patch temporary area
    std::vector<std::uint8_t> rhythm_keys; // 24 to 108
    bool used() const { return !programs.empty() || !parts.empty() || !rhythm_keys.empty(); }
};

// Every upload, in the order of the music; one of the set-up file once.
std::vector<TimbreUpload> timbre_uploads(const DeviceReport& devices);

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
    DeviceReport finish(const Structure& structure, const SoundOptions& sounds = {});

private:
    struct Pending {
        Moment at;
        Moment last;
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
    void end_pending(Unclosed why);
    void add_message(const Pending& pending, bool terminated, Unclosed why);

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

// A set-up file read: its messages, each placed by its byte (marked by
// setup_place), or the byte where it stops being one.
enum class SetupProblem : std::uint8_t {
    NONE,
    SONG_OF_SMF,        // --setup-song, and a Standard MIDI file
    UNREADABLE,         // a MIDI file whose structure cannot be read to the end, for `structure`
    SONG_WITHOUT_SYSEX, // the song `song` holds no system-exclusive message
    MIDI_WITHOUT_SYSEX, // the MIDI file holds none
    SONG_OF_MESSAGES,   // --setup-song, and messages alone
    NEITHER,            // neither system-exclusive messages nor a MIDI file
    NOT_A_MESSAGE,      // a byte that does not begin a system-exclusive message
    EMPTY,
};

struct SetupFileRead {
    std::vector<DeviceMessage> messages;
    std::optional<std::uint64_t> bad_byte;
    SetupProblem problem = SetupProblem::NONE;
    MidiProblem structure = MidiProblem::NONE; // UNREADABLE: the first irregularity's, NONE where the file is cut short
    std::size_t song = 0;                      // SONG_WITHOUT_SYSEX
};

// A file of MT-32 messages: F0 ... F7 messages back to back (.syx), or a
// Standard MIDI or XMI file whose system-exclusive messages are taken.
// `song` (from 1) of an XMI file takes that song's messages alone; 0 all.
SetupFileRead read_setup_file(std::span<const std::uint8_t> bytes, std::size_t song = 0);

// Whether the file's own messages say it was written for General MIDI, GS
// or XG, likely or for certain.
bool not_for_mt32(const DeviceReport& devices);

