#include "copies.hpp"

#include "structure_parse.hpp"

#include <algorithm>
#include <utility>

std::uint8_t map_line(const DeviceReport& devices, const ProgramEvent& event, bool follow_setup)
{
    return follow_setup ? decide(devices.setup, event).line : event.program;
}

ExactPlan plan_exact_copy(std::span<const std::uint8_t> source, const CheckOptions& options)
{
    DeviceMessageCollector collector(source);
    ExactPlan plan;
    plan.structure = parse_events(source, collector);
    plan.devices = collector.finish(plan.structure);
    for (const ProgramEvent& event : plan.devices.programs) {
        plan.programs.push_back(event.offset);
        plan.lines.push_back(map_line(plan.devices, event, options.follow_setup));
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
        for (; program != plan.programs.end() && *program < end; ++program)
            block[*program - start] = patch_table[plan.lines[static_cast<std::size_t>(program - plan.programs.begin())]];
        if (!destination.write(block))
            return false;
    }
    return true;
}

namespace {

// Follows the file's set-up, read in the writer's parse.
struct SetupChoice final : ProgramChoice {
    const PatchTable& table;
    DeviceReport& devices;
    bool follow;
    SetupChoice(const PatchTable& t, DeviceReport& d, bool f) : table(t), devices(d), follow(f) {}
    bool follows_messages() const override { return true; }
    void surveyed(DeviceReport report) override { devices = std::move(report); }
    std::uint8_t choose(const ProgramEvent& event, std::uint8_t table_entry) override
    {
        return follow ? table[map_line(devices, event, true)] : table_entry;
    }
    std::uint8_t bend_range(std::int32_t song, std::uint8_t channel, std::uint8_t range) override
    {
        if (!follow)
            return range;
        PartSound part = part_at(devices.setup, {song, 0, UINT64_MAX}, channel);
        return part.received ? part.state.sound.bender_range : range;
    }
};

} // namespace

SmfConversion smf_songs(std::span<const std::uint8_t> xmi, const PatchTable& patch_table, const CheckOptions& options,
                        DeviceReport& devices)
{
    SetupChoice choice(patch_table, devices, options.follow_setup);
    return xmi_to_smf(xmi, patch_table, choice);
}

bool written_for_gm(const DeviceReport& devices)
{
    Device device = devices.written_for.device;
    return !devices.written_for.likely && (device == Device::GM || device == Device::GS || device == Device::XG);
}

GmRendering render_for_gm(std::span<const std::uint8_t> source, const PatchTable& patch_table,
                          const CheckOptions& options, bool any_device)
{
    GmRendering rendering;
    DeviceMessageCollector collector(source);
    RenderSurvey survey(music_format_of(source));
    BothVisitors<DeviceMessageCollector, RenderSurvey> both{collector, survey};
    rendering.structure = parse_events(source, both);
    rendering.devices = collector.finish(rendering.structure);
    rendering.as_it_is = !any_device && written_for_gm(rendering.devices);
    if (rendering.structure.format == MusicFormat::XMI) {
        rendering.conversion = rendering.as_it_is
                                   ? xmi_as_it_is(source, patch_table)
                                   : render_xmi(source, patch_table, rendering.devices, survey, options.follow_setup);
    } else if (rendering.as_it_is && rendering.structure.complete()) {
        SmfSong song;
        song.bytes.assign(source.begin(), source.end());
        for (const TrackSummary& track : rendering.structure.tracks) {
            song.end_tick = std::max(song.end_tick, track.end_tick);
            song.notes += track.notes;
        }
        song.seconds = seconds_at(rendering.structure, song.end_tick);
        rendering.conversion.songs.push_back(std::move(song));
        rendering.conversion.status = SmfStatus::DONE;
    } else {
        rendering.conversion = render_smf(source, rendering.structure, patch_table, rendering.devices, survey,
                                          options.follow_setup);
    }
    return rendering;
}
