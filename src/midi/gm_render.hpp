// SPDX-License-Identifier: GPL-2.0-or-later
// MT-32 music made to play on a General MIDI device as it played on the
// MT-32: the channels each part receives, the bend ranges, key shifts and
// fine tunes of what the parts play, pans the MT-32's way round, part
// volumes, re-pointed rhythm keys, master volume and reverb. The renderer
// follows the file's own set-up moment by moment and says, event by event,
// what a General MIDI device is to be sent instead; the writers around it
// put that into a Standard MIDI file.
#pragma once

#include "device_report.hpp"
#include "patch_table.hpp"
#include "render_counts.hpp"
#include "structure.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Where a song's facts are kept: an XMI file's by its song, a Standard MIDI
// file's all in one, since its tracks play together.
constexpr std::size_t song_slot(MusicFormat format, std::int32_t track)
{
    return format == MusicFormat::XMI && track > 0 ? static_cast<std::size_t>(track) : 0;
}

// Where each channel first plays a note and a program change, and last
// bends, in each song (the whole of a Standard MIDI file as one): what the
// rendering must know before it writes. A visitor of parse_events.
class RenderSurvey {
public:
    static constexpr RoleSet roles = 0;

    explicit RenderSurvey(MusicFormat format) : format(format) {}

    void span(const Span&) {}
    [[gnu::always_inline]] void event(const TrackEvent& event)
    {
        if (event.kind != EventKind::CHANNEL || !event.complete)
            return;
        std::uint8_t command = event.command();
        // Within a track or song each event is later than the last, so once a
        // channel's first note is known there, its later ones tell nothing.
        if (command == 0x90 && (event.track != track || !(noted >> event.channel() & 1)))
            note(event);
        else if (command == 0xC0 || command == 0xE0) [[unlikely]]
            note(event);
    }

    struct Channel {
        std::optional<Moment> first_note;
        std::optional<Moment> first_program;
        std::optional<Moment> last_bend;
    };
    using Song = std::array<Channel, 16>;

    // The song's channels; none played anything in a song not listed.
    const Song* song(std::int32_t track) const;

private:
    void note(const TrackEvent& event);

    MusicFormat format;
    std::vector<Song> songs;
    std::int32_t track = -1;
    std::uint16_t noted = 0; // the channels whose first note in `track` is known
};

class GmRenderer {
public:
    // `follow_setup` maps each program by the set-up's sound, as the exact
    // copy does; else by its own line.
    GmRenderer(const DeviceReport& devices, const RenderSurvey& survey, const PatchTable& table, bool follow_setup);

    // A new track or song begins; nothing of the last one's notes goes on.
    void begin(std::int32_t track);

    // The events that open the track or song at tick 0, after GM System On:
    // the bend ranges of the channels that bend, and the power-on programs
    // of channels that play before their first program change.
    void opening(std::vector<std::uint8_t>& events_with_deltas);

    // What a channel event becomes: `message` (its length `length`) is
    // changed in place; false when it is to be left out. Events to follow
    // it at its tick are then in after().
    [[gnu::always_inline]] bool channel_event(const TrackEvent& event, std::array<std::uint8_t, 3>& message,
                                              std::size_t length)
    {
        // Most events are notes on a channel that plays as it stands, while
        // the set-up stays as it is: they only need noting, so that each
        // note ends where it began.
        std::uint8_t channel = event.channel();
        std::uint8_t command = message[0] & 0xF0;
        if (event.tick < next_change_tick && (plain >> channel & 1) && length == 3 &&
            (command == 0x90 || command == 0x80) && static_cast<unsigned>(message[1] - lowest_key) <= key_span)
            [[likely]] {
            std::uint16_t& went = sounding[channel][message[1] & 0x7F];
            auto same = static_cast<std::uint16_t>(channel << 8 | message[1]);
            if (command == 0x90 && message[2] > 0) {
                went = same;
                return true;
            }
            if (went == same || went == not_sounding) {
                went = not_sounding;
                return true;
            }
        }
        return any_channel_event(event, message, length);
    }

    // How a system-exclusive packet is written: as it is, or (`rewritten`)
    // as the whole messages of joined() alone, each an event of its own
    // (none at a packet that only begins or goes on with a message split
    // into packets, and no General MIDI, GS or XG reset but the one the
    // opening follows). `opens`: the opening follows this packet.
    enum class Packet : std::uint8_t { AS_IT_IS, REWRITTEN };
    Packet packet(const TrackEvent& event, bool opens);
    const std::vector<std::vector<std::uint8_t>>& joined() const { return joined_; }

    // The events to follow a system-exclusive packet at its tick, in after():
    // what the MT-32 messages ending in it set, and after a device reset the
    // set-up again.
    void system_event(const TrackEvent& event);

    // The messages to write right after the last event, each whole (a
    // system-exclusive one with its length).
    const std::vector<std::vector<std::uint8_t>>& after() const { return after_; }
    bool nothing_after() const { return after_.empty(); }
    void clear_after() { after_.clear(); }

    // What was done since the last call.
    RenderCounts take_counts();
    std::size_t take_programs_mapped();

private:
    // The keys the MT-32's parts play; others an octave or more nearer.
    static constexpr std::uint8_t lowest_key = 12;
    static constexpr unsigned key_span = 96;

    struct State {
        bool melodic = false; // a part receives it
        bool rhythm = false;  // only the rhythm part does
        std::uint8_t part = 0; // 0 to 7
        std::uint8_t written = 0;
        Sound sound;
        std::optional<std::uint8_t> program;
    };

    static constexpr std::uint16_t left_out = 0xFFFF;
    static constexpr std::uint16_t not_sounding = 0xFFFE;

    bool any_channel_event(const TrackEvent& event, std::array<std::uint8_t, 3>& message, std::size_t length);
    bool key_event(const State& now, const Moment& at, std::uint8_t channel, std::array<std::uint8_t, 3>& message,
                   bool note_on);
    bool control_change(const State& now, std::uint8_t channel, std::array<std::uint8_t, 3>& message);
    bool program_change(const TrackEvent& event, const State& now, const Moment& at,
                        std::array<std::uint8_t, 3>& message);
    State state_at(const Moment& at, std::uint8_t channel) const;
    const State& state(const Moment& at, std::uint8_t channel);
    Moment moment_of(const TrackEvent& event) const;
    bool bends_after(const Moment& at, std::uint8_t channel) const;
    std::uint8_t program_for(const Moment& at, std::uint8_t channel, std::uint8_t program) const;

    void changes_at(const Moment& before, const Moment& after);
    void mt32_settings(const DeviceMessage& message, const Moment& after);
    void power_on_again(const Moment& after);
    void part_setting(const Mt32Setting& setting, const Moment& after, std::array<bool, 8>& timbre_set);
    void system_setting(const Mt32Setting& setting, const Moment& after);
    struct PartState {
        std::uint8_t channel;
        State state;
    };
    std::optional<PartState> melodic_part(std::uint8_t part, const Moment& after) const;
    void timbre_program(std::uint8_t part, const Moment& after);
    void temporary_timbre(std::uint8_t part, std::span<const std::uint8_t> name, const Moment& after);
    void setup_file_settings();
    bool given_by_setup_file(const Moment& at, std::uint8_t channel) const;
    void add(std::initializer_list<std::uint8_t> bytes);
    void add_rpn(std::uint8_t channel, std::uint8_t parameter, std::uint8_t msb, std::uint8_t lsb);
    void add_bend_range(std::uint8_t channel, std::uint8_t semitones);
    void add_fine_tune(std::uint8_t channel, std::uint8_t fine_tune);
    void reverb_switch(const State& was, const State& then, const Moment& at);
    std::uint8_t reverb_at(const Moment& at) const;

    const DeviceReport& devices;
    const RenderSurvey& survey;
    const PatchTable& table;
    bool follow_setup;
    // The messages by the packet they end in.
    std::vector<std::pair<std::uint64_t, std::size_t>> ending;
    // The reverb levels the music writes, where they take effect (none: an
    // all parameters reset's, back to the start's), and the start's: a
    // set-up file's, else a General MIDI device's own.
    std::vector<std::pair<Moment, std::optional<std::uint8_t>>> reverb_levels;
    std::uint8_t start_reverb = 0;
    // The packets from the first to the last of each message split into
    // packets, by the first.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> split;
    std::vector<std::vector<std::uint8_t>> joined_;

    std::int32_t track = -1;
    const std::vector<Moment>* changes = nullptr;
    std::size_t next_change = 0;
    std::array<State, 16> states{};
    std::int64_t next_change_tick = INT64_MAX; // of changes[next_change]
    std::uint16_t known = 0; // a bit a channel whose state holds
    std::uint16_t plain = 0; // a bit a known channel whose notes are written as they are
    // Where each sounding note went: its written channel and key, or none.
    std::array<std::array<std::uint16_t, 128>, 16> sounding{};
    // The parameter each source channel's data entry sets, as RPN MSB << 7 | LSB.
    std::array<std::uint16_t, 16> rpn{};
    // Each written channel's reverb send as the start gave it, and the
    // channels given one since.

    std::vector<std::vector<std::uint8_t>> after_;
    RenderCounts counts_;
    std::size_t programs_mapped_ = 0;
};

// The channel the rhythm part's notes are written on.
inline constexpr std::uint8_t gm_rhythm_channel = 9;
