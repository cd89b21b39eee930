// SPDX-License-Identifier: GPL-2.0-or-later
#include "writing_plan.hpp"

#include "copies.hpp"

#include <algorithm>
#include <utility>

namespace {

// Why a structure that does not read to the end cannot be written anew.
Failure unreadable(const WritingForm& row, const std::string& source_name, const Structure& structure)
{
    // front() below needs a list that is not empty, so a structure with no irregularity to name
    // gets the row's not_music failure, as does a source of a format the row does not take.
    if (!takes_source(row, structure.format) || structure.irregularities.empty())
        return {row.not_music, source_name};
    const Irregularity& first = structure.irregularities.front();
    // The first irregularity stands for the rest: its description goes into problem and its offset
    // into number.
    return {.kind = row.unreadable, .name = source_name, .problem = first.what, .number = first.offset};
}

// The source's devices, kept with what else of its plan outlives the
// planning.
std::shared_ptr<const DeviceReport> devices_of(const std::shared_ptr<const ExactPlan>& plan)
{
    // The aliasing constructor of shared_ptr: the result points at the devices member but shares
    // ownership of the whole ExactPlan, so the report stays valid after the planner's own pointer
    // is gone.
    return {plan, &plan->devices};
}

} // namespace

DeviceVerdict judge_device(const WritingOptions& options, const DeviceReport& devices, const std::string& source_name,
                           const std::string& destination)
{
    if (!not_for_mt32(devices))
        return {};
    // The override does not silence the warning: music surely for another device is written under
    // any_device with the same warning as music that only likely is.
    if (devices.written_for.likely || options.any_device)
        return {true, {}};
    return {false,
            {.kind = FailureKind::DEVICE_REFUSED,
             .name = source_name,
             .destination = destination,
             .device = devices.written_for.device}};
}

WritingPlan plan_writing(const WritingForm& row, const WritingOptions& options, const WritingSource& source)
{
    WritingPlan plan;
    // The row is handed to its own planner, which takes the failure kinds for its refusals from
    // it. The planner fills a default plan, so whatever it does not set keeps the header's initial
    // value.
    row.plan(row, options, source, plan);
    return plan;
}

void plan_exact_copy_files(const WritingForm& row, const WritingOptions& options, const WritingSource& source,
                           WritingPlan& plan)
{
    // Shared, since both plan.devices and the writer made at the end go on using this plan after
    // the function returns.
    auto exact = std::make_shared<ExactPlan>(plan_exact_copy(source.bytes, options.check));
    // Set before either refusal can return, so that a refused plan still carries the report.
    plan.devices = devices_of(exact);
    // The structure is judged before the device, so a source that fails both is refused as
    // unreadable.
    if (!exact->structure.complete()) {
        plan.refusal = unreadable(row, source.name, exact->structure);
        return;
    }
    DeviceVerdict device = judge_device(options, exact->devices, source.name, source.destination);
    plan.device_warning = device.warning;
    plan.refusal = std::move(device.refusal);
    if (plan.refusal)
        return;
    plan.standard = music_format_of(source.bytes) != MusicFormat::XMI;
    plan.programs = exact->programs.size();
    WrittenFile file;
    file.file = source.destination;
    // The copy is a single file whatever the source holds, so it counts as song 1; its length and
    // notes are taken from the whole structure.
    file.song = 1;
    file.seconds = seconds_at(exact->structure, last_tick(exact->structure));
    file.notes = notes_sounded(exact->structure);
    plan.written.push_back(std::move(file));
    // The writer runs after this function returns, so it holds its own share of the plan. The span
    // is copied but not the bytes under it, and table is bound to the map itself, not to the
    // WritingSource, which may therefore go first.
    std::shared_ptr<const ExactPlan> kept = exact;
    plan.files.push_back({source.destination, {}, [kept, bytes = source.bytes, &table = source.table](ByteSink& sink) {
                              return write_exact_copy(bytes, *kept, table, sink);
                          }, plan.standard ? FileKind::SMF : FileKind::XMI, {}});
}

namespace {

// Why the files of a source are not to be written, if they are not.
Failure songs_refusal(const WritingForm& row, const std::string& source_name, std::size_t song,
                      const GmRendering& rendering, WritingPlan& plan)
{
    // The order of the tests decides which failure is named. plan.standard must be set already,
    // and device_warning is set on the way, once the conversion is known to be done, so a source
    // refused earlier carries no warning.
    const SmfConversion& conversion = rendering.conversion;
    if (plan.standard && !rendering.structure.complete())
        return unreadable(row, source_name, rendering.structure);
    if (conversion.status == SmfStatus::NOT_XMI)
        return {row.not_music, source_name};
    if (conversion.status != SmfStatus::DONE)
        return {.kind = row.unreadable,
                .name = source_name,
                .problem = conversion.problem,
                .number = conversion.problem_offset};
    // Music for General MIDI, GS or XG, or likely so, is written as it is;
    // what is rendered all the same is warned of.
    plan.device_warning = !rendering.as_it_is && not_for_mt32(rendering.devices);
    std::size_t count = conversion.songs.size();
    // Songs 0 (all) and 1 both mean the one song of a Standard MIDI file; 2 or more is refused.
    if (plan.standard && song > 1)
        return {.kind = FailureKind::SONG_NOT_IN_SMF, .name = source_name, .number = song};
    // Tested before the song number, so that asking for song 1 of a file without songs gives
    // NO_SONG and not a song out of range.
    if (count == 0)
        return {FailureKind::NO_SONG, source_name};
    if (song > count)
        return {.kind = FailureKind::SONG_NOT_IN_XMI, .name = source_name, .number = song, .count = count};
    return {};
}

// The two track remarks use count differently. With 1 track declared and 3 held, number is 1 and
// count is 2, the surplus; with 3 declared and 1 held, number is 3 and count is 1, the tracks
// held. Dropped drum programs are summed over the songs into one remark, and none is made for a
// sum of 0.
void add_song_remarks(const SmfConversion& conversion, WritingPlan& plan)
{
    std::size_t drums = 0;
    for (const SmfSong& made : conversion.songs)
        drums += made.drum_programs_left_out;
    if (conversion.had_timbres)
        plan.remarks.push_back({RemarkKind::TIMBRES_LEFT_OUT});
    for (const SmfSong& made : conversion.songs) {
        if (made.tracks_held > made.tracks_declared)
            plan.remarks.push_back({.kind = RemarkKind::TRACKS_PAST_COUNT,
                                    .number = made.tracks_declared,
                                    .count = made.tracks_held - made.tracks_declared});
        else if (made.tracks_held < made.tracks_declared)
            plan.remarks.push_back({.kind = RemarkKind::TRACKS_SHORT_OF_COUNT,
                                    .number = made.tracks_declared,
                                    .count = made.tracks_held});
    }
    if (drums > 0)
        plan.remarks.push_back({.kind = RemarkKind::DRUM_PROGRAMS_LEFT_OUT, .count = drums});
}

std::vector<WrittenLoop> written_loops(const LoopReading& reading, const Structure& structure, std::int32_t song,
                                       const LoopPlay& play)
{
    std::vector<WrittenLoop> loops;
    for (const Loop& loop : reading.of_song(song)) {
        // With play.passes 0 the loops stay loops, and an endless one is counted as 2. With {2,
        // true} a loop of 3 passes keeps its 3 and an endless one gets 2; with {4, false} both get
        // 4.
        std::size_t passes = play.passes == 0                        ? (loop.endless() ? 2 : loop.passes)
                             : play.own_passes && !loop.endless() ? loop.passes
                                                                  : play.passes;
        loops.push_back({seconds_at(structure, loop.start_tick), seconds_at(structure, loop.end_tick), passes,
                         loop.endless(), play.passes != 0});
    }
    return loops;
}

void add_loop_remarks(const LoopReading& reading, const Structure& structure, WritingPlan& plan)
{
    for (const LoopRemark& remark : reading.remarks)
        plan.remarks.push_back(
            {.kind = RemarkKind::LOOP, .loop = remark, .seconds = seconds_at(structure, remark.mark.tick)});
}

} // namespace

namespace {

void plan_songs(const WritingForm& row, const WritingOptions& options, const WritingSource& source,
                WritingPlan& plan, bool sound)
{
    std::span<const std::uint8_t> bytes = source.bytes;
    // The size is tested first, so that a source shorter than 4 bytes is not read past its end.
    plan.standard = bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "MThd");
    // Sound plays every pass out: --loops' for every loop, or each loop's
    // own and an endless one's default_sound_passes, then fades.
    std::size_t passes = options.loops.passes != 0 ? options.loops.passes : default_sound_passes;
    // The second member is own_passes: --loops 4 gives {4, false}, no --loops gives {2, true}.
    // Without sound the options go through unchanged, and 0 passes there leaves the loops in the
    // file.
    LoopPlay play = sound ? LoopPlay{passes, options.loops.passes == 0} : options.loops;
    auto rendering =
        std::make_shared<GmRendering>(render_for_gm(bytes, source.table, options.check, options.any_device, play));
    // Shares ownership of the whole rendering, as devices_of does for the exact plan, so the
    // report outlives this function. It is set before the refusal for the same reason.
    plan.devices = {rendering, &rendering->devices};
    plan.refusal = songs_refusal(row, source.name, source.song, *rendering, plan);
    if (plan.refusal)
        return;
    SmfConversion& conversion = rendering->conversion;
    std::size_t count = conversion.songs.size();
    // A song an endless loop ends is played one pass further, so that its
    // fade goes over the loop playing on, from where the passes asked end.
    std::unique_ptr<GmRendering> further;
    for (std::size_t i = 0; i < count; ++i) {
        if (source.song != 0 && source.song != i + 1)
            continue;
        SmfSong& made = conversion.songs[i];
        // A song asked for alone, or the only one, takes the destination's name as it is: song 3
        // of 5 asked by number is not numbered, while with all 5 asked each name is made from its
        // number.
        std::string name = source.song != 0 || count == 1
                               ? source.destination
                               : song_file_name(source.destination, i + 1, source.separators);
        // The key for a song's loops and device messages: an XMI song goes by its index from 0, a
        // Standard MIDI file by 0.
        auto song = plan.standard ? 0 : static_cast<std::int32_t>(i);
        // Each turn that reaches this line adds one entry here and exactly one to plan.files
        // below, which keeps the two lists parallel. A new branch must do the same.
        plan.written.push_back({name, i + 1, made.seconds, made.notes, made.rendering, rendering->as_it_is,
                                rendering->devices.written_for.device,
                                written_loops(rendering->loops, rendering->structure, song, play),
                                {}});
        if (!sound) {
            plan.files.push_back({name, std::move(made.bytes), {}, FileKind::SMF, {}});
            continue;
        }
        SoundPlan how = song_sound(rendering->devices, song);
        std::span<const Loop> loops = rendering->loops.of_song(song);
        auto endless = std::find_if(loops.begin(), loops.end(), [](const Loop& loop) { return loop.endless(); });
        // With no endless loop, or when play_loops reports no cut, the first rendering is already
        // the whole sound and needs no fade.
        if (endless == loops.end() || !play_loops({}, -1, loops, play).cut) {
            plan.files.push_back({name, std::move(made.bytes), {}, FileKind::AUDIO, how});
            continue;
        }
        // Made at the first song that needs it and reused for later ones, since it renders the
        // whole source again. By default it asks for 3 passes instead of 2; own_passes is carried
        // over, so finite loops that keep their own count do so here too.
        if (!further)
            further = std::make_unique<GmRendering>(
                render_for_gm(bytes, source.table, options.check, options.any_device, {passes + 1, play.own_passes}));
        // The further rendering is indexed by i, which holds only if it has the same songs.
        // Otherwise the first rendering is used, without a fade.
        if (further->conversion.songs.size() != count) {
            plan.files.push_back({name, std::move(made.bytes), {}, FileKind::AUDIO, how});
            continue;
        }
        how.endless = true;
        // One loop length back from the end of the extra pass. For a loop from tick 480 to 1920,
        // if 3 passes end at 4800, the fade starts at 4800 - 1440 = 3360, where the second pass
        // ends.
        how.fade_from_tick = played_end(loops, made.end_tick, {passes + 1, play.own_passes}) -
                             (endless->end_tick - endless->start_tick);
        plan.files.push_back({name, std::move(further->conversion.songs[i].bytes), {}, FileKind::AUDIO, how});
    }
    // The song bytes may have been moved out by now; the remarks read counts and flags, which the
    // moves leave alone.
    add_song_remarks(conversion, plan);
    add_loop_remarks(rendering->loops, rendering->structure, plan);
}

} // namespace

void plan_smf_files(const WritingForm& row, const WritingOptions& options, const WritingSource& source,
                    WritingPlan& plan)
{
    plan_songs(row, options, source, plan, false);
}

void plan_audio_files(const WritingForm& row, const WritingOptions& options, const WritingSource& source,
                      WritingPlan& plan)
{
    plan_songs(row, options, source, plan, true);
}

SoundPlan song_sound(const DeviceReport& devices, std::int32_t song)
{
    // Begins at the power-on values, over which the messages are laid in order, so the last valid
    // setting wins.
    SoundPlan sound;
    auto take = [&sound](const DeviceMessage& message) {
        // The filter must come first: the lines below read message.mt32 without a test of their
        // own.
        if (!changes_mt32(message))
            return;
        // A reset drops what earlier messages set, the set-up file's included; settings in the
        // same message are applied after it.
        if (message.mt32->area == Mt32Area::RESET)
            sound = SoundPlan{};
        for (const Mt32Setting& setting : message.mt32->sets) {
            if (setting.area != Mt32Area::SYSTEM)
                continue;
            // A value out of range is passed over and the earlier one stays: a reverb time of 9
            // after one of 3 leaves 3. The reverb mode is taken up to 3, the time and level up to
            // 7.
            if (setting.field == system_field::master_volume && setting.value <= 100)
                sound.master_volume = setting.value;
            else if (setting.field == system_field::reverb_mode && setting.value <= 3)
                sound.reverb_mode = setting.value;
            else if (setting.field == system_field::reverb_time && setting.value <= 7)
                sound.reverb_time = setting.value;
            else if (setting.field == system_field::reverb_level && setting.value <= 7)
                sound.reverb_level = setting.value;
        }
    };
    if (devices.sounds.setup)
        for (const DeviceMessage& message : *devices.sounds.setup)
            take(message);
    bool xmi = devices.format == MusicFormat::XMI;
    // The first note the report knows is the file's; a later XMI song's
    // settings are taken up to its first tick's.
    std::int64_t until = 0;
    // If the first note is in XMI song 0 at tick 960, song 0 takes messages up to 960 and song 2
    // those at tick 0. In a Standard MIDI file the note counts whatever its track.
    if (devices.first_note && (!xmi || devices.first_note->track == song))
        until = devices.first_note->tick;
    for (const DeviceMessage& message : devices.messages) {
        // Messages with a negative track are skipped. An XMI song takes its own messages alone,
        // while in a Standard MIDI file those of every track count.
        if (message.at.track < 0 || (xmi && message.at.track != song))
            continue;
        // The message's last tick is compared, not the one it is placed at, and a message that
        // ends on the first note's own tick still counts.
        if (message.last.tick <= until)
            take(message);
    }
    return sound;
}
