#include "device_report.hpp"
#include "structure_parse.hpp"

#include <algorithm>
#include <utility>

void DeviceMessageCollector::span(const Span& span)
{
    if (std::exchange(packet_cut, false) && pending && span.role == Role::UNPARSED)
        end_pending(Unclosed::PAST_CHUNK);
    // A message in progress ends with its track: at the next chunk, at
    // bytes that cannot be read, or past the track.
    if (pending && (span.track != pending->at.track || span.role == Role::CHUNK_TAG || span.role == Role::UNPARSED))
        end_pending(Unclosed::TRACK_ENDS);
}

void DeviceMessageCollector::other_event(TrackEvent event)
{
    packet_cut = false;
    switch (event.kind) {
    case EventKind::SYSEX:
    case EventKind::ESCAPE: packet(event); return;
    case EventKind::META:
        if (pending && event.meta_type == 0x2F)
            end_pending(Unclosed::TRACK_ENDS);
        return;
    case EventKind::CHANNEL: break;
    }
    // On the wire a channel message ends a system-exclusive one.
    if (pending)
        end_pending(Unclosed::CHANNEL_MESSAGE);
    if (event.is_program_change())
        programs.push_back(program_event(event));
    count_note(event);
}

void DeviceMessageCollector::packet(const TrackEvent& event)
{
    Moment here{event.track, event.tick, event.offset};
    auto begin = [&] { pending = Pending{here, here, {}}; };
    if (event.kind == EventKind::SYSEX) {
        if (pending)
            end_pending(Unclosed::ANOTHER_MESSAGE);
        begin();
    } else if (pending) {
        pending->last = {pending->at.track, event.tick, event.offset};
    }
    // The bytes reach the device as they stand, in an F0 packet or an
    // escape: an F7 ends a message and an F0 after it begins the next.
    for (std::uint8_t byte : event.body) {
        if (!pending) {
            if (byte == 0xF0)
                begin();
        } else if (byte == 0xF7) {
            add_message(*pending, true, Unclosed::UNSAID);
            pending.reset();
        } else {
            pending->bytes.push_back(byte);
        }
    }
    // The rest of a packet cut short is marked unparsed next, unless
    // nothing is left of its chunk.
    packet_cut = !event.complete;
}

void DeviceMessageCollector::end_pending(Unclosed why)
{
    add_message(*pending, false, why);
    pending.reset();
}

void DeviceMessageCollector::add_message(const Pending& pending, bool terminated, Unclosed why)
{
    DeviceMessage message = read_message(pending.bytes, terminated);
    message.unclosed = why;
    message.at = pending.at;
    message.last = pending.last;
    messages.push_back(std::move(message));
}

namespace {

// The messages in the order of the music. They are sorted by their places
// alone and then moved into that order, so that a file of many messages
// needs no second room for them.
std::vector<DeviceMessage> in_music_order(std::vector<DeviceMessage> messages, MusicFormat format)
{
    std::vector<std::uint32_t> order(messages.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return earlier(messages[a].at, messages[b].at, format);
    });
    // Each cycle of the order is followed once, the message that belongs
    // at its start carried along it.
    for (std::size_t start = 0; start < order.size(); ++start) {
        std::size_t at = start;
        while (order[at] != start) {
            std::size_t from = order[at];
            std::swap(messages[at], messages[from]);
            order[at] = static_cast<std::uint32_t>(at);
            at = from;
        }
        order[at] = static_cast<std::uint32_t>(at);
    }
    return messages;
}

} // namespace

DeviceReport DeviceMessageCollector::finish(const Structure& structure)
{
    if (pending)
        end_pending(Unclosed::FILE_ENDS);
    DeviceReport report;
    report.format = structure.format;
    report.messages = in_music_order(std::move(messages), structure.format);
    report.programs = std::move(programs);
    report.note_ons = note_ons;
    for (const Moment& note : first_notes)
        if (!report.first_note || earlier(note, *report.first_note, structure.format))
            report.first_note = note;
    std::size_t songs = structure.format == MusicFormat::XMI ? structure.tracks.size() : 1;
    report.setup =
        follow_patch_setup(report.messages, report.programs, structure.format, songs, &report.patch_setup);
    report.written_for = judge_written_for(report.messages, report.note_ons, report.first_note, structure.format);
    return report;
}

bool not_for_mt32(const DeviceReport& devices)
{
    Device device = devices.written_for.device;
    return device == Device::GM || device == Device::GS || device == Device::XG;
}

DeviceReport read_device_messages(std::span<const std::uint8_t> file)
{
    DeviceMessageCollector collector(file);
    Structure structure = parse_events(file, collector);
    return collector.finish(structure);
}
