// SPDX-License-Identifier: GPL-2.0-or-later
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

DeviceReport DeviceMessageCollector::finish(const Structure& structure, const SoundOptions& sounds)
{
    if (pending)
        end_pending(Unclosed::FILE_ENDS);
    DeviceReport report;
    report.format = structure.format;
    report.messages = in_music_order(std::move(messages), structure.format);
    for (DeviceMessage& message : report.messages)
        keep_to_unit(message, sounds.device_id);
    report.programs = std::move(programs);
    report.note_ons = note_ons;
    for (const Moment& note : first_notes)
        if (!report.first_note || earlier(note, *report.first_note, structure.format))
            report.first_note = note;
    std::size_t songs = structure.format == MusicFormat::XMI ? structure.tracks.size() : 1;
    report.setup =
        follow_patch_setup(report.messages, report.programs, structure.format, songs, &report.patch_setup, sounds);
    report.sounds = sounds;
    report.written_for = judge_written_for(report.messages, report.note_ons, report.first_note, structure.format,
                                           sounds.setup != nullptr);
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

SetupFileRead read_setup_file(std::span<const std::uint8_t> bytes, std::size_t song)
{
    SetupFileRead read;
    auto place = [](DeviceMessage& message, std::uint64_t start, std::uint64_t last) {
        message.at = {-1, -1, start | setup_place};
        message.last = {-1, -1, last | setup_place};
    };
    if (MusicFormat format = music_format_of(bytes); format != MusicFormat::NONE) {
        if (song != 0 && format != MusicFormat::XMI) {
            read.bad_byte = 0;
            read.problem = SetupProblem::SONG_OF_SMF;
            return read;
        }
        DeviceMessageCollector collector(bytes);
        Structure structure = parse_events(bytes, collector);
        // A MIDI file read only in part would set up only a part of what it
        // holds, and not say so.
        if (!structure.complete()) {
            read.bad_byte = structure.irregularities.empty() ? 0 : structure.irregularities.front().offset;
            read.problem = SetupProblem::UNREADABLE;
            read.structure = structure.irregularities.empty() ? MidiProblem::NONE : structure.irregularities.front().what;
            return read;
        }
        for (DeviceMessage& message : collector.finish(structure).messages) {
            if (song != 0 && message.at.track != static_cast<std::int32_t>(song - 1))
                continue;
            place(message, message.at.offset, message.last.offset);
            read.messages.push_back(std::move(message));
        }
        if (read.messages.empty()) {
            read.bad_byte = 0;
            read.problem = song != 0 ? SetupProblem::SONG_WITHOUT_SYSEX : SetupProblem::MIDI_WITHOUT_SYSEX;
            read.song = song;
        }
        return read;
    }
    if (song != 0) {
        read.bad_byte = 0;
        read.problem = SetupProblem::SONG_OF_MESSAGES;
        return read;
    }
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes[at] != 0xF0) {
            read.bad_byte = at;
            read.problem = at == 0 ? SetupProblem::NEITHER : SetupProblem::NOT_A_MESSAGE;
            return read;
        }
        std::size_t end = at + 1;
        while (end < bytes.size() && bytes[end] != 0xF7 && bytes[end] != 0xF0)
            ++end;
        bool terminated = end < bytes.size() && bytes[end] == 0xF7;
        DeviceMessage message = read_message(bytes.subspan(at + 1, end - at - 1), terminated);
        message.unclosed = terminated ? Unclosed::UNSAID : end < bytes.size() ? Unclosed::ANOTHER_MESSAGE
                                                                               : Unclosed::FILE_ENDS;
        place(message, at, at);
        read.messages.push_back(std::move(message));
        at = terminated ? end + 1 : end;
    }
    if (read.messages.empty()) {
        read.bad_byte = 0;
        read.problem = SetupProblem::EMPTY;
    }
    return read;
}

namespace {

// The upload of memory timbre `timbre` that plays at `at`, in its song: the
// last one before it; with `or_later`, else the first after it (a rhythm
// key is often given a timbre before its upload, and plays it after).
TimbreUpload* upload_at(std::vector<TimbreUpload>& uploads, const DeviceReport& devices, const Moment& at,
                        std::uint8_t timbre, bool or_later = false)
{
    MusicFormat format = devices.format;
    auto same_song = [&](const TimbreUpload& upload) {
        return format != MusicFormat::XMI || upload.at.track == at.track;
    };
    TimbreUpload* before = nullptr;
    TimbreUpload* after = nullptr;
    for (TimbreUpload& upload : uploads) {
        if (upload.timbre != timbre || !same_song(upload))
            continue;
        if (!earlier(at, upload.at, format))
            before = &upload;
        else if (!after)
            after = &upload;
    }
    return before ? before : or_later ? after : nullptr;
}

void add_once(std::vector<std::uint8_t>& list, std::uint8_t value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// Every upload of a memory timbre, in the order the music sends them.
std::vector<TimbreUpload> uploads_of(const DeviceReport& devices)
{
    const PatchSetup& setup = devices.setup;
    std::vector<TimbreUpload> uploads;
    for (std::size_t song = 0; song < setup.songs.size(); ++song) {
        if (!setup.songs[song])
            continue;
        for (std::uint8_t t = 0; t < 64; ++t)
            for (const Change<TimbreName>& change : setup.songs[song]->timbres[t]) {
                if (!change.value.uploaded || !change.value.set_up_by)
                    continue;
                TimbreUpload upload;
                upload.timbre = t;
                upload.name = change.value.name;
                upload.set_up_by = *change.value.set_up_by;
                upload.at = change.at;
                if (devices.format == MusicFormat::XMI)
                    upload.at.track = static_cast<std::int32_t>(song);
                upload.choice = change.value.choice;
                upload.drum_key = change.value.drum_key;
                uploads.push_back(std::move(upload));
            }
    }
    std::stable_sort(uploads.begin(), uploads.end(), [&](const TimbreUpload& a, const TimbreUpload& b) {
        return earlier(a.at, b.at, devices.format);
    });
    return uploads;
}

// Each program change that calls up a memory timbre, on the upload in force.
void tie_programs(std::vector<TimbreUpload>& uploads, const DeviceReport& devices)
{
    for (const ProgramEvent& event : devices.programs) {
        ProgramDecision decision = decide(devices.setup, event);
        if (decision.decided != Decided::NO_FACTORY_LINE || decision.sound.group != TimbreGroup::MEMORY)
            continue;
        if (TimbreUpload* upload = upload_at(uploads, devices, {event.track, event.tick, event.offset},
                                             decision.sound.timbre))
            add_once(upload->programs, event.program & 0x7F);
    }
}

// The parts and rhythm keys one message gives a memory timbre, on its upload.
void tie_writes(std::vector<TimbreUpload>& uploads, const DeviceReport& devices, const DeviceMessage& message,
                std::int32_t song)
{
    if (!changes_mt32(message))
        return;
    const PatchSetup& setup = devices.setup;
    Moment after{song, message.last.tick, message.last.offset + 1};
    for (const Mt32Setting& setting : message.mt32->sets) {
        if (setting.area == Mt32Area::PATCH_TEMP && setting.entry < 8 &&
            (setting.field == patch_field::group || setting.field == patch_field::timbre)) {
            PartSound part = part_at(setup, after, part_channel_at(setup, after, setting.entry));
            if (part.received && part.part == setting.entry + 1 && part.state.sound.group == TimbreGroup::MEMORY)
                if (TimbreUpload* upload = upload_at(uploads, devices, after, part.state.sound.timbre))
                    add_once(upload->parts, setting.entry);
        } else if (setting.area == Mt32Area::RHYTHM_TEMP && setting.field == 0 && setting.value < 64 &&
                   setting.entry < rhythm_keys) {
            if (TimbreUpload* upload = upload_at(uploads, devices, after, setting.value, true))
                add_once(upload->rhythm_keys, static_cast<std::uint8_t>(setting.entry + first_rhythm_key));
        }
    }
}

// The set-up file's uploads are one each, whatever song they reach; the
// lists of what calls each up, sorted.
std::vector<TimbreUpload> merged(std::vector<TimbreUpload> uploads)
{
    std::vector<TimbreUpload> told;
    for (TimbreUpload& upload : uploads) {
        auto same = std::find_if(told.begin(), told.end(), [&](const TimbreUpload& t) {
            return in_setup_file(upload.set_up_by) && t.set_up_by == upload.set_up_by && t.timbre == upload.timbre;
        });
        if (same == told.end()) {
            told.push_back(std::move(upload));
            continue;
        }
        for (std::uint8_t program : upload.programs)
            add_once(same->programs, program);
        for (std::uint8_t part : upload.parts)
            add_once(same->parts, part);
        for (std::uint8_t key : upload.rhythm_keys)
            add_once(same->rhythm_keys, key);
    }
    for (TimbreUpload& upload : told) {
        std::sort(upload.programs.begin(), upload.programs.end());
        std::sort(upload.parts.begin(), upload.parts.end());
        std::sort(upload.rhythm_keys.begin(), upload.rhythm_keys.end());
    }
    return told;
}

} // namespace

std::vector<TimbreUpload> timbre_uploads(const DeviceReport& devices)
{
    std::vector<TimbreUpload> uploads = uploads_of(devices);
    // Most music uploads nothing, and its program changes need no second look.
    if (uploads.empty())
        return uploads;
    tie_programs(uploads, devices);
    for (const DeviceMessage& message : devices.messages)
        if (message.at.track >= 0)
            tie_writes(uploads, devices, message, message.last.track);
    if (devices.sounds.setup) {
        std::size_t songs = devices.format == MusicFormat::XMI ? devices.setup.songs.size() : 1;
        for (std::size_t song = 0; song < songs; ++song)
            for (const DeviceMessage& message : *devices.sounds.setup) {
                DeviceMessage placed = message;
                placed.last = {static_cast<std::int32_t>(song), -1, message.last.offset};
                tie_writes(uploads, devices, placed, static_cast<std::int32_t>(song));
            }
    }
    return merged(std::move(uploads));
}
