// SPDX-License-Identifier: GPL-2.0-or-later
#include "file_form.hpp"

#include "check_report.hpp"
#include "failure_words.hpp"
#include "words.hpp"
#include "writing_plan.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

bool reads_past_first_bytes(std::span<const std::uint8_t> first_bytes)
{
    if (first_bytes.size() < first_bytes_read)
        return true;
    std::string_view tag(reinterpret_cast<const char*>(first_bytes.data()), first_bytes_read);
    return tag == "MThd" || tag == "FORM";
}

CheckStatus status_of(Verdict verdict)
{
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
    std::string_view key = entry.tallied == Tallied::REFUSED ? "refused" : entry.tallied == Tallied::KEPT ? "kept" : "error";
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
    case Tallied::MISSING:
        tally.missing_copies.push_back(source);
        outcome.out = escaped_name(source) + ": " + words + ".\n";
        break;
    }
    if (options.json)
        outcome.out = json_note(source, std::string(key), words);
    return outcome;
}

FileOutcome skipped_file()
{
    FileOutcome outcome;
    outcome.counts = false;
    outcome.tally.files = 1;
    outcome.tally.skipped = 1;
    return outcome;
}

namespace {

CheckOptions check_options(const FormOptions& options) { return {!options.factory_patches, options.sounds}; }

WritingOptions writing_options(const FormOptions& options)
{
    return {check_options(options), options.any_device, {options.loops}};
}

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
    std::size_t rest = report.find('\n') + 1;
    if (std::string warning = device_warning(result.devices, names.source); !warning.empty())
        if (report.compare(rest, warning.size() + 1, warning + "\n") == 0)
            rest += warning.size() + 1;
    return line + report.substr(rest) + "\n";
}

std::string alone_text(const FormOptions& options, const CheckResult& result, const ReportNames& names)
{
    std::string text;
    for (const std::string& warning : options.map_warnings)
        text += "Warning: " + warning + ".\n";
    return text + text_report(result, names, options.all);
}

FileOutcome checked(const FormOptions& options, const FileInput& input, std::span<const std::uint8_t> source,
                    const PatchTable& table)
{
    FileOutcome outcome;
    std::optional<std::span<const std::uint8_t>> copy;
    if (options.form == FileForm::VERIFY)
        copy = input.copy;
    outcome.result = check_conversion(source, table, copy, check_options(options));
    CheckResult& result = outcome.result;
    // Of a source that is no music only the first bytes are read; its
    // length is still the file's.
    if (!reads_past_first_bytes(input.source) && input.length >= 0)
        result.source_length = static_cast<std::uint64_t>(input.length);
    if (copy && input.copy_length >= 0)
        result.copy_length = static_cast<std::uint64_t>(input.copy_length);
    ReportNames names{input.name, copy ? input.copy_name : std::string(), options.map, options.map_warnings};
    outcome.status = status_of(result.verdict);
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
    outcome.tally.written_sources = 1;
    outcome.tally.files_written = files;
    count_written_for(outcome.tally, devices);
    return outcome;
}

std::string_view format_name(bool standard) { return standard ? "smf" : "xmi"; }

FileOutcome exact_copy(const FormOptions& options, const FileInput& input, std::span<const std::uint8_t> source,
                       const PatchTable& table)
{
    WritingPlan written =
        plan_for_writing(writing_options(options), source, input.name, input.destination, WrittenAs::EXACT_COPY);
    if (written.refusal)
        return refused(options, input, written.refusal, written.plan.devices);
    auto plan = std::make_shared<const ExactPlan>(std::move(written.plan));
    FileOutcome outcome = planned(input, plan->devices, written.device_warning, 1);
    bool standard = music_format_of(source) != MusicFormat::XMI;
    outcome.files.push_back({input.destination, {}, [plan, source, &table](ByteSink& sink) {
                                 return write_exact_copy(source, *plan, table, sink);
                             }, standard ? MusicFormat::SMF : MusicFormat::XMI});
    std::string said = exact_copy_written(input.destination, input.name, *plan);
    if (options.json) {
        outcome.out = json_written(input.name, options.map, std::string(format_name(standard)),
                                   {exact_copy_file(input.destination, *plan)}, {},
                                   options.layout == Layout::ROW ? JsonLayout::ONE_LINE : JsonLayout::PRETTY);
    } else if (options.layout == Layout::ALONE) {
        outcome.out = said + "\n";
    } else {
        outcome.out = said + device_mark(plan->devices) + "\n";
    }
    return outcome;
}

std::string smf_text(const FormOptions& options, const SmfPlan& smf, const std::string& name)
{
    if (options.layout == Layout::ALONE) {
        std::string text = smf_files_written(smf, name);
        for (const std::string& remark : smf.remarks)
            text += remark + "\n";
        return text;
    }
    std::string text = smf_files_written(smf, name, device_mark(smf.plan.devices));
    if (options.all)
        for (const std::string& remark : smf.remarks)
            text += "  " + remark + "\n";
    return text;
}

FileOutcome smf_files(const FormOptions& options, const FileInput& input, std::span<const std::uint8_t> source,
                      const PatchTable& table)
{
    auto smf = std::make_shared<SmfPlan>();
    plan_smf(writing_options(options), source, input.name, input.destination, options.song, table, *smf,
             options.separators);
    if (smf->refusal)
        return refused(options, input, smf->refusal, smf->plan.devices);
    FileOutcome outcome = planned(input, smf->plan.devices, smf->device_warning, smf->written.size());
    count_rendered(outcome.tally, smf->written);
    if (options.json)
        outcome.out = json_written(input.name, options.map, std::string(format_name(smf->standard)), smf->written,
                                   smf->remarks, options.layout == Layout::ROW ? JsonLayout::ONE_LINE : JsonLayout::PRETTY);
    else
        outcome.out = smf_text(options, *smf, input.name);
    for (const WrittenFile& entry : smf->written)
        outcome.files.push_back(
            {entry.file, std::move(smf->conversion.songs[entry.song - 1].bytes), {}, MusicFormat::SMF});
    return outcome;
}

} // namespace

FileOutcome work_on_file(const FormOptions& options, const FileInput& input, const PatchTable& table)
{
    std::span<const std::uint8_t> source = as_read(input.source);
    switch (options.form) {
    case FileForm::CHECK:
    case FileForm::VERIFY:
        break;
    case FileForm::WRITE_EXACT:
        return exact_copy(options, input, source, table);
    case FileForm::WRITE_SMF:
        return smf_files(options, input, source, table);
    }
    return checked(options, input, source, table);
}
