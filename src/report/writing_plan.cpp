// SPDX-License-Identifier: GPL-2.0-or-later
#include "writing_plan.hpp"
#include "words.hpp"

#include <algorithm>
#include <cstdio>

// Decides what is to be written of a source, or why not, and words the result; no file is opened
// here. plan_for_writing plans the exact copy, refusing first a structure that is not complete,
// then a device that judge_device turns down. plan_smf fills the caller's SmfPlan in a fixed
// order: the rendering's pieces, the refusal songs_refusal finds in them, then the files and the
// remarks, which a refusal leaves out. The caller is to look at `refusal` before it uses the rest
// of a plan.
std::size_t extension_at(const std::string& name, std::string_view separators)
{
    std::size_t folder = name.find_last_of(separators);
    std::size_t base = folder == std::string::npos ? 0 : folder + 1;
    std::size_t dot = name.rfind('.');
    // A dot before `base` belongs to a folder: in "v1.2/song" the dot is at 2 and `base` is 5, so
    // the answer is the length, 9. A dot at `base` itself only begins the name.
    if (dot == std::string::npos || dot <= base)
        return name.size();
    return dot;
}

std::string song_file_name(const std::string& destination, std::size_t song, std::string_view separators)
{
    // Without an extension `dot` is the length, so the last substr is empty and "music" for song 2
    // becomes "music-2".
    std::size_t dot = extension_at(destination, separators);
    return destination.substr(0, dot) + "-" + std::to_string(song) + destination.substr(dot);
}

WrittenFile exact_copy_file(const std::string& destination, const ExactPlan& plan)
{
    WrittenFile file;
    file.file = destination;
    file.song = 1;
    // Length and notes are read from the source's structure, as the copy changes programs and no
    // other byte. The fields for rendering, device and loops keep their defaults.
    file.seconds = seconds_at(plan.structure, last_tick(plan.structure));
    file.notes = notes_sounded(plan.structure);
    return file;
}

namespace {

// Why a structure that does not read to the end cannot be written anew.
Failure unreadable(WrittenAs as, const std::string& source_name, const Structure& structure)
{
    bool exact = as == WrittenAs::EXACT_COPY;
    // An empty list of irregularities has no first problem to tell, and front() on it would be
    // undefined, so that case is told as no music too.
    if (structure.format == MusicFormat::NONE || structure.irregularities.empty())
        return {exact ? FailureKind::EXACT_NOT_MUSIC : FailureKind::SMF_NOT_MUSIC, source_name};
    // Only the first irregularity is told, with its offset as the failure's number.
    const Irregularity& first = structure.irregularities.front();
    return {.kind = exact ? FailureKind::EXACT_UNREADABLE : FailureKind::SMF_UNREADABLE,
            .name = source_name,
            .problem = first.what,
            .number = first.offset};
}

} // namespace

DeviceVerdict judge_device(const WritingOptions& options, const DeviceReport& devices, const std::string& source_name,
                           const std::string& destination)
{
    // Music not for another device gets the empty verdict: no warning and no refusal.
    if (!not_for_mt32(devices))
        return {};
    // Either ground turns the refusal into a warning: the device is only likely, or the user asked
    // for any device. So a verdict never holds a warning and a refusal together.
    if (devices.written_for.likely || options.any_device)
        return {true, {}};
    return {false,
            {.kind = FailureKind::DEVICE_REFUSED,
             .name = source_name,
             .destination = destination,
             .device = devices.written_for.device}};
}

WritingPlan plan_for_writing(const WritingOptions& options, std::span<const std::uint8_t> source,
                             const std::string& source_name, const std::string& destination, WrittenAs as)
{
    WritingPlan written;
    written.plan = plan_exact_copy(source, options.check);
    // An incomplete structure ends the plan before the device is judged, so its device_warning
    // stays false. `as` only picks which form's failure is told; the plan itself is an exact
    // copy's either way.
    if (!written.plan.structure.complete()) {
        written.refusal = unreadable(as, source_name, written.plan.structure);
        return written;
    }
    DeviceVerdict device = judge_device(options, written.plan.devices, source_name, destination);
    written.device_warning = device.warning;
    written.refusal = std::move(device.refusal);
    return written;
}

namespace {

// Why the files of a source are not to be written, if they are not.
Failure songs_refusal(const std::string& source_name, std::size_t song, SmfPlan& smf)
{
    const SmfConversion& conversion = smf.conversion;
    // Asked before the conversion's status, so that a broken Standard MIDI source is told by its
    // first irregularity and offset, as the exact copy tells it.
    if (smf.standard && !smf.plan.structure.complete())
        return unreadable(WrittenAs::STANDARD_MIDI, source_name, smf.plan.structure);
    if (conversion.status == SmfStatus::NOT_XMI)
        return {FailureKind::SMF_NOT_MUSIC, source_name};
    if (conversion.status != SmfStatus::DONE)
        return {.kind = FailureKind::SMF_UNREADABLE,
                .name = source_name,
                .problem = conversion.problem,
                .number = conversion.problem_offset};
    // Music for General MIDI, GS or XG, or likely so, is written as it is;
    // what is rendered all the same is warned of.
    smf.device_warning = !smf.as_it_is && not_for_mt32(smf.plan.devices);
    // The warning above is set before the song number is looked at, so a refusal for a song that
    // is not there still carries it. The refusals further up return before it is set.
    std::size_t count = conversion.songs.size();
    // A Standard MIDI source is one song: 0 (all) and 1 both mean the whole file.
    if (smf.standard && song > 1)
        return {.kind = FailureKind::SONG_NOT_IN_SMF, .name = source_name, .number = song};
    // Must come before the next test; otherwise song 1 of a file with no songs would be refused as
    // a wrong number.
    if (count == 0)
        return {FailureKind::NO_SONG, source_name};
    // Songs count from 1, so `song` equal to `count` is the last one, and 0 for all always passes.
    if (song > count)
        return {.kind = FailureKind::SONG_NOT_IN_XMI, .name = source_name, .number = song, .count = count};
    return {};
}

void add_song_remarks(SmfPlan& smf)
{
    // Added up over the songs first, so that the drum programs left out make one remark at the end
    // and not one a song.
    std::size_t drums = 0;
    for (const SmfSong& made : smf.conversion.songs)
        drums += made.drum_programs_left_out;
    if (smf.conversion.had_timbres)
        smf.remarks.push_back("The TIMB chunks (the timbres a song asks the game's driver to load) have no place in "
                              "a Standard MIDI file and are left out.");
    for (const SmfSong& made : smf.conversion.songs) {
        // With 3 tracks declared and 5 held, the remark tells of 2 chunks past the 3. Equal counts
        // give no remark.
        if (made.tracks_held > made.tracks_declared)
            smf.remarks.push_back(plural(made.tracks_held - made.tracks_declared, "track chunk", "track chunks") +
                                  " past the " + std::to_string(made.tracks_declared) +
                                  " the header declares left out: the source's readers do not play them.");
        else if (made.tracks_held < made.tracks_declared)
            smf.remarks.push_back("The header declares " + plural(made.tracks_declared, "track", "tracks") +
                                  " and the file holds " + std::to_string(made.tracks_held) +
                                  ": the rendering's header counts the tracks it holds.");
    }
    if (drums > 0)
        smf.remarks.push_back(plural(drums, "program change", "program changes") +
                              " on channel 10 left out: the MT-32's rhythm part has no programs, and on a General "
                              "MIDI device a program change there selects another drum kit.");
}

// A loop's times in seconds, in its song of the source.
double seconds_of(const Structure& structure, std::int64_t tick) { return seconds_at(structure, tick); }

std::vector<WrittenLoop> written_loops(const LoopReading& reading, const Structure& structure, std::int32_t song,
                                       const LoopPlay& play)
{
    std::vector<WrittenLoop> loops;
    for (const Loop& loop : reading.of_song(song)) {
        // Passes ordered in `play` win over the file's own; 0 there means none ordered. An endless
        // loop then gets 2, and a loop of 4 passes keeps its 4. With 3 ordered, both get 3.
        std::size_t passes = play.passes != 0 ? play.passes : loop.endless() ? 2 : loop.passes;
        // The last value records that the passes were ordered, which the number alone cannot show.
        loops.push_back({seconds_of(structure, loop.start_tick), seconds_of(structure, loop.end_tick), passes,
                         loop.endless(), play.passes != 0});
    }
    return loops;
}

std::string mark_words(const LoopMark& mark)
{
    // Channels are held from 0 and said from 1. The words go inside the bracket the callers below
    // leave open: channel 2 gives "a FOR (CC 116 on channel 3)". The two markers are text and name
    // no channel.
    std::string channel = " on channel " + std::to_string(mark.channel + 1);
    switch (mark.kind) {
    case LoopMarkKind::FOR: return "a FOR (CC 116" + channel + ")";
    case LoopMarkKind::NEXT: return "a NEXT (CC 117" + channel + ")";
    case LoopMarkKind::BREAK:
        return "a BREAK (CC 117 of " + std::to_string(mark.value) + channel + ")";
    case LoopMarkKind::MARKER_START: return "the marker loopStart";
    case LoopMarkKind::MARKER_END: return "the marker loopEnd";
    case LoopMarkKind::TO_END: return "a CC 111" + channel;
    }
    return "";
}

void add_loop_remarks(const LoopReading& reading, const Structure& structure, SmfPlan& smf)
{
    for (const LoopRemark& remark : reading.remarks) {
        char seconds[32];
        // The mark holds only a tick, so its time is worked out from the source's structure.
        std::snprintf(seconds, sizeof seconds, "%.3f", seconds_of(structure, remark.mark.tick));
        std::string where = (smf.standard ? "Track " : "Song ") + std::to_string(remark.mark.track + 1) + ", " +
                            seconds + " s: ";
        std::string what = mark_words(remark.mark);
        switch (remark.problem) {
        case LoopProblem::FOR_WITHOUT_NEXT: what += " with no NEXT after it is ignored"; break;
        case LoopProblem::NEXT_WITHOUT_FOR: what += " with no FOR before it is ignored"; break;
        case LoopProblem::START_WITHOUT_END: what += " with no loopEnd after it is ignored"; break;
        case LoopProblem::END_WITHOUT_START: what += " with no loopStart before it is ignored"; break;
        case LoopProblem::CROSSING:
            what += " opens a loop that ends past the end of the loop around it, and is ignored";
            break;
        case LoopProblem::BREAK: what += " is kept as it came; it is not followed"; break;
        }
        // What mark_words gives begins with "a" or "the"; the first letter is raised because a new
        // sentence starts after the colon. Other first letters would stay as they are.
        what[0] = static_cast<char>(what[0] == 'a' ? 'A' : what[0] == 't' ? 'T' : what[0]);
        smf.remarks.push_back(where + what + ".");
    }
}

} // namespace

void plan_smf(const WritingOptions& options, std::span<const std::uint8_t> source, const std::string& source_name,
              const std::string& destination, std::size_t song, const PatchTable& table, SmfPlan& smf,
              std::string_view separators)
{
    // The size is asked first, as std::equal would read past the end of a source shorter than four
    // bytes. "MThd" opens a Standard MIDI file's header chunk.
    smf.standard = source.size() >= 4 && std::equal(source.begin(), source.begin() + 4, "MThd");
    GmRendering rendering = render_for_gm(source, table, options.check, options.any_device, options.loops);
    smf.plan.structure = std::move(rendering.structure);
    smf.plan.devices = std::move(rendering.devices);
    smf.conversion = std::move(rendering.conversion);
    smf.as_it_is = rendering.as_it_is;
    // songs_refusal reads `standard`, `as_it_is`, the plan and the conversion from `smf`, so all
    // of them must be filled before this call. rendering.loops is not moved, since the loop below
    // and the remarks still read it.
    smf.refusal = songs_refusal(source_name, song, smf);
    if (smf.refusal)
        return;
    std::size_t count = smf.conversion.songs.size();
    for (std::size_t i = 0; i < count; ++i) {
        // `song` counts from 1 and `i` from 0; 0 lets every song through.
        if (song != 0 && song != i + 1)
            continue;
        const SmfSong& made = smf.conversion.songs[i];
        // The number goes into the name only when several files would share one destination. All 3
        // songs to "music.mid" make "music-1.mid" to "music-3.mid"; song 2 alone, or a file's only
        // song, is written to "music.mid".
        std::string name = song != 0 || count == 1 ? destination : song_file_name(destination, i + 1, separators);
        // The values are given by position, so their order must follow the fields of WrittenFile.
        smf.written.push_back({name, i + 1, made.seconds, made.notes, made.rendering, smf.as_it_is,
                               smf.plan.devices.written_for.device,
                               written_loops(rendering.loops, smf.plan.structure,
                                             smf.standard ? 0 : static_cast<std::int32_t>(i), options.loops)});
    }
    // Song remarks come before loop remarks in the list, and both follow the order of the source's
    // songs or marks.
    add_song_remarks(smf);
    add_loop_remarks(rendering.loops, smf.plan.structure, smf);
}

std::string exact_copy_written(const std::string& destination, const std::string& source_name, const ExactPlan& plan)
{
    // No line feed ends this text, unlike the lines of smf_files_written.
    return "Wrote " + escaped_name(destination) + ": the exact copy of " + escaped_name(source_name) + ", " +
           plural(plan.programs.size(), "program change", "program changes") + " mapped, no other byte changed.";
}

std::string smf_files_written(const SmfPlan& smf, const std::string& source_name, const std::string& mark)
{
    std::string text;
    for (const WrittenFile& entry : smf.written) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", entry.seconds);
        text += "Wrote " + escaped_name(entry.file) + ": ";
        if (!smf.standard)
            text += "song " + std::to_string(entry.song) + " of ";
        // Nothing is put between the notes and the two clauses, so each clause must bring its own
        // separator. `mark` comes after the full stop and before the line feed.
        text += escaped_name(source_name) + ", " + seconds + " s, " + plural(entry.notes, "note", "notes") +
                rendering_clause(entry) + loops_clause(entry) + "." + mark + "\n";
    }
    return text;
}
