// SPDX-License-Identifier: GPL-2.0-or-later
#include "file_form.hpp"

#include "check_report.hpp"
#include "failure_words.hpp"
#include "words.hpp"
#include "writing_words.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

// An input shorter than first_bytes_read gives true, and as_read relies on that: it cuts a source
// only when this returns false, so there are then enough bytes to cut.
bool reads_past_first_bytes(std::span<const std::uint8_t> first_bytes)
{
    if (first_bytes.size() < first_bytes_read)
        return true;
    std::string_view tag(reinterpret_cast<const char*>(first_bytes.data()), first_bytes_read);
    return tag == "MThd" || tag == "FORM";
}

CheckStatus status_of(Verdict verdict)
{
    // DATA and TIMING share one status. UNREADABLE leaves the switch for the return at the end,
    // which also catches a value outside the enum; without a default, compilers can warn when a
    // new verdict is not handled.
    switch (verdict) {
    case Verdict::EXACT:
        return CheckStatus::EXACT;
    case Verdict::DATA:
    case Verdict::TIMING:
        return CheckStatus::DATA_OR_TIMING;
    case Verdict::STRUCTURE:
        return CheckStatus::STRUCTURE;
    case Verdict::UNREADABLE:
        break;
    }
    return CheckStatus::UNREADABLE;
}

FileOutcome failed_file(const FormOptions& options, const std::string& source, const std::string& copy,
                        const Failure& failure)
{
    FileOutcome outcome;
    const FailureEntry& entry = failure_entry(failure.kind);
    outcome.status = entry.status;
    outcome.failure = failure;
    std::string words = failure_words(failure);
    // FAILED and MISSING both become "error". For a file on its own in JSON the key also picks the
    // form: json_error, which names the copy too, or json_note.
    std::string_view key = entry.tallied == Tallied::REFUSED ? "refused" : entry.tallied == Tallied::KEPT ? "kept" : "error";
    // Alone, the tally stays untouched and, without JSON, `out` stays empty: the caller has only
    // the status and the failure to go by.
    if (options.layout == Layout::ALONE) {
        if (options.json)
            outcome.out = key == "error" ? json_error(source, copy, words)
                                         : json_note(source, std::string(key), words, JsonLayout::PRETTY);
        return outcome;
    }
    CollectionTally& tally = outcome.tally;
    tally.files = 1;
    // Refused and kept files are many in a mixed collection: each gets a
    // short line, and the table tells the whole reason once.
    std::string line = options.all ? words + ".\n" : escaped_name(source) + ": " + brief_words(failure) + ".\n";
    switch (entry.tallied) {
    case Tallied::FAILED:
        tally.failed = 1;
        outcome.out = words + "\n";
        break;
    case Tallied::REFUSED:
        tally.refused = 1;
        tally.reasons.emplace_back(reason_words(failure), 1);
        outcome.out = line;
        break;
    case Tallied::KEPT:
        tally.kept = 1;
        tally.reasons.emplace_back(reason_words(failure), 1);
        outcome.out = line;
        break;
    // A missing copy raises none of the failed, refused and kept counts; the source's name in
    // missing_copies is its only trace in the tally besides `files`.
    case Tallied::MISSING:
        tally.missing_copies.push_back(source);
        outcome.out = escaped_name(source) + ": " + words + ".\n";
        break;
    }
    // Replaces the text line chosen in the switch, so this has to come after it; the counts made
    // there hold for both kinds of output.
    if (options.json)
        outcome.out = json_note(source, std::string(key), words);
    return outcome;
}

// The file is tallied as one file and one skipped, yet `counts` is false; status and text keep
// their defaults.
FileOutcome skipped_file()
{
    FileOutcome outcome;
    outcome.counts = false;
    outcome.tally.files = 1;
    outcome.tally.skipped = 1;
    return outcome;
}

namespace {

// The first check option has the opposite sense of factory_patches, hence the negation.
CheckOptions check_options(const FormOptions& options) { return {!options.factory_patches, options.sounds}; }

WritingOptions writing_options(const FormOptions& options)
{
    return {check_options(options), options.any_device, {options.loops}};
}

// Cuts a source without a known tag to its first bytes, so the result is the same whether the
// caller read the whole file or only its beginning.
std::span<const std::uint8_t> as_read(std::span<const std::uint8_t> source)
{
    return reads_past_first_bytes(source) ? source : source.first(first_bytes_read);
}

// The verdict line with the device mark, and with --all the report's other
// lines after it, the device warning left out (the mark says it).
std::string row_text(const FormOptions& options, const CheckResult& result, const ReportNames& names)
{
    std::string line = verdict_line(result, names) + device_mark(result.devices) + "\n";
    if (!options.all)
        return line;
    std::string report = text_report(result, names, true);
    // Skips the report's first line, since `line` stands in for it. A report without a line feed
    // is kept whole: npos + 1 wraps round to 0.
    std::size_t rest = report.find('\n') + 1;
    // The warning is dropped only where it stands directly behind the first line, its line feed
    // included. With a first line of 20 characters `rest` is 21, and a warning of 30 moves it to
    // 52. Anywhere else the warning stays in the report.
    if (std::string warning = device_warning(result.devices, names.source); !warning.empty())
        if (report.compare(rest, warning.size() + 1, warning + "\n") == 0)
            rest += warning.size() + 1;
    return line + report.substr(rest) + "\n";
}

std::string alone_text(const FormOptions& options, const CheckResult& result, const ReportNames& names)
{
    // The map warnings go ahead of the report here; the JSON reports get them through ReportNames
    // instead.
    std::string text;
    for (const std::string& warning : options.map_warnings)
        text += "Warning: " + warning + ".\n";
    return text + text_report(result, names, options.all);
}

FileOutcome checked(const FormOptions& options, const FileInput& input, std::span<const std::uint8_t> source,
                    const PatchTable& table)
{
    FileOutcome outcome;
    // Stays empty for every form but VERIFY, so the check runs without a copy and the copy's
    // length and name are left out below.
    std::optional<std::span<const std::uint8_t>> copy;
    if (options.form == FileForm::VERIFY)
        copy = input.copy;
    outcome.result = check_conversion(source, table, copy, check_options(options));
    CheckResult& result = outcome.result;
    // Of a source that is no music only the first bytes are read; its
    // length is still the file's.
    if (!reads_past_first_bytes(input.source) && input.length >= 0)
        result.source_length = static_cast<std::uint64_t>(input.length);
    // A negative length leaves what check_conversion set; 0 counts as a real length.
    if (copy && input.copy_length >= 0)
        result.copy_length = static_cast<std::uint64_t>(input.copy_length);
    ReportNames names{input.name, copy ? input.copy_name : std::string(), options.map, options.map_warnings};
    outcome.status = status_of(result.verdict);
    // Tallied in both layouts, unlike failed_file, which leaves the tally alone for a file on its
    // own.
    count_checked(outcome.tally, result, input.name);
    if (options.layout == Layout::ROW)
        outcome.out = options.json ? json_report(result, names, JsonLayout::ONE_LINE) : row_text(options, result, names);
    else
        outcome.out = options.json ? json_report(result, names) : alone_text(options, result, names);
    return outcome;
}

FileOutcome refused(const FormOptions& options, const FileInput& input, const Failure& refusal,
                    const DeviceReport& devices)
{
    // In a row failed_file words and tallies the refusal, and the devices are counted although
    // nothing is written. Alone, `out` stays empty even with JSON, and the caller has to word
    // `failure` itself.
    if (options.layout == Layout::ROW) {
        FileOutcome outcome = failed_file(options, input.name, "", refusal);
        count_written_for(outcome.tally, devices);
        return outcome;
    }
    FileOutcome outcome;
    outcome.status = failure_status(refusal.kind);
    outcome.failure = refusal;
    return outcome;
}

// What a writing form has planned, before its files are in place.
FileOutcome planned(const FileInput& input, const DeviceReport& devices, bool warn, std::size_t files)
{
    FileOutcome outcome;
    if (warn)
        outcome.warnings.push_back(device_warning(devices, input.name));
    outcome.tally.files = 1;
    // Sources and files are counted apart: a source that gives three files adds 1 here and 3 to
    // files_written.
    outcome.tally.written_sources = 1;
    outcome.tally.files_written = files;
    count_written_for(outcome.tally, devices);
    return outcome;
}

std::string_view format_name(bool standard) { return standard ? "smf" : "xmi"; }

std::string written_text(const FormOptions& options, const WritingWords& words, const WritingPlan& plan,
                         const std::string& name)
{
    std::vector<std::string> remarks = remark_words(plan);
    // Alone, the device mark is left empty and the remarks are always added; in a row the mark is
    // passed on and the remarks, indented, need --all.
    if (options.layout == Layout::ALONE) {
        std::string text = words.written(plan, name, "");
        for (const std::string& remark : remarks)
            text += remark + "\n";
        return text;
    }
    std::string text = words.written(plan, name, device_mark(*plan.devices));
    if (options.all)
        for (const std::string& remark : remarks)
            text += "  " + remark + "\n";
    return text;
}

// A writing form's files, as its row plans and words them.
FileOutcome written_files(const FormOptions& options, const FileInput& input, std::span<const std::uint8_t> source,
                          const PatchTable& table, const WritingForm& row)
{
    WritingPlan plan = plan_writing(
        row, writing_options(options),
        {source, input.name, input.destination, options.song, table, options.separators});
    // Leaves before planned() counts the source as written. The devices are dereferenced on this
    // path too, so plan_writing has to set them even when it refuses.
    if (plan.refusal)
        return refused(options, input, plan.refusal, *plan.devices);
    FileOutcome outcome = planned(input, *plan.devices, plan.device_warning, plan.written.size());
    if (row.renders)
        count_rendered(outcome.tally, plan.written);
    // From here on plan.files is moved from, so nothing that words the plan may depend on it.
    outcome.files = std::move(plan.files);
    // Options and name are captured by value because the closure can outlive this call inside
    // `worded`. The row is held by reference, so it must live at least as long as the outcome.
    auto words = [options, &row, name = input.name](const WritingPlan& plan) {
        if (options.json)
            return json_written(name, options.map, std::string(format_name(plan.standard)), plan.written,
                                remark_words(plan),
                                options.layout == Layout::ROW ? JsonLayout::ONE_LINE : JsonLayout::PRETTY);
        return written_text(options, *writing_words(row.form), plan, name);
    };
    // A row worded after its files are made leaves `out` empty for now and hands over a function
    // to call once the sounds are known.
    if (!row.worded_after) {
        outcome.out = words(plan);
        return outcome;
    }
    // Brings the moved-from member to a known empty state before the plan goes into the closure.
    plan.files.clear();
    outcome.worded = [words, plan = std::move(plan)](const std::vector<SoundMade>& made) mutable {
        // Pairs sounds with files by position and stops at the shorter list: with three files and
        // two sounds, the third file keeps the sound it was planned with.
        for (std::size_t i = 0; i < plan.written.size() && i < made.size(); ++i)
            plan.written[i].sound = made[i];
        return words(plan);
    };
    return outcome;
}

} // namespace

FileOutcome work_on_file(const FormOptions& options, const FileInput& input, const PatchTable& table)
{
    std::span<const std::uint8_t> source = as_read(input.source);
    // A form without a writing row gives null and is handled as a check.
    if (const WritingForm* row = writing_form(options.form))
        return written_files(options, input, source, table, *row);
    return checked(options, input, source, table);
}
