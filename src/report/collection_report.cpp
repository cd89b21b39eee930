// SPDX-License-Identifier: GPL-2.0-or-later
#include "collection_report.hpp"
#include "check_report.hpp"
#include "words.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

// Gathers the results of a collection's files in a CollectionTally and turns the tally into the
// closing table or one line of JSON. The counting functions add one file's result at a time,
// add_tally merges two tallies, and tally_text and tally_json only read. The largest shift is
// replaced only by a greater one, so among equal shifts the order of counting and merging decides
// which source is named. An empty source name there stands for no shift. Counts by device are
// indexed with the Device value itself, which must therefore lie below device_count.
std::size_t count_for(const CollectionTally& tally, Device device)
{
    return tally.written_for[static_cast<std::size_t>(device)];
}

// "  exact                      180"
std::string row(std::string_view label, std::size_t count, int indent = 2)
{
    char text[96];
    // The label's field shrinks by the indent, so counts line up whatever the indent: with 2, two
    // blanks, a field of 32, a blank and the count in 7 places. The label's length is passed as
    // the precision because a string_view need not end in a zero byte. A label that fits its field
    // leaves ample room in the buffer; a very long one would be cut together with its newline.
    std::snprintf(text, sizeof text, "%*s%-*.*s %7zu\n", indent, "", 34 - indent, static_cast<int>(label.size()),
                  label.data(), count);
    return text;
}

} // namespace

// Each kind of field merges in its own way: counts are summed, reasons matched by their text, the
// largest shift compared and the lists appended. A field added to CollectionTally needs its line
// here, or merging loses it.
void add_tally(CollectionTally& into, const CollectionTally& from)
{
    into.files += from.files;
    into.exact += from.exact;
    into.data += from.data;
    into.timing += from.timing;
    into.structure += from.structure;
    into.unreadable += from.unreadable;
    into.skipped += from.skipped;
    into.failed += from.failed;
    into.files_written += from.files_written;
    into.written_sources += from.written_sources;
    into.kept += from.kept;
    into.refused += from.refused;
    into.rendered += from.rendered;
    into.with_notes_left_out += from.with_notes_left_out;
    into.notes_left_out += from.notes_left_out;
    // A flag and not a count: once either tally has sound, the merged one has it.
    into.sound = into.sound || from.sound;
    into.sound_seconds += from.sound_seconds;
    // A search through the vector instead of a sorted map keeps the reasons in the order first
    // met. With {a: 2} in `into` and {a: 1, b: 1} in `from`, the result is {a: 3, b: 1}.
    for (const auto& counted : from.reasons) {
        auto known = std::find_if(into.reasons.begin(), into.reasons.end(),
                                  [&](const auto& entry) { return entry.first == counted.first; });
        if (known != into.reasons.end())
            known->second += counted.second;
        else
            into.reasons.push_back(counted);
    }
    for (std::size_t i = 0; i < into.written_for.size(); ++i)
        into.written_for[i] += from.written_for[i];
    if (!from.largest_shift_source.empty() && from.largest_shift_seconds > into.largest_shift_seconds) {
        into.largest_shift_seconds = from.largest_shift_seconds;
        into.largest_shift_source = from.largest_shift_source;
    }
    // The two tallies must be different objects, since a vector cannot insert a range of its own
    // elements.
    into.missing_copies.insert(into.missing_copies.end(), from.missing_copies.begin(), from.missing_copies.end());
    into.copies_without_source.insert(into.copies_without_source.end(), from.copies_without_source.begin(),
                                      from.copies_without_source.end());
}

// count_checked calls this itself, so a file counted there must not be passed here as well, or its
// device counts twice.
void count_written_for(CollectionTally& tally, const DeviceReport& devices)
{
    ++tally.written_for[static_cast<std::size_t>(devices.written_for.device)];
}

void count_rendered(CollectionTally& tally, const std::vector<WrittenFile>& written)
{
    // The totals are gathered over all files of one source first, so that a source of several
    // songs adds at most one to the counts of sources.
    std::size_t left_out = 0;
    bool rendered = false;
    for (const WrittenFile& file : written) {
        rendered = rendered || !file.as_it_is;
        left_out += file.rendering.notes_not_received;
    }
    // A bool adds 0 or 1. Three rendered songs with 0, 4 and 2 notes left out add 1 to `rendered`,
    // 1 to `with_notes_left_out` and 6 to `notes_left_out`.
    tally.rendered += rendered;
    tally.with_notes_left_out += left_out > 0;
    tally.notes_left_out += left_out;
}

// Adds one to `files` and one to the count of its verdict. Skipped and failed files have no
// verdict and are not counted here.
void count_checked(CollectionTally& tally, const CheckResult& result, const std::string& source)
{
    ++tally.files;
    switch (result.verdict) {
    case Verdict::EXACT:
        ++tally.exact;
        break;
    case Verdict::DATA:
        ++tally.data;
        break;
    case Verdict::TIMING:
        ++tally.timing;
        break;
    case Verdict::STRUCTURE:
        ++tally.structure;
        break;
    case Verdict::UNREADABLE:
        ++tally.unreadable;
        break;
    }
    count_written_for(tally, result.devices);
    // The first of equal shifts stays: the files come in the order shown.
    if (result.timing_changes > 0 && result.largest_shift_seconds > tally.largest_shift_seconds) {
        // Shift and name are set together, because the table and the JSON look at the name to tell
        // whether there is a shift at all.
        tally.largest_shift_seconds = result.largest_shift_seconds;
        tally.largest_shift_source = source;
    }
}

std::string device_mark(const DeviceReport& devices)
{
    // Begins with a blank because the mark goes behind the text of a file's line.
    std::string mark = devices.written_for.likely ? " [likely written for " : " [written for ";
    switch (devices.written_for.device) {
    case Device::MT32:
        return mark + "the MT-32]";
    case Device::UNKNOWN:
    case Device::OTHER:
        // Leaves out the prefix built above, so the mark is the same whether the judgement is only
        // likely or not.
        return " [written for an unknown device]";
    default:
        return mark + std::string(device_names(devices.written_for.device).short_name) + ", not the MT-32]";
    }
}

// For the table alone: tally_json gives the names unescaped.
std::vector<std::string> escaped_names(const std::vector<std::string>& names)
{
    std::vector<std::string> shown;
    shown.reserve(names.size());
    for (const std::string& name : names)
        shown.push_back(escaped_name(name));
    return shown;
}

std::string tally_text(const CollectionTally& tally, CollectionForm form, bool every_line)
{
    std::string text = "\n";
    text += row("Files", tally.files, 0);
    if (form == CollectionForm::WRITE) {
        text += row("written", tally.written_sources);
        // Sources and files differ when a source makes several: one XMI file of three songs is 1
        // written and 3 files made. Where the numbers agree the row would say nothing new.
        if (tally.files_written != tally.written_sources)
            text += row("files made of them", tally.files_written, 4);
        text += row("kept (exist; --force replaces)", tally.kept);
        text += row("refused", tally.refused);
        if (tally.rendered > 0) {
            text += row("rendered as MT-32 music", tally.rendered);
            text += row("with notes left out", tally.with_notes_left_out, 4);
            text += row("notes left out", tally.notes_left_out, 4);
        }
        if (tally.sound) {
            // Rounded before it is split, so that a carry reaches the minutes and hours: 3599.6
            // seconds become 3600 and show as 1:00:00, where rounding the seconds alone would give
            // 0:59:60.
            auto whole = static_cast<std::uint64_t>(std::llround(tally.sound_seconds));
            char line[96];
            std::snprintf(line, sizeof line, "%4s%-30s %" PRIu64 ":%02" PRIu64 ":%02" PRIu64 "\n", "",
                          "of sound (hours)", whole / 3600, whole / 60 % 60, whole % 60);
            text += line;
        }
    } else {
        text += row("exact", tally.exact);
        text += row("data", tally.data);
        text += row("timing", tally.timing);
        text += row("structure", tally.structure);
        text += row("unreadable", tally.unreadable);
    }
    text += row("skipped (not music)", tally.skipped);
    text += row("failed to read or write", tally.failed);
    if (!tally.reasons.empty()) {
        text += "Why refused or kept\n";
        for (const auto& [reason, count] : tally.reasons) {
            char counted[32];
            std::snprintf(counted, sizeof counted, "%7zu  ", count);
            text += counted + reason + "\n";
        }
    }
    text += "Written for\n";
    // Devices without `answer` get no row, though count_written_for counts them too, so these rows
    // need not add up to the files. A row with a count of 0 is still shown.
    for (const DeviceNames& device : device_table)
        if (device.answer)
            text += row(device.short_name, count_for(tally, device.device));
    if (form != CollectionForm::WRITE) {
        if (tally.largest_shift_source.empty()) {
            text += "Largest timing shift: none\n";
        } else {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f s", tally.largest_shift_seconds);
            text += "Largest timing shift: " + std::string(seconds) + ", in " + escaped_name(tally.largest_shift_source) + "\n";
        }
    }
    if (form == CollectionForm::VERIFY) {
        // The colon appears only when names follow; with none, the line ends after the count and
        // add_cut_lines gets an empty list.
        text += plural(tally.missing_copies.size(), "source without a copy", "sources without a copy") +
                (tally.missing_copies.empty() ? "\n" : ":\n");
        add_cut_lines(text, escaped_names(tally.missing_copies), every_line);
        text += plural(tally.copies_without_source.size(), "copy without a source", "copies without a source") +
                (tally.copies_without_source.empty() ? "\n" : ":\n");
        add_cut_lines(text, escaped_names(tally.copies_without_source), every_line);
    }
    return text;
}

std::string no_music_words(const std::string& folder) { return "no Standard MIDI or XMI file under " + folder; }

std::string tally_json(const CollectionTally& tally, CollectionForm form)
{
    using nlohmann::ordered_json;
    // ordered_json keeps the keys in the order they are set here; the plain json type would sort
    // them by name.
    ordered_json summary;
    summary["files"] = tally.files;
    summary["exact"] = tally.exact;
    summary["data"] = tally.data;
    summary["timing"] = tally.timing;
    summary["structure"] = tally.structure;
    summary["unreadable"] = tally.unreadable;
    summary["skipped"] = tally.skipped;
    summary["failed"] = tally.failed;
    if (form == CollectionForm::WRITE) {
        summary["files_written"] = tally.files_written;
        summary["rendered"] = tally.rendered;
        summary["notes_left_out"] = {{"files", tally.with_notes_left_out}, {"notes", tally.notes_left_out}};
        if (tally.sound)
            summary["sound_seconds"] = to_microseconds(tally.sound_seconds);
    }
    // Set for every form, unlike the table, which shows these two rows for WRITE alone.
    summary["kept"] = tally.kept;
    summary["refused"] = tally.refused;
    ordered_json devices;
    for (const DeviceNames& device : device_table)
        if (device.answer)
            devices[std::string(device.json)] = count_for(tally, device.device);
    summary["written_for"] = std::move(devices);
    if (tally.largest_shift_source.empty()) {
        // Without a shift both keys are still there, as 0 and null, so a reader of the JSON need
        // not test for them.
        summary["largest_shift_seconds"] = 0;
        summary["largest_shift_source"] = nullptr;
    } else {
        summary["largest_shift_seconds"] = to_microseconds(tally.largest_shift_seconds);
        summary["largest_shift_source"] = tally.largest_shift_source;
    }
    if (form == CollectionForm::VERIFY) {
        summary["missing_copies"] = tally.missing_copies;
        summary["copies_without_source"] = tally.copies_without_source;
    }
    ordered_json document;
    document["summary"] = std::move(summary);
    // An indent of -1 keeps the document on one line, as JSON Lines needs. File names may hold
    // bytes that are no UTF-8; `replace` puts U+FFFD in their place, where the default handler
    // would throw. The `false` leaves other characters unescaped.
    return document.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}
