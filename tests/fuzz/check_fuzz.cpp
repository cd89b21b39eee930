// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds the structure parse and the check arbitrary bytes with an arbitrary
// map and holds them to what a user relies on:
//   - the parse labels every byte exactly once, in order, and reports each
//     program number it labels as a program change;
//   - the predicted copy is the one KALVEN's scan writes, byte for byte, and
//     verifying that copy agrees with the prediction;
//   - the exact copy changes program numbers only, through the map, and
//     checks out as exact;
//   - both reports can be made of any result;
//   - every song of an XMI file that is written comes out a regular
//     Standard MIDI file of one track, sounding the song's notes;
//   - the rendering for a General MIDI device of a file that reads to the
//     end comes out a regular Standard MIDI file (a Standard MIDI source's
//     format, division and tracks kept), sounding the source's notes but
//     those it says it left out; music written as it is keeps its bytes.
//
// Input: a first byte m; when m is odd the next 128 bytes are the map,
// otherwise entry p is p + m. The rest is the file.
#include "check.hpp"
#include "copies.hpp"
#include "check_report.hpp"
#include "device_report.hpp"
#include "device_words.hpp"
#include "fuzz/fuzz_input.hpp"
#include "scan_harness.hpp"
#include "smf_writer.hpp"
#include "structure.hpp"
#include "structure_parse.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void hold(bool property, const char* what)
{
    if (!property)
        fail(what);
}

struct Labels final : StructureVisitor {
    std::vector<Span> spans;
    std::vector<ProgramEvent> programs;
    std::vector<TrackEvent> events;
    void span(const Span& span) override { spans.push_back(span); }
    void program_change(const ProgramEvent& event) override { programs.push_back(event); }
    void event(const TrackEvent& event) override { events.push_back(event); }
};

struct Unlabelled final : StructureVisitor {
    void span(const Span&) override {}
};

// Bytes after a track's end of track, or after the last chunk.
struct PastTheEnd final : StructureVisitor {
    bool found = false;
    void span(const Span& span) override
    {
        found = found || span.role == Role::CHUNK_DATA || span.role == Role::TRAILING;
    }
};

void check_labels(std::span<const std::uint8_t> file)
{
    Labels labels;
    Structure structure = parse_structure(file, labels);
    std::uint64_t next = 0;
    std::size_t program_bytes = 0;
    for (const Span& span : labels.spans) {
        hold(span.offset == next, "a byte labelled twice or not at all");
        hold(span.length > 0, "an empty span");
        next += span.length;
        if (span.role == Role::PROGRAM)
            program_bytes += span.length;
    }
    hold(next == file.size(), "the labels do not end with the file");
    hold(program_bytes == labels.programs.size(), "program spans and program changes disagree");
    std::size_t s = 0;
    for (const ProgramEvent& event : labels.programs) {
        while (s < labels.spans.size() && labels.spans[s].offset + labels.spans[s].length <= event.offset)
            ++s;
        hold(s < labels.spans.size() && labels.spans[s].role == Role::PROGRAM,
             "a program change whose number is not labelled a program");
        hold(event.program == file[event.offset], "a program change with another number than its byte");
        hold(event.channel < 16, "a channel past 15");
    }
    if (structure.format == MusicFormat::NONE)
        hold(labels.spans.size() <= 1, "a file of no format with structure in it");

    // Events come in the order of the file, each within it and after the
    // last, its status where it says; only the last of a track is cut short.
    std::uint64_t event_end = 0;
    for (std::size_t i = 0; i < labels.events.size(); ++i) {
        const TrackEvent& event = labels.events[i];
        hold(event.offset >= event_end && event.end > event.offset && event.end <= file.size(),
             "an event outside the file or out of order");
        event_end = event.end;
        hold(event.status_offset <= event.offset && file[event.status_offset] == event.status,
             "an event whose status byte is not where it says");
        hold(event.body.empty() || (event.body.data() >= file.data() + event.offset &&
                                    event.body.data() + event.body.size() <= file.data() + event.end),
             "an event whose body lies outside its bytes");
        bool last_of_track = i + 1 == labels.events.size() || labels.events[i + 1].track != event.track;
        hold(event.complete || last_of_track, "an event cut short before the end of its track");
    }
}

void check_prediction(std::span<const std::uint8_t> file, const PatchTable& table)
{
    CheckResult result = check_conversion(file, table);
    ScanRun kalven = run_scan(file, table);
    hold(result.kalven_refuses == (kalven.result.status == ExitStatus::BAD_FORMAT),
         "the prediction of a refusal is wrong");
    hold(result.kalven_length == kalven.output.size(), "the predicted copy has another length");
    Bytes predicted(file.begin(), file.end());
    for (const ByteChange& change : result.changes) {
        hold(change.offset < file.size() && file[change.offset] == change.from && change.from != change.to,
             "a change that is none");
        predicted[change.offset] = change.to;
    }
    predicted.resize(result.kalven_length);
    hold(predicted == kalven.output, "the predicted copy is not KALVEN's");

    CheckResult verified = check_conversion(file, table, std::span<const std::uint8_t>(kalven.output));
    hold(verified.same_as_kalven, "KALVEN's own copy is not taken for KALVEN's");
    if (!result.kalven_refuses)
        hold(verified.verdict == result.verdict, "verifying KALVEN's copy gives another verdict");

    ReportNames names{"x.mid", "", "patchcnv.txt"};
    hold(!text_report(result, names, false).empty(), "an empty text report");
    hold(!json_report(result, names).empty(), "an empty JSON report");
    names.copy = "y.mid";
    hold(!text_report(verified, names, true).empty(), "an empty verify report");
}

// Both ways of mapping: by the file's own MT-32 set-up, and by the
// program's own line alone.
void check_exact_copy(std::span<const std::uint8_t> file, const PatchTable& table)
{
    for (bool follow : {true, false}) {
        CheckOptions options{follow};
        ExactPlan plan = plan_exact_copy(file, options);
        if (!plan.structure.complete())
            return;
        hold(plan.lines.size() == plan.programs.size(), "a program without its map line");
        MemorySink sink;
        hold(write_exact_copy(file, plan, table, sink), "the exact copy could not be written to memory");
        hold(sink.bytes.size() == file.size(), "the exact copy has another length");
        std::size_t p = 0;
        for (std::size_t i = 0; i < file.size(); ++i) {
            bool program = p < plan.programs.size() && plan.programs[p] == i;
            if (program) {
                hold(follow || plan.lines[p] == file[i], "--factory-patches mapped by another line");
                hold(plan.lines[p] < 128, "a map line past 128");
                ++p;
            }
            hold(sink.bytes[i] == (program ? plan.named[p - 1].value_or(table[plan.lines[p - 1]]) : file[i]),
                 "the exact copy changed a byte it should not");
        }
        hold(p == plan.programs.size(), "program offsets out of order or past the end");
        CheckResult exact = check_conversion(file, table, std::span<const std::uint8_t>(sink.bytes), options);
        hold(exact.verdict == Verdict::EXACT, "the exact copy does not check out as exact");
    }
}

// Every message the file holds, decoded again on its own: the decoder never
// reads past what it is given, and what it says of a message holds.
void check_device_messages(std::span<const std::uint8_t> file)
{
    DeviceReport report = read_device_messages(file);
    for (const DeviceMessage& message : report.messages) {
        hold(message.at.offset < file.size() && (file[message.at.offset] == 0xF0 || file[message.at.offset] == 0xF7),
             "a message that does not begin at a system-exclusive status");
        DeviceMessage again = read_message(message.bytes, message.terminated);
        keep_to_unit(again, SoundOptions{}.device_id);
        hold(again.device == message.device && message_what(again) == message_what(message),
             "a message decoded two ways");
        if (again.mt32) {
            hold(again.mt32->values.size() <= message.bytes.size(), "MT-32 values longer than the message");
            hold(!changes_mt32(again) || again.mt32->checksum_right, "a wrong checksum that changes the MT-32");
        }
    }
    for (const PatchPointing& pointing : report.patch_setup)
        hold(pointing.program >= 1 && pointing.program <= 128 && pointing.timbre >= 1 && pointing.timbre <= 64,
             "a patch pointed outside 1 to 128 or at a timbre outside 1 to 64");
    for (const ProgramEvent& event : report.programs)
        hold(decide(report.setup, event).line < 128, "a map line past 128");
}

void check_smf_writing(std::span<const std::uint8_t> file, const PatchTable& table)
{
    SmfConversion conversion = xmi_as_it_is(file, table);
    Unlabelled none;
    Structure xmi = parse_structure(file, none);
    hold((conversion.status == SmfStatus::NOT_XMI) == (xmi.format != MusicFormat::XMI),
         "the writer and the parse disagree on what is XMI");
    if (xmi.format != MusicFormat::XMI)
        return;
    hold(conversion.status != SmfStatus::DONE || xmi.complete(), "an irregular XMI written");
    // An interval adds at most 0x7F a byte, so a pause longer than a delta
    // time needs a file of megabytes.
    hold(conversion.status == SmfStatus::DONE || !xmi.complete() || file.size() > 0x0FFFFFFF / 0x7F,
         "a regular XMI refused");
    if (conversion.status != SmfStatus::DONE)
        return;
    hold(conversion.songs.size() == xmi.tracks.size(), "a song written twice or not at all");
    for (std::size_t i = 0; i < conversion.songs.size(); ++i) {
        const SmfSong& song = conversion.songs[i];
        hold(song.song == static_cast<std::int32_t>(i), "songs out of order");
        PastTheEnd past;
        Structure smf = parse_structure(song.bytes, past);
        hold(smf.complete() && smf.format == MusicFormat::SMF && smf.tracks.size() == 1,
             "a song written as no regular Standard MIDI file of one track");
        hold(!past.found && smf.tracks[0].end_tick == song.end_tick, "a written song does not end at its end of track");
        hold(smf.tracks[0].notes == xmi.tracks[i].notes, "a written song sounds another number of notes");
        hold(song.notes == xmi.tracks[i].notes, "a song's count of notes is not what it sounds");
    }
}

// What a rendering of MT-32 music may send a General MIDI device: nothing
// the MT-32 ignores, and no reset but GM System On at the start.
class IgnoredWritten {
public:
    static constexpr RoleSet roles = 0;
    bool found = false;
    void span(const Span&) {}
    void event(const TrackEvent& event)
    {
        if (event.kind != EventKind::CHANNEL || !event.complete)
            return;
        std::uint8_t command = event.command();
        if (command == 0xA0 || command == 0xD0)
            found = true;
        if (command == 0xB0) {
            static constexpr std::uint8_t written[] = {1, 6, 7, 10, 11, 38, 64, 91, 100, 101, 111, 116, 117, 121, 123};
            found = found || std::find(std::begin(written), std::end(written), event.data[0]) == std::end(written);
        }
    }
};

void check_nothing_ignored(std::span<const std::uint8_t> song)
{
    IgnoredWritten ignored;
    parse_events(song, ignored);
    hold(!ignored.found, "a rendering sends what the MT-32 does not receive");
    for (const DeviceMessage& message : read_device_messages(song).messages)
        hold(!message.system_on ||
                 (message.kind == MessageKind::GM_ON && message.at.track == 0 && message.at.tick == 0),
             "a rendering sends a reset inside MT-32 music");
}

void check_rendering(std::span<const std::uint8_t> file, const PatchTable& table)
{
    Unlabelled none;
    Structure source = parse_structure(file, none);
    if (source.format == MusicFormat::NONE || !source.complete())
        return;
    for (bool follow : {true, false}) {
        for (bool any_device : {true, false}) {
            GmRendering rendering = render_for_gm(file, table, CheckOptions{follow}, any_device);
            if (rendering.as_it_is && source.format == MusicFormat::SMF) {
                hold(rendering.conversion.songs.size() == 1 &&
                         std::equal(file.begin(), file.end(), rendering.conversion.songs[0].bytes.begin(),
                                    rendering.conversion.songs[0].bytes.end()),
                     "music written as it is changed");
                continue;
            }
            if (rendering.conversion.status != SmfStatus::DONE) {
                hold(source.format == MusicFormat::XMI && file.size() > 0x0FFFFFFF / 0x7F,
                     "a regular file not rendered");
                continue;
            }
            std::size_t count = source.format == MusicFormat::XMI ? source.tracks.size() : 1;
            hold(rendering.conversion.songs.size() == count, "a song rendered twice or not at all");
            for (std::size_t i = 0; i < count; ++i) {
                const SmfSong& song = rendering.conversion.songs[i];
                PastTheEnd past;
                Structure smf = parse_structure(song.bytes, past);
                hold(smf.complete() && smf.format == MusicFormat::SMF && !past.found,
                     "a rendering that is no regular Standard MIDI file");
                // Track chunks past the header's count are not played, as the
                // source's readers do not play them.
                std::size_t played = source.tracks.size();
                if (source.format == MusicFormat::SMF && !rendering.as_it_is)
                    played = std::min<std::size_t>(played, static_cast<std::size_t>(file[10] << 8 | file[11]));
                std::size_t sounded = 0;
                if (source.format == MusicFormat::XMI)
                    sounded = source.tracks[i].notes;
                else
                    for (std::size_t t = 0; t < played; ++t)
                        sounded += source.tracks[t].notes;
                const RenderCounts& made = song.rendering;
                if (!rendering.as_it_is) {
                    sounded -= made.notes_not_received;
                    check_nothing_ignored(song.bytes);
                }
                hold(notes_sounded(smf) == sounded && song.notes == sounded,
                     "a rendering sounds other notes than the rules leave");
                if (source.format == MusicFormat::SMF) {
                    hold(smf.tracks.size() == played && smf.division == source.division &&
                             song.bytes[9] == file[9] && song.bytes[8] == file[8],
                         "a rendering with other tracks, division or format than its source");
                } else {
                    hold(smf.tracks.size() == 1, "an XMI song rendered as more than one track");
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PatchTable table;
    std::size_t used = take_fuzz_map(data, size, table);
    if (used == 0)
        return 0;
    std::span<const std::uint8_t> file(data + used, size - used);
    check_labels(file);
    check_prediction(file, table);
    check_exact_copy(file, table);
    check_smf_writing(file, table);
    check_rendering(file, table);
    check_device_messages(file);
    return 0;
}
