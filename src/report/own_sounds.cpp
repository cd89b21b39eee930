// SPDX-License-Identifier: GPL-2.0-or-later
#include "own_sounds.hpp"

#include "report_places.hpp"

#include <cstdint>
#include <string>
#include <vector>

using nlohmann::ordered_json;

namespace {

// Tells of the memory timbres in two forms from one source, timbre_uploads: own_sound_lines gives
// text lines and skips uploads nothing calls up, while timbre_entries gives a JSON entry for each
// upload. A text line is put together from the place of the upload (upload_place), the numbers of
// its callers (numbered) and the reason for its program (choice_words). Timbres, programs and
// parts are held from 0 and told from 1 in both forms; rhythm keys, drum keys and map lines are
// told as they are held.
std::string gm(unsigned program) { return "GM " + std::to_string(program); }

// "program 1", "programs 1 and 3", "part 2", "rhythm key 40"
std::string numbered(const std::vector<std::uint8_t>& values, const char* one, const char* many, unsigned from)
{
    // An empty list would give `many` with no number after it, so callers ask for empty() first.
    std::string text = values.size() == 1 ? one : many;
    // The first value is tested for before the last, so a lone value gets a space and not " and ".
    // With `from` 1, the values 0, 2 and 4 give " 1", ", 3" and " and 5".
    for (std::size_t i = 0; i < values.size(); ++i)
        text += std::string(i == 0 ? " " : i + 1 == values.size() ? " and " : ", ") + std::to_string(values[i] + from);
    return text;
}

std::string upload_place(const CheckResult& result, const TimbreUpload& upload)
{
    // The track and tick in upload.at are told only for an upload within the music; one from the
    // set-up file is told by that file's name and byte.
    if (in_setup_file(upload.set_up_by))
        return setup_place_words(result, upload.set_up_by);
    return place(result, upload.set_up_by, upload.at.track, upload.at.tick);
}

// Why a memory timbre plays the program it does.
std::string choice_words(const CheckResult& result, const TimbreUpload& upload)
{
    // Made first because two of the endings below share it. A timbre that only parts call up has
    // no program number to name.
    std::string own = upload.programs.empty() ? "the part's program's own line"
                                              : numbered(upload.programs, "program", "programs", 1) +
                                                    (upload.programs.size() == 1 ? "'s own line" : "' own lines");
    // When the set-up is not followed, upload.choice must not be told, whatever it holds;
    // timbre_entries makes the same test for its "own_line".
    if (!result.follows_setup)
        return "--factory-patches: " + own;
    // NAME and TIMBRE_MAP read choice.program, so it must be set with either of them; OWN_LINE
    // leaves it alone and falls to the last return.
    switch (upload.choice.by) {
    case ChosenBy::NAME: return gm(*upload.choice.program + 1u) + ", from its name";
    case ChosenBy::TIMBRE_MAP:
        return gm(*upload.choice.program + 1u) + ", from the timbre map, line " + std::to_string(upload.choice.map_line);
    case ChosenBy::OWN_LINE: break;
    }
    return "its name says nothing: " + own;
}

} // namespace

std::vector<std::string> own_sound_lines(const CheckResult& result)
{
    std::vector<std::string> lines;
    for (const TimbreUpload& upload : timbre_uploads(result.devices)) {
        if (!upload.used())
            continue;
        std::string line = "memory timbre " + std::to_string(upload.timbre + 1u);
        if (!upload.name.empty())
            line += " \"" + upload.name + "\"";
        line += " (" + upload_place(result, upload) + ")";
        std::vector<std::string> uses;
        // Programs and parts share one clause, since the same chosen program answers both; rhythm
        // keys get their own below, since a drum key answers them. Program 0 and part 1 give "for
        // program 1 and part 2: ".
        if (!upload.programs.empty() || !upload.parts.empty()) {
            std::string callers;
            if (!upload.programs.empty())
                callers = numbered(upload.programs, "program", "programs", 1);
            if (!upload.parts.empty())
                callers += (callers.empty() ? "" : " and ") + numbered(upload.parts, "part", "parts", 1);
            uses.push_back("for " + callers + ": " + choice_words(result, upload));
        }
        // `from` is 0 here: a key number is said as it is, so key 40 is "rhythm key 40".
        if (!upload.rhythm_keys.empty()) {
            std::string keys = numbered(upload.rhythm_keys, "rhythm key", "rhythm keys", 0);
            uses.push_back(upload.drum_key ? "for " + keys + ": GM drum key " + std::to_string(*upload.drum_key) +
                                                 ", from its name"
                                           : "for " + keys + ": its name says nothing of a drum, so " +
                                                 (upload.rhythm_keys.size() == 1 ? "it keeps its key"
                                                                                 : "they keep their keys"));
        }
        // A comma joins the first use to the timbre's place, a semicolon parts the second from it,
        // as the clauses may hold commas themselves.
        for (std::size_t i = 0; i < uses.size(); ++i)
            line += (i == 0 ? ", " : "; ") + uses[i];
        lines.push_back(std::move(line));
    }
    return lines;
}

// Each memory timbre uploaded, what its name gives and what calls it up.
ordered_json timbre_entries(const CheckResult& result)
{
    const DeviceReport& devices = result.devices;
    ordered_json entries = ordered_json::array();
    for (const TimbreUpload& upload : timbre_uploads(devices)) {
        ordered_json entry;
        entry["timbre"] = upload.timbre + 1;
        entry["name"] = upload.name;
        entry["set_up_by"] = place_value(devices, upload.set_up_by);
        // One test decides both "program" and "by", so a null program goes with "own_line" and a
        // number with "timbre_map" or "name".
        bool chosen = result.follows_setup && upload.choice.program;
        entry["program"] = chosen ? ordered_json(*upload.choice.program + 1) : ordered_json(nullptr);
        ordered_json by;
        if (!chosen) {
            by = "own_line";
        } else if (upload.choice.by == ChosenBy::TIMBRE_MAP) {
            by = "timbre_map";
            entry["line"] = upload.choice.map_line;
        } else {
            by = "name";
        }
        entry["by"] = by;
        if (upload.drum_key)
            entry["drum_key"] = *upload.drum_key;
        // Begun as an array so that a timbre no program calls up gives [] and not null; the same
        // holds for parts.
        ordered_json programs = ordered_json::array();
        for (std::uint8_t program : upload.programs)
            programs.push_back(program + 1);
        ordered_json parts = ordered_json::array();
        for (std::uint8_t part : upload.parts)
            parts.push_back(part + 1);
        entry["used_by"] = {{"programs", programs}, {"parts", parts}, {"rhythm_keys", upload.rhythm_keys}};
        entries.push_back(std::move(entry));
    }
    return entries;
}
