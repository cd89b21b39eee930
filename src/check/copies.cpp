// SPDX-License-Identifier: GPL-2.0-or-later
#include "copies.hpp"

#include "structure_parse.hpp"

#include <algorithm>
#include <utility>

// Makes new files out of a source in memory, either an exact copy in which only program numbers
// change or a rendering for General MIDI. An exact copy takes two steps: a parse yields a plan of
// offsets and table lines, then the source is written out in blocks with those bytes replaced. The
// plan does not depend on the patch table, so one plan can serve several tables, but it must be
// used with the very source it was made from. A rendering gathers devices, loops and survey in a
// single parse and then picks the conversion that fits.
ExactPlan plan_exact_copy(std::span<const std::uint8_t> source, const CheckOptions& options)
{
    DeviceMessageCollector collector(source);
    ExactPlan plan;
    plan.structure = parse_events(source, collector);
    plan.devices = collector.finish(plan.structure, options.sounds);
    for (const ProgramEvent& event : plan.devices.programs) {
        plan.programs.push_back(event.offset);
        if (!options.follow_setup) {
            // The three lists run in step, one entry per program change. The empty name leaves the
            // choice to the patch table.
            plan.lines.push_back(event.program);
            plan.named.emplace_back();
            continue;
        }
        ProgramDecision decision = decide(plan.devices.setup, event);
        plan.lines.push_back(decision.line);
        plan.named.push_back(decision.choice.program);
    }
    return plan;
}

bool write_exact_copy(std::span<const std::uint8_t> source, const ExactPlan& plan,
                      const PatchTable& patch_table, ByteSink& destination)
{
    constexpr std::size_t block_size = 128 * 1024;
    std::vector<std::uint8_t> block;
    block.reserve(block_size);
    auto program = plan.programs.begin();
    for (std::uint64_t start = 0; start < source.size(); start += block_size) {
        std::uint64_t end = std::min<std::uint64_t>(source.size(), start + block_size);
        block.assign(source.begin() + static_cast<std::ptrdiff_t>(start),
                     source.begin() + static_cast<std::ptrdiff_t>(end));
        // `program` carries on from block to block, so the offsets must ascend. Offset 131080
        // falls in the second block, which starts at 131072, and is replaced at index 8. A program
        // named by the set-up goes before the table's.
        for (; program != plan.programs.end() && *program < end; ++program)
        {
            auto at = static_cast<std::size_t>(program - plan.programs.begin());
            block[*program - start] = plan.named[at].value_or(patch_table[plan.lines[at]]);
        }
        // Blocks written before the failure stay in the destination.
        if (!destination.write(block))
            return false;
    }
    // An empty source also ends here, with nothing written.
    return true;
}

GmRendering render_for_gm(std::span<const std::uint8_t> source, const PatchTable& patch_table,
                          const CheckOptions& options, bool any_device, LoopPlay play)
{
    GmRendering rendering;
    DeviceMessageCollector collector(source);
    // The survey and the loop marks need the format before the parse that would report it, so it
    // is read from the source beforehand.
    RenderSurvey survey(music_format_of(source));
    LoopMarkCollector marks(music_format_of(source));
    using Setup = BothVisitors<DeviceMessageCollector, RenderSurvey>;
    Setup setup{collector, survey};
    // BothVisitors joins two visitors, so a third is added by nesting one pair in another.
    BothVisitors<Setup, LoopMarkCollector> all{setup, marks};
    rendering.structure = parse_events(source, all);
    rendering.devices = collector.finish(rendering.structure, options.sounds);
    rendering.loops = read_loops(marks.marks, rendering.structure);
    const LoopReading* loops = &rendering.loops;
    // A General MIDI device plays what is for it, or likely so, right as it is.
    rendering.as_it_is = !any_device && not_for_mt32(rendering.devices);
    if (rendering.structure.format == MusicFormat::XMI) {
        rendering.conversion =
            rendering.as_it_is
                ? xmi_as_it_is(source, patch_table, loops, play)
                : render_xmi(source, patch_table, rendering.devices, survey, options.follow_setup, loops, play);
    } else if (rendering.as_it_is && play.passes != 0) {
        rendering.conversion = smf_loops_written_out(source, rendering.structure, rendering.loops, play);
    } else if (rendering.as_it_is && rendering.structure.complete()) {
        // The song is the source byte for byte; only its end, notes and duration are worked out
        // from the parse.
        SmfSong song;
        song.bytes.assign(source.begin(), source.end());
        song.end_tick = last_tick(rendering.structure);
        song.notes = notes_sounded(rendering.structure);
        song.seconds = seconds_at(rendering.structure, song.end_tick);
        rendering.conversion.songs.push_back(std::move(song));
        rendering.conversion.status = SmfStatus::DONE;
    } else {
        // Also reached by a file to be left as it is whose structure is incomplete, when no loop
        // passes are asked for.
        rendering.conversion = render_smf(source, rendering.structure, patch_table, rendering.devices, survey,
                                          options.follow_setup, loops, play);
    }
    return rendering;
}
