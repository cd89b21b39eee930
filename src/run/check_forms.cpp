// SPDX-License-Identifier: GPL-2.0-or-later
#include "check_forms.hpp"

#include "audio_files.hpp"
#include "check_output.hpp"
#include "writing_forms.hpp"
#include "platform.hpp"

#include <new>

Failure read_failure(const std::string& name, const FileRead& read, std::uint64_t limit)
{
    switch (read.status) {
    case ReadStatus::DONE:
        break;
    case ReadStatus::CANNOT_OPEN:
    case ReadStatus::READ_FAILED:
        return {.kind = FailureKind::CANNOT_READ, .name = name, .why = read.why};
    case ReadStatus::TOO_LARGE:
        return {.kind = FailureKind::TOO_LARGE, .name = name, .number = limit};
    case ReadStatus::NOT_A_FILE: // skipped, by the caller
        break;
    }
    return {};
}

Failure place_failure(const PlaceResult& placed)
{
    FailureKind kind = FailureKind::NONE;
    switch (placed.status) {
    case PlaceStatus::DONE:
        return {};
    case PlaceStatus::SAME_AS_SOURCE:
        kind = FailureKind::SAME_AS_SOURCE;
        break;
    case PlaceStatus::NOT_A_FILE:
        kind = FailureKind::DESTINATION_NOT_A_FILE;
        break;
    case PlaceStatus::EXISTS:
        kind = FailureKind::EXISTS;
        break;
    case PlaceStatus::CANNOT_CREATE:
        kind = FailureKind::CANNOT_CREATE;
        break;
    case PlaceStatus::WRITE_FAILED:
        kind = FailureKind::WRITE_FAILED;
        break;
    case PlaceStatus::APPEARED:
        kind = FailureKind::APPEARED;
        break;
    case PlaceStatus::CANNOT_PLACE:
        kind = FailureKind::CANNOT_PLACE;
        break;
    case PlaceStatus::STOPPED:
        kind = FailureKind::INTERRUPTED_WRITING;
        break;
    }
    return {.kind = kind, .name = placed.name, .why = placed.why};
}

std::vector<NewFile> new_files(const std::vector<PlannedFile>& planned)
{
    std::vector<NewFile> files;
    for (const PlannedFile& file : planned) {
        if (file.write)
            files.push_back({file.name, file.write});
        else
            files.push_back({file.name, [&file](ByteSink& sink) { return sink.write(file.bytes); }});
    }
    return files;
}

namespace {

// What the file `name` holds, by its first bytes: NONE when it is neither
// music nor sound, or cannot be read.
FileKind kind_held_by(const std::string& name)
{
    // A FIFO or a device is never opened: it holds nothing to keep.
    FileHandle file = open_regular_for_reading(name.c_str());
    if (!is_open(file))
        return FileKind::NONE;
    std::vector<std::uint8_t> head;
    bool read = read_first_bytes(file, format_probe_size, head);
    close_file(file);
    return read ? file_kind_of(head) : FileKind::NONE;
}

bool holds_music(const std::string& name)
{
    FileKind held = kind_held_by(name);
    return held == FileKind::SMF || held == FileKind::XMI;
}

} // namespace

std::string extension_in_lower_case(const std::string& name)
{
    std::string extension = name.substr(extension_at(name, path_separators));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

Failure kind_refusal(const std::vector<PlannedFile>& planned)
{
    for (const PlannedFile& file : planned) {
        FileKind held = kind_held_by(file.name);
        for (const WritingForm& row : writing_forms())
            for (const KindRefusal& refusal : row.kind_refusals)
                if (file.format == refusal.written && held == refusal.held)
                    return {refusal.refusal, file.name};
        std::string extension = extension_in_lower_case(file.name);
        for (const WritingForm& row : writing_forms())
            for (const NameRefusal& refusal : row.name_refusals)
                if (file.format == refusal.written && extension == refusal.extension)
                    return {refusal.refusal, file.name};
    }
    return {};
}

namespace {

// Names given the wrong way round: the source named is not there, and the
// destination is music.
Failure swapped_names(const Options& options)
{
    if (!options.writes() || probe_destination(options.names[0].c_str(), {}) != Probe::ABSENT ||
        !holds_music(options.destination))
        return {};
    return {.kind = FailureKind::SWAPPED_NAMES,
            .name = std::string(writing_form(options.file.form)->option),
            .other = options.names[0],
            .destination = options.destination};
}

// A file that could not be read or held, or was not to be written or could
// not be: said on standard error and, for a script reading --json, as a
// document of its own.
CheckStatus file_failed(const Options& options, const Failure& failure)
{
    std::string copy = options.file.form == FileForm::VERIFY ? options.names[1] : "";
    FileOutcome outcome = failed_file(options.file, options.names[0], copy, failure);
    complain(failure);
    if (!outcome.out.empty())
        say(outcome.out);
    return outcome.status;
}

// A signal ended a writing form before anything was put in place.
CheckStatus stopped(const Options& options)
{
    file_failed(options, {.kind = FailureKind::INTERRUPTED_WRITING});
    return stopped_status();
}

// Reads the files, then checks, verifies or writes. `working_on` names the
// file being read or checked, for a failure to name.
CheckStatus check_files(const Options& options, const PatchTable& table, std::string& working_on)
{
    std::vector<std::uint8_t> source;
    FileRead read =
        read_bounded(options.names[0], options.max_size, source, first_bytes_read, reads_past_first_bytes);
    // A signal that ended the wait for a pipe fails the read too.
    if (interrupted())
        return stopped(options);
    if (Failure failure = read_failure(options.names[0], read, options.max_size)) {
        if (Failure swapped = swapped_names(options))
            return complain(swapped);
        return file_failed(options, failure);
    }
    FileInput input{options.names[0], source, read.size};
    std::vector<std::uint8_t> copy;
    if (options.file.form == FileForm::VERIFY) {
        working_on = options.names[1];
        // Of a source that is no music only the first bytes are read.
        std::int64_t source_length = reads_past_first_bytes(source) ? static_cast<std::int64_t>(source.size()) : read.size;
        FileRead copy_read = read_copy(options.names[1], source_length, options.max_size, false, copy);
        if (Failure failure = read_failure(options.names[1], copy_read, options.max_size))
            return file_failed(options, failure);
        working_on = options.names[0];
        input.copy_name = options.names[1];
        input.copy = copy;
        input.copy_length = copy_read.first_bytes_only ? copy_read.size : -1;
    }
    input.destination = options.destination;

    FileOutcome outcome = work_on_file(options.file, input, table);
    for (const std::string& warning : outcome.warnings)
        warn(warning);
    if (outcome.failure)
        return file_failed(options, outcome.failure);
    if (Failure failure = kind_refusal(outcome.files))
        return file_failed(options, failure);
    if (!outcome.files.empty()) {
        std::vector<SoundMade> made;
        std::string why;
        std::vector<NewFile> files = outcome.worded ? audio_new_files(outcome.files, options, made, why, interrupted)
                                                    : new_files(outcome.files);
        PlaceResult placed = write_files_together(files, options.names[0], options.force, interrupted);
        if (placed.status == PlaceStatus::STOPPED)
            return stopped(options);
        if (placed.status == PlaceStatus::WRITE_FAILED && !why.empty())
            return file_failed(options, {.kind = FailureKind::AUDIO_FAILED, .name = placed.name, .why = why});
        if (Failure failure = place_failure(placed))
            return file_failed(options, failure);
        if (outcome.worded)
            outcome.out = outcome.worded(made);
    }
    say(outcome.out);
    // What was put in place is said; the run still ends as the signal asked.
    if (interrupted()) {
        complain({.kind = FailureKind::INTERRUPTED_WRITING, .count = outcome.files.size()});
        return stopped_status();
    }
    return outcome.status;
}

} // namespace

CheckStatus run_one_file(const Options& options, const PatchTable& table)
{
    // Memory that cannot be had ends the check with a message, never the
    // process; by the time it is caught the file's bytes are released again.
    std::string working_on = options.names[0];
    if (options.writes())
        catch_interrupts();
    CheckStatus status;
    try {
        status = check_files(options, table, working_on);
    } catch (const std::bad_alloc&) {
        status = file_failed(options, {FailureKind::NO_MEMORY, working_on});
    }
    // A signal ends the run as the signal asked, whatever else went wrong;
    // one that comes once all is in place leaves the run done.
    if (options.writes() && interrupted() && status == CheckStatus::FILE_FAILED)
        return stopped_status();
    return status;
}
