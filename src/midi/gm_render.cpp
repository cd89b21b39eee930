// SPDX-License-Identifier: GPL-2.0-or-later
#include "gm_render.hpp"

#include "midi_bytes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The General MIDI key of each of the MT-32's 30 rhythm timbres.
constexpr std::array<std::uint8_t, 30> rhythm_timbre_keys = {
    35, 38, 50, 47, 41, 40, 42, 46, 49, 51, 37, 39, 56, 62, 63,
    64, 65, 66, 60, 61, 67, 68, 54, 75, 70, 72, 71, 69, 73, 44,
};
// A rhythm key's timbre number counts from here into the table above: timbre 66 is entry 2, key
// 50. Lower numbers are memory timbres, whose key comes from the set-up instead.
constexpr std::uint8_t first_rhythm_timbre = 64;

// Rounds to the nearest step, halves upwards: 3 of 7 on a scale to 127 is 54.4, so 54, and 7 of 14
// is 63.5, so 64. The value must not exceed `from`, or the result may pass `to` and no longer be a
// data byte.
std::uint8_t scaled(unsigned value, unsigned from, unsigned to)
{
    return static_cast<std::uint8_t>(std::lround(static_cast<double>(value) * to / from));
}

// The MT-32's pan runs the other way: 127 is left.
std::uint8_t mirrored(std::uint8_t pan) { return static_cast<std::uint8_t>(127 - (pan & 0x7F)); }

// A panpot (0 to 14, 14 left) as CC 10, General MIDI's way round; 7 is 64.
std::uint8_t panpot_value(std::uint8_t panpot) { return scaled(14u - panpot, 14, 127); }

// The parts' panpots at power-on, 7 centred and 14 fully left: parts 5 and
// 6 four steps left and right, 7 and 8 fully left and right.
constexpr std::array<std::uint8_t, 8> power_on_panpots = {7, 7, 7, 7, 11, 3, 14, 0};

// Where a General MIDI device's reverb send stands before it is sent one.
constexpr std::uint8_t gm_reverb_default = 40;

// The universal real-time master volume message in the form a MIDI file stores it: the 07 after F0
// is the length of what follows, the closing F7 included. The volume has 14 bits, low seven first,
// so it may be at most 16383.
std::array<std::uint8_t, 9> master_volume_message(unsigned volume)
{
    return {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, static_cast<std::uint8_t>(volume & 0x7F),
            static_cast<std::uint8_t>(volume >> 7), 0xF7};
}

} // namespace

// Hands over what was counted since the last call. Clearing also forgets the bend range and its
// channels, so a difference between ranges is looked for only among those sent between two calls.
RenderCounts GmRenderer::take_counts()
{
    RenderCounts counts = counts_;
    counts_ = {};
    return counts;
}

std::size_t GmRenderer::take_programs_mapped() { return std::exchange(programs_mapped_, 0); }

// Keeps, for each song and channel, the first sounding note, the first program change and the last
// pitch bend, which the renderer later asks for. A command other than 0x90 or 0xC0 is taken as a
// bend, so the caller must pass nothing else but bends.
void RenderSurvey::note(const TrackEvent& event)
{
    std::size_t slot = song_slot(format, event.track);
    // Grown before a reference into it is taken, since growing can move the songs. Slots skipped
    // on the way hold no moments, which reads as a song that plays nothing.
    if (slot >= songs.size())
        songs.resize(slot + 1);
    Channel& channel = songs[slot][event.channel()];
    Moment here{event.track, event.tick, event.offset};
    // Moments are compared rather than taken in order of arrival, because the tracks of a file can
    // follow one another in its bytes and yet sound together.
    auto first = [&](std::optional<Moment>& moment) {
        if (!moment || earlier(here, *moment, format))
            moment = here;
    };
    switch (event.command()) {
    case 0x90:
        // A note-on of velocity 0 ends a note, so it must not count as the channel's first.
        if (event.data_count == 2 && event.data[1] > 0) {
            // `noted` has one bit for each channel that has sounded in the current track, so it
            // starts empty again when the track changes.
            if (event.track != track) {
                track = event.track;
                noted = 0;
            }
            noted = static_cast<std::uint16_t>(noted | 1u << event.channel());
            first(channel.first_note);
        }
        break;
    case 0xC0: first(channel.first_program); break;
    default:
        // The opposite of `first`: a moment replaces the one held only if it comes later.
        if (!channel.last_bend || earlier(*channel.last_bend, here, format))
            channel.last_bend = here;
        break;
    }
}

// Null for a track whose slot was never reached, so callers must test it. The pointer leads into
// `songs` and does not outlive the next growth of that vector.
const RenderSurvey::Song* RenderSurvey::song(std::int32_t track) const
{
    std::size_t slot = song_slot(format, track);
    return slot < songs.size() ? &songs[slot] : nullptr;
}

// Prepares the look-ups the event handlers rely on: which messages end at an offset, which byte
// ranges hold a message split over several events, and how the reverb level moves through the
// music.
GmRenderer::GmRenderer(const DeviceReport& devices, const RenderSurvey& survey, const PatchTable& table,
                       bool follow_setup)
    : devices(devices), survey(survey), table(table), follow_setup(follow_setup)
{
    // Keyed by the offset of the event that completes the message, since a message takes effect
    // there and not where it begins. The index as second member keeps messages that end in the
    // same event in their order.
    for (std::size_t i = 0; i < devices.messages.size(); ++i)
        ending.emplace_back(devices.messages[i].last.offset, i);
    std::sort(ending.begin(), ending.end());
    // A message that begins and ends in the same event needs no joining. The others are kept as a
    // range from first to last event, both included, for `packet` to search.
    for (const DeviceMessage& message : devices.messages)
        if (message.last.offset != message.at.offset && message.last.track == message.at.track)
            split.emplace_back(message.at.offset, message.last.offset);
    std::sort(split.begin(), split.end());
    // Reports a message's effects on the reverb level in the order written: no value for a reset,
    // meaning the level at the start, or a level from 0 to 7 spread over 0 to 127, so that 5
    // becomes 91. Higher values are passed over.
    auto levels = [&](const DeviceMessage& message, auto&& take) {
        if (!changes_mt32(message))
            return;
        if (message.mt32->area == Mt32Area::RESET)
            take(std::optional<std::uint8_t>{});
        for (const Mt32Setting& setting : message.mt32->sets)
            if (setting.area == Mt32Area::SYSTEM && setting.field == system_field::reverb_level && setting.value <= 7)
                take(std::optional<std::uint8_t>{scaled(setting.value, 7, 127)});
    };
    // The set-up file's writes are played through in order, so the last one decides the level the
    // song begins with, and a reset among them goes back to the default.
    start_reverb = gm_reverb_default;
    if (devices.sounds.setup)
        for (const DeviceMessage& message : *devices.sounds.setup)
            levels(message,
                   [&](std::optional<std::uint8_t> level) { start_reverb = level.value_or(gm_reverb_default); });
    for (const DeviceMessage& message : devices.messages)
        if (message.at.track >= 0)
            levels(message, [&](std::optional<std::uint8_t> level) {
                // One past the offset of the completing event: a query at the event itself still
                // gets the old level, and one just after it gets the new. `power_on_again` relies
                // on this to compare the two.
                reverb_levels.push_back({{message.last.track, message.last.tick, message.last.offset + 1}, level});
            });
}

// The reverb level in force at `at`, whatever a part's switch says.
std::uint8_t GmRenderer::reverb_at(const Moment& at) const
{
    // Finds the latest level that is not after `at`. The songs of an XMI file stand alone, so
    // levels from another song are skipped. With none found, or a reset as the last, the level of
    // the start holds.
    const std::pair<Moment, std::optional<std::uint8_t>>* last = nullptr;
    for (const auto& level : reverb_levels) {
        if (devices.format == MusicFormat::XMI && level.first.track != at.track)
            continue;
        if (!earlier(at, level.first, devices.format) && (!last || earlier(last->first, level.first, devices.format)))
            last = &level;
    }
    return last && last->second ? *last->second : start_reverb;
}

// To be called before the events of each track or song: the cached states, the place in the list
// of changes and the sounding notes all belong to one track, and would mislead the next.
void GmRenderer::begin(std::int32_t next)
{
    track = next;
    changes = &setup_changes(devices.setup, track);
    next_change = 0;
    // With no change to come the tick is the largest there is, so a comparison with it never finds
    // a change due.
    next_change_tick = changes->empty() ? INT64_MAX : changes->front().tick;
    // Two sets of bits, one bit a channel: `known` says that `states` holds a current entry,
    // `plain` that the channel is melodic, keeps its number and is not transposed.
    known = 0;
    plain = 0;
    for (auto& keys : sounding)
        keys.fill(not_sounding);
    // The null parameter: no RPN is selected, so data entry is held back until the track selects
    // one.
    rpn.fill(0x3FFF);
}

Moment GmRenderer::moment_of(const TrackEvent& event) const { return {event.track, event.tick, event.offset}; }

// Works out a channel's state afresh from the set-up, without touching the cache, so that it can
// be asked about moments before or after the event in hand.
GmRenderer::State GmRenderer::state_at(const Moment& at, std::uint8_t channel) const
{
    State state;
    PartSound part = part_at(devices.setup, at, channel);
    std::uint8_t rhythm = part_channel_at(devices.setup, at, rhythm_part);
    // A melodic part goes before the rhythm part when both receive the channel. `part_at` numbers
    // parts from 1, State from 0.
    if (part.received) {
        state.melodic = true;
        state.part = static_cast<std::uint8_t>(part.part - 1);
        state.sound = part.state.sound;
        state.program = part.state.program;
    } else {
        state.rhythm = rhythm == channel;
    }
    // A rhythm part moved to another channel is written on General MIDI's
    // rhythm channel, and what was there on the channel it left.
    state.written = channel;
    // The two channels trade places so that they never mix: with the rhythm part on channel 1,
    // counted from 0, its notes go out on 9 and those of channel 9 on 1. A rhythm channel of 16 or
    // more means that none is received, and nothing is swapped.
    if (rhythm < 16 && rhythm != gm_rhythm_channel) {
        if (channel == rhythm)
            state.written = gm_rhythm_channel;
        else if (channel == gm_rhythm_channel)
            state.written = rhythm;
    }
    return state;
}

// The state of a channel at the events of a track, which come in its order:
// it holds until the set-up next changes.
const GmRenderer::State& GmRenderer::state(const Moment& at, std::uint8_t channel)
{
    // `next_change` only moves forward, so moments must not go back until `begin` is called again.
    // One change may concern several channels, so passing it drops every cached state.
    while (next_change < changes->size() && earlier((*changes)[next_change], at, devices.format)) {
        ++next_change;
        known = 0;
        plain = 0;
    }
    next_change_tick = next_change < changes->size() ? (*changes)[next_change].tick : INT64_MAX;
    // States are worked out when first asked for, so channels that stay silent cost nothing.
    if (!(known >> channel & 1)) {
        State& now = states[channel];
        now = state_at(at, channel);
        known = static_cast<std::uint16_t>(known | 1u << channel);
        // A key shift of 24 is the middle of the range and moves no note.
        if (now.melodic && now.written == channel && now.sound.key_shift == 24)
            plain = static_cast<std::uint16_t>(plain | 1u << channel);
    }
    return states[channel];
}

// Whether a bend is still to come on the channel. A bend range is sent only where this holds,
// since without a bend it would not be heard.
bool GmRenderer::bends_after(const Moment& at, std::uint8_t channel) const
{
    const RenderSurvey::Song* song = survey.song(at.track);
    if (!song)
        return false;
    const std::optional<Moment>& last = (*song)[channel].last_bend;
    return last && earlier(at, *last, devices.format);
}

// Gives the General MIDI program for a program change. A result of 0x80 or more is no program: the
// caller then leaves the number in the message as it is.
std::uint8_t GmRenderer::program_for(const Moment& at, std::uint8_t channel, std::uint8_t program) const
{
    if (!follow_setup)
        return table[program & 0x7F];
    return mapped_program(table, decide(devices.setup, at, channel, program));
}

// `after_` gathers the extra messages that go with the event in hand, one entry a message. The
// event handlers empty it first, so the order of the calls to `add` is the order of the messages.
void GmRenderer::add(std::initializer_list<std::uint8_t> bytes) { after_.emplace_back(bytes); }

void GmRenderer::add_rpn(std::uint8_t channel, std::uint8_t parameter, std::uint8_t msb, std::uint8_t lsb)
{
    for (const auto& message : rpn_messages(channel, parameter, msb, lsb))
        after_.emplace_back(message.begin(), message.end());
}

// RPN 0 is the pitch bend range: whole semitones in the high byte, cents, here none, in the low.
void GmRenderer::add_bend_range(std::uint8_t channel, std::uint8_t semitones)
{
    add_rpn(channel, 0, semitones, 0);
    ++counts_.bend_ranges;
    // `bend_channels` tells whether a range was sent before at all; `bend_range` alone could not,
    // as 0 is a range too.
    if (counts_.bend_channels && counts_.bend_range != semitones)
        counts_.several_bend_ranges = true;
    counts_.bend_range = semitones;
    counts_.bend_channels = static_cast<std::uint16_t>(counts_.bend_channels | 1u << channel);
}

// RPN 1, channel fine tuning: 8192 is none, 8192 more a semitone up.
void GmRenderer::add_fine_tune(std::uint8_t channel, std::uint8_t fine_tune)
{
    // A fine tune of 50 is none, and 100 steps make a semitone: 75 gives 8192 + 2048 = 10240, sent
    // as 80 and 0; 0 gives 4096, half a semitone down.
    long value = 8192 + std::lround((static_cast<int>(fine_tune) - 50) * 8192.0 / 100.0);
    // The value must fit two bytes of seven bits. A fine tune of 150 would come to 16384, one too
    // many, and is held at 16383.
    value = std::clamp(value, 0L, 16383L);
    add_rpn(channel, 1, static_cast<std::uint8_t>(value >> 7), static_cast<std::uint8_t>(value & 0x7F));
    ++counts_.fine_tunes;
}

// Writes what the song needs before its first event, and needs `begin` to have set the track. The
// order matters: power-on pans first, then the set-up file's writes, which may replace them, then
// bend ranges and programs.
void GmRenderer::opening(std::vector<std::uint8_t>& events)
{
    Moment start{track, 0, 0};
    const RenderSurvey::Song* song = survey.song(track);
    after_.clear();
    for (std::uint8_t channel = 0; channel < 16 && song; ++channel) {
        if (!(*song)[channel].first_note)
            continue;
        // The state at the first note and not at the start, as the set-up may have given the
        // channel to another part by then.
        State at_note = state_at(*(*song)[channel].first_note, channel);
        if (at_note.melodic) {
            // For example, the fifth part stands at panpot 11, which is 3 of 14 steps from the
            // right and becomes 27.
            add({static_cast<std::uint8_t>(0xB0 | at_note.written), 10, panpot_value(power_on_panpots[at_note.part])});
            ++counts_.pans_at_start;
        }
    }
    setup_file_settings();
    for (std::uint8_t channel = 0; channel < 16 && song; ++channel) {
        State at_start = state_at(start, channel);
        const RenderSurvey::Channel& played = (*song)[channel];
        // A channel a part reaches only later gets its range where it does.
        if (played.last_bend && at_start.melodic)
            add_bend_range(at_start.written, at_start.sound.bender_range);
        // A channel that plays before any program change sounds on the MT-32 with its part's
        // power-on timbre. A General MIDI device would play its own default there, so the program
        // is sent.
        if (played.first_note &&
            (!played.first_program || earlier(*played.first_note, *played.first_program, devices.format))) {
            State at_note = state_at(*played.first_note, channel);
            std::uint8_t program = table[power_on_program(at_note.part)];
            // A part the set-up file gave a timbre has its program already.
            if (at_note.melodic && program < 0x80 && !given_by_setup_file(*played.first_note, channel)) {
                add({static_cast<std::uint8_t>(0xC0 | at_note.written), program});
                ++counts_.programs_at_start;
            }
        }
    }
    for (const std::vector<std::uint8_t>& message : after_) {
        // A delta time of 0 before each message, so that all of them fall on the song's first
        // tick.
        events.push_back(0);
        events.insert(events.end(), message.begin(), message.end());
    }
    after_.clear();
}

// Rewrites `message` in place and returns whether it is to be written at all; messages to go with
// it are left in `after_`. `event` still holds what the file had, so original channel and key come
// from there and the new ones go into `message`.
bool GmRenderer::any_channel_event(const TrackEvent& event, std::array<std::uint8_t, 3>& message, std::size_t length)
{
    after_.clear();
    std::uint8_t channel = event.channel();
    Moment at = moment_of(event);
    const State& now = state(at, channel);
    // The writer may have made a note-on of velocity 0 its note-off.
    std::uint8_t command = message[0] & 0xF0;
    bool note_on = command == 0x90 && length == 3 && message[2] > 0;
    bool note_off = command == 0x80 || (command == 0x90 && !note_on);
    // Looked at before anything else, so that a note ends even if its channel has since been
    // moved, transposed or given up. The place is found by the original channel and key, and holds
    // the written channel in its high byte and the written key in its low: 0x033C is key 60 on
    // channel 3.
    if (note_off && length == 3) {
        // A note ends where it began, whatever has changed since.
        std::uint16_t& went = sounding[channel][message[1] & 0x7F];
        std::uint16_t where = went;
        went = not_sounding;
        // The note-on was not written, so its end is dropped too.
        if (where == left_out)
            return false;
        // With no note on record, such as a second note-off for the same key, the event goes on
        // and is mapped by the state of the moment.
        if (where != not_sounding) {
            message[0] = static_cast<std::uint8_t>(command | (where >> 8));
            message[1] = static_cast<std::uint8_t>(where & 0x7F);
            return true;
        }
    }
    if (!now.melodic && !now.rhythm) {
        if (note_on) {
            ++counts_.notes_not_received;
            counts_.channels_not_received = static_cast<std::uint16_t>(counts_.channels_not_received | 1u << channel);
            // Marked so that the note's end is left out even if a part receives the channel by
            // then.
            sounding[channel][message[1] & 0x7F] = left_out;
        }
        return false;
    }
    // Set before the cases divide: the handlers below change data bytes only, and a pitch bend
    // needs nothing but its channel.
    message[0] = static_cast<std::uint8_t>(command | now.written);
    switch (command) {
    case 0x80:
    case 0x90: return key_event(now, at, channel, message, note_on);
    case 0xA0:
    case 0xD0: ++counts_.not_received; return false;
    case 0xB0: return control_change(now, channel, message);
    case 0xC0: return program_change(event, now, at, message);
    default: return true;
    }
}

// The controllers the MT-32 receives, and the loop controllers, which it
// ignores but players of the file follow.
bool GmRenderer::control_change(const State& now, std::uint8_t channel, std::array<std::uint8_t, 3>& message)
{
    std::uint8_t control = message[1];
    bool received = true;
    switch (control) {
    case 1:
    case 7:
    case 11:
    case 64:
    case 111:
    case 116:
    case 117:
    case 121:
    case 123: break;
    case 10:
        // The rhythm part takes each key's pan from its set-up.
        received = now.melodic;
        // 127 becomes 0 and 0 becomes 127; the centre, 64, becomes 63.
        if (received) {
            message[2] = mirrored(message[2]);
            ++counts_.pans_mirrored;
        }
        break;
    // The selected parameter is kept as 14 bits, controller 101 giving the upper seven and 100 the
    // lower. Both must have arrived as 0 before it equals 0 and data entry passes. The selections
    // are written whatever they choose; the data for other parameters is not.
    case 101: rpn[channel] = static_cast<std::uint16_t>((message[2] & 0x7F) << 7 | (rpn[channel] & 0x7F)); break;
    case 100: rpn[channel] = static_cast<std::uint16_t>((rpn[channel] & 0x3F80) | (message[2] & 0x7F)); break;
    case 6: received = rpn[channel] == 0; break; // the bender range alone
    case 124:
    case 125:
    case 126:
    case 127:
        // Taken as all notes off only.
        message[1] = 123;
        message[2] = 0;
        break;
    default: received = false; break;
    }
    if (!received)
        ++counts_.not_received;
    return received;
}

// A note, its end or its key's pressure, on the key it sounds on.
bool GmRenderer::key_event(const State& now, const Moment& at, std::uint8_t channel,
                           std::array<std::uint8_t, 3>& message, bool note_on)
{
    std::uint8_t key = message[1];
    int written = key;
    bool folded = false;
    if (now.melodic) {
        // A key shift of 24 is none: with 12, key 60 becomes 48. The sum is kept as an int because
        // it can fall below 0 before the folding.
        written = key + now.sound.key_shift - 24;
        int shifted = written;
        // A key outside the playable range moves by whole octaves until it is inside, so the note
        // keeps its name. The range must span at least an octave, less a semitone, or a key could
        // be carried past it.
        while (written < lowest_key)
            written += 12;
        while (written > lowest_key + static_cast<int>(key_span))
            written -= 12;
        folded = written != shifted;
        // Compared before folding, so a note that is shifted and then folded counts as both.
        if (note_on && shifted != key)
            ++counts_.notes_transposed;
    } else if (RhythmKey rhythm = rhythm_key_at(devices.setup, at, key); rhythm.set) {
        // A key the set-up gives no timbre stays where it is. Otherwise the timbre decides: a
        // rhythm timbre by the table, a memory timbre by the drum its name stands for, and if that
        // gives none the key is kept and counted.
        if (rhythm.timbre >= first_rhythm_timbre)
            written = rhythm_timbre_keys[rhythm.timbre - first_rhythm_timbre];
        else if (auto drum = memory_timbre_at(devices.setup, at, rhythm.timbre).drum_key)
            written = *drum;
        else if (note_on)
            ++counts_.rhythm_keys_kept;
    }
    message[1] = static_cast<std::uint8_t>(written);
    if (note_on) {
        if (folded)
            ++counts_.notes_folded;
        else if (!now.melodic && written != key)
            ++counts_.rhythm_keys_moved;
        // Filed under the key the file used, since the note-off will arrive with that one. Its end
        // then finds the written key even after the set-up has changed.
        sounding[channel][key] = static_cast<std::uint16_t>(now.written << 8 | written);
    }
    return true;
}

bool GmRenderer::program_change(const TrackEvent& event, const State& now, const Moment& at,
                                std::array<std::uint8_t, 3>& message)
{
    std::uint8_t channel = event.channel();
    if (!now.melodic) {
        ++counts_.rhythm_programs_left_out;
        return false;
    }
    // The set-up follows a program change from its program number on.
    Moment number{at.track, at.tick, event.data_offset()};
    std::uint8_t program = program_for(number, channel, message[1]);
    // The count covers only programs that the table or the set-up decided.
    if (program < 0x80) {
        message[1] = program;
        ++programs_mapped_;
    }
    // What the part plays now may bend or tune otherwise.
    Moment after{at.track, at.tick, number.offset + 1};
    // Asked of `state_at` and not of `state`: `now` refers to the cached entry, which must go on
    // showing the time before the change for the comparisons below.
    State then = state_at(after, channel);
    if (then.sound.bender_range != now.sound.bender_range && bends_after(at, channel))
        add_bend_range(then.written, then.sound.bender_range);
    if (then.sound.fine_tune != now.sound.fine_tune)
        add_fine_tune(then.written, then.sound.fine_tune);
    reverb_switch(now, then, after);
    // The cached state is from before this program change, so the next event on the channel must
    // work it out anew.
    known = static_cast<std::uint16_t>(known & ~(1u << channel));
    plain = static_cast<std::uint16_t>(plain & ~(1u << channel));
    return true;
}

// Translates the MT-32 messages that this event completes. An event in the middle of a split
// message completes none, so nothing is sent until the last piece.
void GmRenderer::system_event(const TrackEvent& event)
{
    after_.clear();
    auto first = std::lower_bound(ending.begin(), ending.end(), std::pair<std::uint64_t, std::size_t>{event.offset, 0});
    for (auto it = first; it != ending.end() && it->first == event.offset; ++it) {
        const DeviceMessage& message = devices.messages[it->second];
        if (message.at.track != event.track)
            continue;
        // Two moments on either side of the event: `before` still sees the old set-up, and
        // `after`, one byte on, sees the message's writes.
        Moment before{event.track, event.tick, event.offset};
        Moment after{event.track, event.tick, event.offset + 1};
        if (changes_mt32(message)) {
            if (message.mt32->area == Mt32Area::RESET)
                power_on_again(after);
            else
                mt32_settings(message, after);
            // Follows the direct translations, for what the message alters indirectly, such as
            // another patch's bend range, tuning or reverb switch.
            changes_at(before, after);
        }
    }
    known = 0;
    plain = 0;
}

// What changes between two moments on each channel.
void GmRenderer::changes_at(const Moment& before, const Moment& after)
{
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        State then = state_at(after, channel);
        if (!then.melodic)
            continue;
        State was = state_at(before, channel);
        // A channel newly received or written elsewhere has none of the part's settings on the
        // device yet. It gets its bend range even if the number is the same, and a fine tune
        // whenever it is not 50, the neutral one.
        bool moved = !was.melodic || was.written != then.written;
        if ((moved || was.sound.bender_range != then.sound.bender_range) && bends_after(after, channel))
            add_bend_range(then.written, then.sound.bender_range);
        if (moved ? then.sound.fine_tune != 50 : was.sound.fine_tune != then.sound.fine_tune)
            add_fine_tune(then.written, then.sound.fine_tune);
        // Treated as if reverb had been on, so that a send is written only if the new part is dry.
        if (moved)
            was.sound.reverb = true;
        reverb_switch(was, then, after);
    }
}

// A patch with its reverb switch off sounds dry while its part plays it.
void GmRenderer::reverb_switch(const State& was, const State& then, const Moment& at)
{
    // Nothing is sent while the switch stays as it was. Turned on, the channel gets the level in
    // force at that moment, not a fixed one.
    if (was.sound.reverb == then.sound.reverb)
        return;
    add({static_cast<std::uint8_t>(0xB0 | then.written), 91, then.sound.reverb ? reverb_at(at) : std::uint8_t{0}});
    ++counts_.reverbs;
}

// Decides whether a system-exclusive event is written as it stands or replaced by what is in
// `joined_`. That list may be empty, and then nothing takes the event's place.
GmRenderer::Packet GmRenderer::packet(const TrackEvent& event, bool opens)
{
    joined_.clear();
    if (opens)
        return Packet::AS_IT_IS;
    // Steps back from the first range that starts after the event to the one that starts at or
    // before it, and checks its end: with a range of 100 to 180, an event at 140 is inside and one
    // at 200 is not.
    auto after = std::upper_bound(split.begin(), split.end(),
                                  std::pair<std::uint64_t, std::uint64_t>{event.offset, UINT64_MAX});
    bool in_split = after != split.begin() && std::prev(after)->second >= event.offset;
    auto first = std::lower_bound(ending.begin(), ending.end(), std::pair<std::uint64_t, std::size_t>{event.offset, 0});
    bool resets = false;
    for (auto it = first; it != ending.end() && it->first == event.offset; ++it)
        resets = resets || devices.messages[it->second].system_on;
    if (!in_split && !resets)
        return Packet::AS_IT_IS;
    for (auto it = first; it != ending.end() && it->first == event.offset; ++it) {
        const DeviceMessage& message = devices.messages[it->second];
        if (message.at.track != event.track)
            continue;
        // A message that resets the device would undo the programs and controllers sent here, so
        // it is dropped, while other messages ending in the same event are still written.
        if (message.system_on) {
            ++counts_.resets_left_out;
            continue;
        }
        std::vector<std::uint8_t>& whole = joined_.emplace_back(1, std::uint8_t{0xF0});
        // The length counts the message's bytes and the closing F7 if there is one, but not the F0
        // before it: 10 bytes and an F7 give 11.
        put_quantity(whole, static_cast<std::uint32_t>(message.bytes.size() + (message.terminated ? 1 : 0)));
        whole.insert(whole.end(), message.bytes.begin(), message.bytes.end());
        if (message.terminated)
            whole.push_back(0xF7);
    }
    return Packet::REWRITTEN;
}

// After an all parameters reset, the parts of the channels that play as at
// power-on: programs, pans, levels, master volume, and reverb as the start
// left it.
void GmRenderer::power_on_again(const Moment& after)
{
    const RenderSurvey::Song* song = survey.song(after.track);
    for (std::uint8_t channel = 0; channel < 16 && song; ++channel) {
        // Channels that never sound in this song need nothing restored.
        if (!(*song)[channel].first_note)
            continue;
        State then = state_at(after, channel);
        auto control = static_cast<std::uint8_t>(0xB0 | then.written);
        if (then.melodic) {
            std::uint8_t program = table[power_on_program(then.part)];
            if (program < 0x80) {
                add({static_cast<std::uint8_t>(0xC0 | then.written), program});
                ++programs_mapped_;
            }
            add({control, 10, panpot_value(power_on_panpots[then.part])});
            ++counts_.pans_mirrored;
        }
        // Full volume goes to the rhythm channel as well, though it gets neither program nor pan
        // here.
        if (then.melodic || then.rhythm) {
            add({control, 7, 127});
            ++counts_.volumes;
        }
    }
    auto master = master_volume_message(16383);
    after_.emplace_back(master.begin(), master.end());
    ++counts_.master_volumes;
    // One byte back is the resetting event itself, where the old level still holds. If that equals
    // the level of the start, the reset changes nothing.
    if (reverb_at({after.track, after.tick, after.offset - 1}) == start_reverb)
        return;
    std::uint16_t done = 0;
    for (std::size_t part = 0; part <= rhythm_part; ++part) {
        std::uint8_t channel = part_channel_at(devices.setup, after, part);
        if (channel >= 16)
            continue;
        std::uint8_t written = state_at(after, channel).written;
        // Several parts may share a channel, and one message for it is enough.
        if (done >> written & 1)
            continue;
        done = static_cast<std::uint16_t>(done | 1u << written);
        add({static_cast<std::uint8_t>(0xB0 | written), 91, start_reverb});
        ++counts_.reverbs;
    }
}

// The writes of one MT-32 message that a General MIDI device needs as
// messages of its own.
void GmRenderer::mt32_settings(const DeviceMessage& message, const Moment& after)
{
    // Group and timbre are separate bytes that one message may both write. They are only noted in
    // the loop, so that a single program follows, chosen from the finished set-up.
    std::array<bool, 8> timbre_set{};
    // A part's timbre written whole in the timbre temporary area, by its name.
    std::array<std::array<std::uint8_t, timbre_name_length>, 8> names{};
    // One bit for each character received. The name is used only when all bits are set, since a
    // few changed letters do not tell the whole name.
    std::array<std::uint16_t, 8> name_bytes{};
    for (const Mt32Setting& setting : message.mt32->sets) {
        if (setting.area == Mt32Area::PATCH_TEMP && setting.entry < 8) {
            part_setting(setting, after, timbre_set);
        } else if (setting.area == Mt32Area::SYSTEM) {
            system_setting(setting, after);
        } else if (setting.area == Mt32Area::TIMBRE_TEMP && setting.entry < 8 &&
                   setting.field < timbre_name_length) {
            names[setting.entry][setting.field] = setting.value;
            name_bytes[setting.entry] = static_cast<std::uint16_t>(name_bytes[setting.entry] | 1u << setting.field);
        }
    }
    for (std::uint8_t part = 0; part < 8; ++part) {
        if (timbre_set[part])
            timbre_program(part, after);
        if (name_bytes[part] == (1u << timbre_name_length) - 1)
            temporary_timbre(part, names[part], after);
    }
}

// What the channel of `part` holds just after `after`, when the part plays
// a melodic channel there.
std::optional<GmRenderer::PartState> GmRenderer::melodic_part(std::uint8_t part, const Moment& after) const
{
    std::uint8_t channel = part_channel_at(devices.setup, after, part);
    if (channel >= 16)
        return std::nullopt;
    State then = state_at(after, channel);
    // Where parts share a channel, the state names one of them. The others get nothing, or they
    // would overwrite that part's settings on the same channel.
    if (!then.melodic || then.part != part)
        return std::nullopt;
    return PartState{channel, then};
}

// A part's timbre written in the timbre temporary area plays what its name
// says, as a memory timbre's does, until the part's next program change.
void GmRenderer::temporary_timbre(std::uint8_t part, std::span<const std::uint8_t> name, const Moment& after)
{
    if (!follow_setup)
        return;
    std::optional<PartState> found = melodic_part(part, after);
    if (!found)
        return;
    const auto& [channel, then] = *found;
    TimbreChoice choice = choose_program(trimmed_text(name), devices.setup.timbres.get());
    // With no program for the name, nothing is sent and the channel keeps the one it has.
    if (choice.program) {
        add({static_cast<std::uint8_t>(0xC0 | then.written), *choice.program});
        ++programs_mapped_;
    }
}

// A part's pan or volume as a controller; a timbre given directly is noted.
void GmRenderer::part_setting(const Mt32Setting& setting, const Moment& after, std::array<bool, 8>& timbre_set)
{
    std::uint8_t channel = part_channel_at(devices.setup, after, setting.entry);
    if (channel >= 16)
        return;
    State then = state_at(after, channel);
    // The write may be for a part whose channel another part speaks for, or that receives none;
    // its pan and volume must not reach that channel.
    if (!then.melodic || then.part != setting.entry)
        return;
    auto control = static_cast<std::uint8_t>(0xB0 | then.written);
    // The limit matters to `panpot_value`, which subtracts from 14 without a sign. A panpot of 0
    // becomes 127, fully right.
    if (setting.field == patch_field::pan && setting.value <= 14) {
        add({control, 10, panpot_value(setting.value)});
        ++counts_.pans_mirrored;
    } else if (setting.field == patch_field::output_level && setting.value <= 100) {
        // The output level runs to 100 and the controller to 127, so 50 becomes 64.
        add({control, 7, scaled(setting.value, 100, 127)});
        ++counts_.volumes;
    } else if (setting.field == patch_field::group || setting.field == patch_field::timbre) {
        timbre_set[setting.entry] = true;
    }
}

// Master volume as the universal message; reverb level on every channel a
// part receives.
void GmRenderer::system_setting(const Mt32Setting& setting, const Moment& after)
{
    if (setting.field == system_field::master_volume && setting.value <= 100) {
        // 0 to 100 spread over 14 bits: 50 gives 8191.5, rounded to 8192.
        auto master = master_volume_message(static_cast<unsigned>(std::lround(setting.value * 16383.0 / 100.0)));
        after_.emplace_back(master.begin(), master.end());
        ++counts_.master_volumes;
    } else if (setting.field == system_field::reverb_level && setting.value <= 7) {
        std::uint16_t done = 0;
        for (std::size_t part = 0; part <= rhythm_part; ++part) {
            std::uint8_t channel = part_channel_at(devices.setup, after, part);
            if (channel >= 16)
                continue;
            State then = state_at(after, channel);
            std::uint8_t written = then.written;
            if (done >> written & 1)
                continue;
            done = static_cast<std::uint16_t>(done | 1u << written);
            std::uint8_t level = scaled(setting.value, 7, 127);
            // A part whose patch has reverb switched off stays at 0; the new level would otherwise
            // make it sound wet. `reverb_switch` gives it the level if its switch comes on later.
            bool dry = then.melodic && !then.sound.reverb;
            add({static_cast<std::uint8_t>(0xB0 | written), 91, dry ? std::uint8_t{0} : level});
            ++counts_.reverbs;
        }
    }
}

// A part given a timbre directly plays the line that timbre names.
void GmRenderer::timbre_program(std::uint8_t part, const Moment& after)
{
    // Runs after the whole message has been taken in, so group and timbre are both the final ones.
    std::optional<PartState> found = melodic_part(part, after);
    if (!found)
        return;
    const auto& [channel, then] = *found;
    std::uint8_t line = 0;
    switch (then.sound.group) {
    case TimbreGroup::A: line = then.sound.timbre; break;
    case TimbreGroup::B: line = static_cast<std::uint8_t>(64 + then.sound.timbre); break;
    case TimbreGroup::MEMORY: {
        TimbreChoice choice = memory_timbre_at(devices.setup, after, then.sound.timbre).choice;
        if (follow_setup && choice.program) {
            add({static_cast<std::uint8_t>(0xC0 | then.written), *choice.program});
            ++programs_mapped_;
            return;
        }
        // The program the part last called up keeps its own line.
        PartSound was = part_at(devices.setup, {after.track, after.tick, after.offset - 1}, channel);
        line = was.state.program.value_or(power_on_program(part));
        break;
    }
    case TimbreGroup::RHYTHM: return;
    }
    if (table[line] < 0x80) {
        add({static_cast<std::uint8_t>(0xC0 | then.written), table[line]});
        ++programs_mapped_;
    }
}

// A set-up file's writes reach the device before the song: what of them a
// General MIDI device needs is written at its start.
void GmRenderer::setup_file_settings()
{
    if (!devices.sounds.setup)
        return;
    // Tick -1 puts these writes before everything in the song, and the offset keeps them in order
    // among themselves, each seen from just after its message.
    for (const DeviceMessage& message : *devices.sounds.setup)
        if (changes_mt32(message))
            mt32_settings(message, {track, -1, message.last.offset + 1});
    Moment start{track, 0, 0};
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        // Fine tune and reverb switch are taken once from the finished set-up rather than after
        // each message. Bend ranges are left to `opening`, which sends them next.
        State then = state_at(start, channel);
        if (then.melodic && then.sound.fine_tune != 50)
            add_fine_tune(then.written, then.sound.fine_tune);
        if (then.melodic)
            reverb_switch(State{}, then, start);
    }
}

// True when the part at that moment plays a timbre set directly, with no program change behind it,
// by a message of the set-up file. `opening` then omits the power-on program, which would replace
// the one already queued for that timbre.
bool GmRenderer::given_by_setup_file(const Moment& at, std::uint8_t channel) const
{
    PartSound part = part_at(devices.setup, at, channel);
    return part.received && !part.state.program && part.state.set_up_by && in_setup_file(*part.state.set_up_by);
}
