// SPDX-License-Identifier: GPL-2.0-or-later
#include "written_for.hpp"

#include <algorithm>
#include <bit>

namespace {

using Messages = std::span<const DeviceMessage>;

// One bit per device, so that a set of addressed devices fits one word. A device's value must stay
// below 32, and judge_written_for turns a lone bit back into its device with countr_zero.
std::uint32_t bit(Device device) { return std::uint32_t{1} << static_cast<unsigned>(device); }

// True when a write puts 0, which stands for channel 1, in one of the nine consecutive fields from
// first_channel on. One such setting is enough, whichever part it belongs to.
bool moves_part_to_channel_1(const DeviceMessage& message)
{
    // Comes first because the settings are read through message.mt32 below.
    if (!changes_mt32(message))
        return false;
    return std::any_of(message.mt32->sets.begin(), message.mt32->sets.end(), [](const Mt32Setting& setting) {
        return setting.area == Mt32Area::SYSTEM && setting.field >= system_field::first_channel &&
               setting.field < system_field::first_channel + 9 && setting.value == 0;
    });
}

// Messages of one device besides its system-on messages.
void count_messages(Messages messages, Device device, std::vector<Evidence>& evidence)
{
    std::size_t first = 0;
    std::size_t count = 0;
    // The count goes up only for a message that passes both tests before it, so `first` is set
    // once, at the first match, and keeps its place.
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].device == device && !messages[i].system_on && count++ == 0)
            first = i;
    if (count > 0)
        evidence.push_back({.clue = Clue::MESSAGES, .device = device, .count = count, .message = first});
}

// What the messages say whatever the answer: system-on messages, and how
// many messages each device gets.
void message_evidence(Messages messages, std::vector<Evidence>& evidence)
{
    std::size_t wrong = 0;
    std::size_t broken = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const DeviceMessage& message = messages[i];
        if (message.system_on)
            evidence.push_back({.clue = Clue::SYSTEM_ON, .device = message.device, .message = i});
        if (message.device == Device::MT32) {
            // A message is counted as broken or as having a wrong checksum, not as both: the test
            // of the problem stands before the reads through mt32, which are made only for a
            // message without one.
            broken += message.problem != MessageProblem::NONE;
            wrong += message.problem == MessageProblem::NONE && message.mt32->writes && !message.mt32->checksum_right;
        }
    }
    count_messages(messages, Device::MT32, evidence);
    if (wrong > 0)
        evidence.push_back({.clue = Clue::WRONG_CHECKSUMS, .device = Device::MT32, .count = wrong});
    if (broken > 0)
        evidence.push_back({.clue = Clue::BROKEN, .device = Device::MT32, .count = broken});
    count_messages(messages, Device::GS, evidence);
    count_messages(messages, Device::XG, evidence);
}

// No message addresses a device: notes on a channel no factory part
// receives are a guess at General MIDI.
void judge_by_channels(const std::array<std::uint32_t, 16>& note_ons, WrittenFor& answer)
{
    // Bit 0 is channel 1. Notes on channels 1, 2 and 10 give 0x0203, which leaves 0x0001 of the
    // unreceived channels and so a guess at General MIDI; notes on 2 and 10 alone give 0x0202,
    // which leaves nothing.
    std::uint16_t played = 0;
    for (std::size_t channel = 0; channel < 16; ++channel)
        if (note_ons[channel] > 0)
            played = static_cast<std::uint16_t>(played | 1u << channel);
    std::uint16_t unreceived = played & unreceived_channels;
    if (unreceived == 0) {
        // The device stays UNKNOWN here: channels the MT-32 receives by default tell nothing
        // either way.
        answer.evidence.push_back({.clue = Clue::NO_DEVICE_NOR_UNRECEIVED_CHANNELS});
        return;
    }
    answer.device = Device::GM;
    answer.likely = true;
    answer.evidence.push_back({.clue = Clue::NO_DEVICE});
    answer.evidence.push_back({.clue = Clue::UNRECEIVED_CHANNELS, .channels = unreceived});
}

bool general_midi_reset(const DeviceMessage& message) { return message.device == Device::GM && message.system_on; }

// A write that sets up the MT-32's parts, timbres or patches; not its
// display alone, which music for other devices greets it with.
bool sets_up_mt32(const DeviceMessage& message)
{
    if (!changes_mt32(message))
        return false;
    return std::any_of(message.mt32->sets.begin(), message.mt32->sets.end(), [](const Mt32Setting& setting) {
        switch (setting.area) {
        case Mt32Area::PATCH_TEMP:
        case Mt32Area::RHYTHM_TEMP:
        case Mt32Area::TIMBRE_TEMP:
        case Mt32Area::PATCH:
        case Mt32Area::TIMBRE: return true;
        case Mt32Area::SYSTEM:
            // The range ends before master_volume, so a message that sets only the volume is no
            // set-up.
            return setting.field >= system_field::partial_reserve && setting.field < system_field::master_volume;
        default: return false;
        }
    });
}

// A GM System On at tick 0 that only clears the way for an MT-32 set-up:
// music that sets the MT-32 up after it is the MT-32's.
bool judge_set_up_after_gm_on(Messages messages, WrittenFor& answer)
{
    // False leaves `answer` as it was, and the caller then goes on to judge_by_order.
    auto on = std::find_if(messages.begin(), messages.end(),
                           [](const DeviceMessage& m) { return general_midi_reset(m) && m.at.tick == 0; });
    if (on == messages.end())
        return false;
    // The search begins at the reset, so a set-up sent before it does not count. The place
    // reported is still counted from the start of the messages.
    auto set_up = std::find_if(on, messages.end(), sets_up_mt32);
    if (set_up == messages.end())
        return false;
    answer.device = Device::MT32;
    answer.evidence.push_back({.clue = Clue::MT32_SET_UP_AFTER_GM_ON,
                               .device = Device::MT32,
                               .message = static_cast<std::size_t>(set_up - messages.begin())});
    return true;
}

// Messages to several devices: the last system-on message before the first
// notes decides, else messages to the MT-32, else the first message.
void judge_by_order(Messages messages, const std::optional<Moment>& first_note, MusicFormat format,
                    bool to_mt32, WrittenFor& answer)
{
    std::optional<std::size_t> last_on;
    std::optional<std::size_t> first_on;
    std::optional<std::size_t> first_device;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const DeviceMessage& message = messages[i];
        if (message.device != Device::OTHER && !first_device)
            first_device = i;
        if (!message.system_on)
            continue;
        // Keeps the earliest system-on message, while last_on below is overwritten by each later
        // one that qualifies. With GM at message 0 and GS at 3 before the first note, and XG at 5
        // after it, first_on is 0 and last_on is 3, so the answer is GS.
        first_on = first_on ? first_on : i;
        // Without any note every system-on message qualifies, and the last in the music decides.
        if (!first_note || earlier(message.last, *first_note, format))
            last_on = i;
    }
    if (last_on) {
        answer.device = messages[*last_on].device;
        if (first_note)
            answer.evidence.push_back(
                {.clue = Clue::NOTES_AFTER_SYSTEM_ON, .device = answer.device, .message = *last_on, .at = *first_note});
        else
            answer.evidence.push_back({.clue = Clue::NO_NOTES, .device = answer.device, .message = *last_on});
    } else if (to_mt32) {
        answer.device = Device::MT32;
        answer.evidence.push_back({.clue = Clue::MT32_WITHOUT_SYSTEM_ON, .device = Device::MT32});
    } else if (first_on) {
        // Reached only when every system-on message failed to come before the first note and
        // nothing was sent to the MT-32.
        answer.device = messages[*first_on].device;
        answer.evidence.push_back({.clue = Clue::SYSTEM_ON_AFTER_NOTES, .device = answer.device, .message = *first_on});
    } else {
        // first_device holds a value here, since the caller comes only when at least two devices
        // besides OTHER are addressed.
        answer.device = messages[*first_device].device;
        answer.evidence.push_back({.clue = Clue::FIRST_TO_A_DEVICE, .device = answer.device, .message = *first_device});
    }
}

} // namespace

WrittenFor judge_written_for(Messages messages, const std::array<std::uint32_t, 16>& note_ons,
                             const std::optional<Moment>& first_note, MusicFormat format, bool setup_file)
{
    WrittenFor answer;
    // Gathered before any judgment, so these clues stand ahead of the deciding one in the list,
    // whichever way the function returns.
    message_evidence(messages, answer.evidence);
    std::uint32_t addressed = 0;
    std::size_t resets = 0;
    // Stays true when there are no messages, or only ones for OTHER, so a set-up file decides then
    // too, with a count of 0.
    bool only_resets = true;
    for (const DeviceMessage& message : messages) {
        addressed |= bit(message.device);
        if (message.device != Device::OTHER) {
            resets += general_midi_reset(message);
            only_resets = only_resets && general_midi_reset(message);
        }
    }
    // Messages for OTHER name no device to choose; music with nothing else is judged by its
    // channels.
    addressed &= ~bit(Device::OTHER);
    // A set-up file is sent the MT-32: music that says nothing else is its.
    if (setup_file && only_resets) {
        answer.device = Device::MT32;
        answer.by_setup_file = true;
        answer.evidence.push_back({.clue = Clue::SETUP_FILE, .device = Device::MT32, .count = resets});
        return answer;
    }
    if (addressed == 0) {
        judge_by_channels(note_ons, answer);
        return answer;
    }
    // A single device needs no weighing. The set-up rule is tried only for exactly GM and MT-32;
    // with a third device, or when that rule finds nothing, the order of the messages decides.
    if (std::has_single_bit(addressed))
        answer.device = static_cast<Device>(std::countr_zero(addressed));
    else if (addressed != (bit(Device::GM) | bit(Device::MT32)) || !judge_set_up_after_gm_on(messages, answer))
        judge_by_order(messages, first_note, format, (addressed & bit(Device::MT32)) != 0, answer);
    // Applies however the MT-32 was chosen above, except through the set-up file, which has
    // returned already. A move anywhere in the music, even after the notes, keeps this clue out.
    if (answer.device == Device::MT32 && note_ons[0] > 0 &&
        std::none_of(messages.begin(), messages.end(), moves_part_to_channel_1))
        answer.evidence.push_back({.clue = Clue::CHANNEL_1_UNMOVED, .device = Device::MT32});
    return answer;
}
