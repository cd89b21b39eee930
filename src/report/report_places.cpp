// SPDX-License-Identifier: GPL-2.0-or-later
#include "report_places.hpp"

#include "words.hpp"

// Tells a byte offset as words or JSON, with track and tick where known, or with the set-up file's
// name and the byte setup_byte gives.
std::string place(const CheckResult& result, std::uint64_t offset, std::int32_t track, std::int64_t tick)
{
    std::string text = "byte " + std::to_string(offset);
    // Track and tick count from 0 or more; a negative one is left out.
    if (track < 0)
        return text;
    text += std::string(" (") + (result.structure.format == MusicFormat::XMI ? "song" : "track") + " " +
            std::to_string(track + 1);
    if (tick >= 0)
        text += ", tick " + std::to_string(tick);
    return text + ")";
}

// Does not ask in_setup_file itself; the caller must.
std::string setup_place_words(const CheckResult& result, std::uint64_t offset)
{
    return escaped_name(result.devices.sounds.setup_name) + ", byte " + std::to_string(setup_byte(offset));
}

nlohmann::ordered_json place_value(const DeviceReport& devices, std::uint64_t offset)
{
    if (!in_setup_file(offset))
        return offset;
    return {{"setup", devices.sounds.setup_name}, {"byte", setup_byte(offset)}};
}
