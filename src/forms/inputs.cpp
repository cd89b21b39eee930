// SPDX-License-Identifier: GPL-2.0-or-later
#include "inputs.hpp"

#include "check_report.hpp"
#include "device_report.hpp"
#include "device_words.hpp"

#include <algorithm>
#include <utility>

// Each of the three loaders turns bytes already in memory into what the check uses, and returns an
// empty Failure when it succeeds. They share one order of work: parse into a local first, return a
// named failure if that goes wrong, and only then assign to the caller's object. Keep that order,
// since it is why a failed load leaves earlier settings intact.
Failure load_map_input(std::span<const std::uint8_t> text, bool read_failed, const std::string& name,
                       MapInput& map)
{
    // Taking more than the span holds would be undefined, so a short text is passed on whole.
    std::span<const std::uint8_t> reach = text.first(std::min(text.size(), patch_text_limit));
    PatchTable table{};
    if (parse_patch_table(reach, read_failed, table) != ExitStatus::COMPLETED)
        return {FailureKind::MAP_TOO_SHORT, name};
    map.table = table;
    map.suspects = suspect_map_lines(reach);
    map.warnings.clear();
    for (const MapLineProblem& suspect : map.suspects)
        map.warnings.push_back(map_warning(suspect, name));
    return {};
}

Failure load_timbres_input(std::span<const std::uint8_t> text, const std::string& name,
                           std::shared_ptr<const TimbreMap>& timbres)
{
    auto map = std::make_shared<TimbreMap>();
    if (TimbreMapProblem problem = parse_timbre_map(text, *map))
        return {.kind = FailureKind::BAD_TIMBRES_LINE, .name = name, .why = std::string(problem.why),
                .number = problem.line};
    timbres = std::move(map);
    return {};
}

Failure load_setup_input(std::span<const std::uint8_t> bytes, const std::string& name, std::size_t song,
                         std::optional<std::uint8_t> unit, SoundOptions& sounds)
{
    SetupFileRead read = read_setup_file(bytes, song);
    if (read.bad_byte)
        return {.kind = FailureKind::BAD_SETUP, .name = name, .why = setup_read_words(read), .number = *read.bad_byte};
    // The messages must be readdressed here, before they are moved into a vector that is const
    // from then on.
    if (unit)
        for (DeviceMessage& message : read.messages)
            keep_to_unit(message, *unit);
    sounds.setup_name = name;
    sounds.setup = std::make_shared<const std::vector<DeviceMessage>>(std::move(read.messages));
    return {};
}
