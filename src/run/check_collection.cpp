// SPDX-License-Identifier: GPL-2.0-or-later
#include "check_collection.hpp"

#include "check_forms.hpp"
#include "check_output.hpp"
#include "check_rows.hpp"
#include "collection.hpp"
#include "collection_report.hpp"
#include "failure_words.hpp"
#include "platform.hpp"
#include "audio_files.hpp"
#include "writing_forms.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

struct Run {
    const Options& options;
    const PatchTable& table;
    CollectionForm form = CollectionForm::CHECK;
    const WritingForm* writing = writing_form(options.file.form); // none unless the form writes
    // The files' extension over a folder, where it is not the row's.
    std::string extension = options.file.form == FileForm::WRITE_AUDIO ? audio_extension(options) : "";
    std::vector<CollectionFile> files;
    std::unordered_map<std::string, CollectionFile> copies; // by the key of their path under the folder of copies
    std::vector<std::string> copies_without_source;
    std::map<std::size_t, Failure> clashes; // files not to be written: why
    std::map<FileIdentity, std::string> sources; // every source of the run, by what it is: its name shown
    ReadBudget budget;
    std::atomic<bool> writing_failed{false};
    // The first file, in order, whose failure stops the writing: those
    // after it that are not begun yet are not begun at all.
    std::atomic<std::size_t> stops_at{SIZE_MAX};
    // Files are made durable many at a time, not each on its own.
    bool sync_together = file_system_sync_exists();
    std::mutex folders_mutex;
    std::unordered_set<std::string> folders_made;

    // Makes a folder beneath OUTDIR once, however many files go into it,
    // never through a link.
    FolderMade made_folder(const std::string& relative)
    {
        {
            std::lock_guard lock(folders_mutex);
            if (folders_made.contains(relative))
                return FolderMade::DONE;
        }
        FolderMade made = make_folders_beneath(options.destination, relative);
        if (made != FolderMade::DONE)
            return made;
        std::lock_guard lock(folders_mutex);
        folders_made.insert(relative);
        return FolderMade::DONE;
    }

    Run(const Options& o, const PatchTable& t) : options(o), table(t), budget(o.max_size)
    {
        if (o.writes())
            form = CollectionForm::WRITE;
        else if (o.file.form == FileForm::VERIFY)
            form = CollectionForm::VERIFY;
    }
};

Row failed_row(const Run& run, const std::string& shown, const Failure& failure)
{
    return row_of(failed_file(run.options.file, shown, "", failure));
}

// Reads a file of the collection; the row it makes alone when it cannot be
// read or is not music.
std::optional<Row> read_source(const Run& run, const CollectionFile& file, BudgetHold& hold,
                               std::vector<std::uint8_t>& source, CollectionRead& read)
{
    read = read_collection_file(file.path, run.options.max_size, hold, source);
    if (read.read.status == ReadStatus::NOT_A_FILE)
        return row_of(skipped_file());
    if (Failure failure = read_failure(file.shown, read.read, run.options.max_size))
        return failed_row(run, file.shown, failure);
    if (read.format == MusicFormat::NONE)
        return row_of(skipped_file());
    return std::nullopt;
}

// The check form and the verify form, for one file.
Row check_file(Run& run, const CollectionFile& file)
{
    BudgetHold hold(run.budget);
    auto copy_entry = run.copies.find(name_key(file.relative));
    // A source and its copy are held together, taken at once: a thread
    // holding one while it waits for room for the other could wait forever
    // on another doing the same.
    if (copy_entry != run.copies.end())
        hold.ensure(file.size + copy_entry->second.size);
    std::vector<std::uint8_t> source;
    CollectionRead read;
    if (std::optional<Row> row = read_source(run, file, hold, source, read))
        return std::move(*row);
    FileInput input{file.shown, source, read.read.size};
    std::vector<std::uint8_t> copy;
    if (run.form == CollectionForm::VERIFY) {
        if (copy_entry == run.copies.end())
            return failed_row(run, file.shown, {FailureKind::NO_COPY, file.shown, run.options.names[1]});
        const CollectionFile& copy_file = copy_entry->second;
        hold.ensure(static_cast<std::uint64_t>(std::max<std::int64_t>(read.read.size, 0)) + copy_file.size);
        FileRead copy_read = read_copy(copy_file.path, static_cast<std::int64_t>(source.size()),
                                       run.options.max_size, true, copy);
        // A copy that is no file any more is missing.
        if (copy_read.status == ReadStatus::NOT_A_FILE)
            return failed_row(run, file.shown, {FailureKind::NO_COPY, file.shown, run.options.names[1]});
        if (Failure failure = read_failure(copy_file.path, copy_read, run.options.max_size))
            return failed_row(run, file.shown, failure);
        input.copy_name = copy_file.path;
        input.copy = copy;
        input.copy_length = copy_read.first_bytes_only ? copy_read.size : -1;
    }
    return row_of(work_on_file(run.options.file, input, run.table));
}

// Where a file's copy goes under OUTDIR, '/' between folders.
std::string relative_destination(const Run& run, const CollectionFile& file)
{
    return folder_file_name(*run.writing, file.relative, run.extension);
}

std::string destination_of(const Run& run, const CollectionFile& file)
{
    return join_path(run.options.destination, native_separators(relative_destination(run, file)));
}

// The first folder of `relative` beneath OUTDIR that is a link, as a name
// to show; the whole folder when none can be told.
std::string link_in(const Run& run, const std::string& relative)
{
    std::size_t cut = 0;
    while ((cut = relative.find('/', cut + 1)) != std::string::npos) {
        std::string part = relative.substr(0, cut);
        if (make_folders_beneath(run.options.destination, part) != FolderMade::DONE)
            return join_path(run.options.destination, native_separators(part));
    }
    return join_path(run.options.destination, native_separators(relative));
}

// A copy that is not to be written where it would go: a name too long for
// its file system, or a source of this run there already, under any name.
Failure destination_refusal(const Run& run, const std::vector<PlannedFile>& planned)
{
    for (const PlannedFile& file : planned) {
        if (!name_fits(file.name))
            return {FailureKind::NAME_TOO_LONG, file.name};
        FileIdentity identity = file_identity(file.name.c_str());
        if (!identity.known)
            continue;
        if (auto source = run.sources.find(identity); source != run.sources.end())
            return {.kind = FailureKind::SOURCE_OF_RUN, .name = file.name, .other = source->second};
    }
    return {};
}

// A failure that the next file would meet too (a full disk, a folder that
// takes no files) stops the writing.
Row stopping_row(Run& run, std::size_t index, const std::string& shown, const Failure& failure)
{
    Row row = failed_row(run, shown, failure);
    if (failure_entry(failure.kind).tallied == Tallied::FAILED) {
        row.stop = failure;
        std::size_t first = run.stops_at;
        while (index < first && !run.stops_at.compare_exchange_weak(first, index)) {
        }
        run.writing_failed = true;
    }
    return row;
}

// A file that was not put in place: kept when its name was taken, refused
// when it is the source, failed (and the writing stopped) when the system
// failed. What it was written for still counts.
Row not_placed(Run& run, std::size_t index, const std::string& shown, const PlaceResult& placed,
               const CollectionTally& planned)
{
    Row row = stopping_row(run, index, shown, place_failure(placed));
    row.tally.written_for = planned.written_for;
    return row;
}

// The writing forms, for one file.
Row write_file(Run& run, const CollectionFile& file, std::size_t index)
{
    BudgetHold hold(run.budget);
    std::vector<std::uint8_t> source;
    CollectionRead read;
    if (std::optional<Row> row = read_source(run, file, hold, source, read))
        return std::move(*row);
    if (auto clash = run.clashes.find(index); clash != run.clashes.end())
        return failed_row(run, file.shown, clash->second);

    FileInput input{file.shown, source, read.read.size};
    input.destination = destination_of(run, file);
    FileOutcome outcome = work_on_file(run.options.file, input, run.table);
    if (outcome.failure)
        return row_of(std::move(outcome));
    // A file before the one that stopped the writing is still written, and
    // shown and counted; one after it is not begun.
    if (index > run.stops_at)
        return {};
    auto refused = [&](const Failure& refusal) {
        Row row = failed_row(run, file.shown, refusal);
        row.tally.written_for = outcome.tally.written_for;
        return row;
    };
    if (Failure refusal = kind_refusal(outcome.files))
        return refused(refusal);
    std::string relative = relative_destination(run, file);
    if (std::string folder = folder_of(relative); !folder.empty()) {
        FolderMade made = run.made_folder(folder);
        if (made == FolderMade::LINK)
            return refused({.kind = FailureKind::LINK_IN_OUT, .name = link_in(run, relative), .destination = input.destination});
        if (made == FolderMade::FAILED)
            return stopping_row(run, index, file.shown,
                                {.kind = FailureKind::CANNOT_MAKE_FOLDER,
                                 .name = join_path(run.options.destination, folder),
                                 .why = last_error_text()});
    }
    if (Failure refusal = destination_refusal(run, outcome.files))
        return refused(refusal);
    auto prepared = std::make_unique<PreparedFiles>();
    std::vector<SoundMade> made;
    std::string why;
    std::vector<NewFile> files = outcome.worded
                                     ? audio_new_files(outcome.files, run.options, made, why, interrupted)
                                     : new_files(outcome.files);
    PlaceResult placed = prepare_files(files, file.path, run.options.force, !run.sync_together, *prepared,
                                       outcome.worded ? interrupted : nullptr);
    // A signal gives a long rendering up; the run ends as the signal asked.
    if (placed.status == PlaceStatus::STOPPED)
        return {};
    if (placed.status == PlaceStatus::WRITE_FAILED && !why.empty())
        return stopping_row(run, index, file.shown,
                            {.kind = FailureKind::AUDIO_FAILED, .name = placed.name, .why = why});
    if (placed.status == PlaceStatus::DONE && !run.sync_together)
        placed = place_prepared(*prepared);
    if (placed.status != PlaceStatus::DONE)
        return not_placed(run, index, file.shown, placed, outcome.tally);
    if (outcome.worded) {
        outcome.out = outcome.worded(made);
        outcome.tally.sound = true;
        for (const SoundMade& sound : made)
            outcome.tally.sound_seconds += sound.seconds;
    }
    Row row = row_of(std::move(outcome));
    if (run.sync_together) {
        row.pending = std::move(prepared);
        row.shown = file.shown;
    }
    return row;
}

Row work_on(Run& run, std::size_t index)
{
    const CollectionFile& file = run.files[index];
    if (!file.unlisted.empty())
        return failed_row(run, file.shown, {.kind = FailureKind::FOLDER_UNREADABLE, .name = file.shown, .why = file.unlisted});
    if (file.kind != EntryKind::FILE)
        return row_of(skipped_file());
    try {
        return run.form == CollectionForm::WRITE ? write_file(run, file, index) : check_file(run, file);
    } catch (const std::bad_alloc&) {
        return failed_row(run, file.shown, {FailureKind::NO_MEMORY, file.shown});
    }
}

bool inside(const std::string& folder, const std::string& other)
{
    std::string a = name_key(folder);
    std::string b = name_key(other);
    if (a == b)
        return true;
    // name_key puts '/' between folders on every system.
    if (!b.empty() && b.back() != '/')
        b += '/';
    return a.starts_with(b);
}

// Whether a stem is another's with "-N" behind it ("intro-2" of "intro"):
// the songs of "intro.xmi" may take either name.
std::string numbered_base(const std::string& stem)
{
    std::size_t dash = stem.rfind('-');
    if (dash == std::string::npos || dash + 1 == stem.size() || dash == 0 ||
        stem.find_first_not_of("0123456789", dash + 1) != std::string::npos)
        return "";
    return stem.substr(0, dash);
}

bool is_music(const CollectionFile& file)
{
    FileHandle handle = open_without_waiting(file.path.c_str());
    if (!is_open(handle))
        return true; // its own line will say why it cannot be read
    if (regular_file_size(handle) < 0) {
        close_file(handle);
        return false;
    }
    std::vector<std::uint8_t> head;
    bool read = read_first_bytes(handle, format_probe_size, head);
    close_file(handle);
    return !read || music_format_of(head) != MusicFormat::NONE;
}

// Each file, and the files whose copies' names meet its own.
std::map<std::size_t, std::vector<std::size_t>> names_that_meet(const Run& run, const WritingForm& row)
{
    std::unordered_map<std::string, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        const CollectionFile& file = run.files[i];
        if (file.kind == EntryKind::FILE && file.unlisted.empty())
            by_key[name_key(folder_file_stem(row, file.relative, run.extension))].push_back(i);
    }
    std::map<std::size_t, std::vector<std::size_t>> meets;
    for (const auto& [key, group] : by_key) {
        for (std::size_t a : group)
            for (std::size_t b : group)
                if (a != b)
                    meets[a].push_back(b);
        if (!row.numbered_songs)
            continue;
        if (auto base = by_key.find(numbered_base(key)); base != by_key.end())
            for (std::size_t a : group)
                for (std::size_t b : base->second) {
                    meets[a].push_back(b);
                    meets[b].push_back(a);
                }
    }
    return meets;
}

// Sources whose copies would take one name are both refused, found before
// anything is written. Only the few files whose names meet are opened, to
// leave out those that are no music and will write nothing.
void find_clashes(Run& run)
{
    const WritingForm& row = *run.writing;
    std::unordered_map<std::size_t, bool> music;
    auto music_at = [&](std::size_t i) {
        auto known = music.find(i);
        return known != music.end() ? known->second : (music[i] = is_music(run.files[i]));
    };
    for (auto& [file, others] : names_that_meet(run, row)) {
        if (!music_at(file))
            continue;
        std::sort(others.begin(), others.end());
        others.erase(std::unique(others.begin(), others.end()), others.end());
        for (std::size_t other : others) {
            if (!music_at(other))
                continue;
            run.clashes[file] = {.kind = row.clash,
                                 .name = run.files[file].shown,
                                 .other = run.files[other].shown,
                                 .destination = destination_of(run, run.files[other])};
            break;
        }
    }
}

// A name a music file would have, for OUTDIR, is most likely a source
// named where the folder of copies goes.
bool named_like_music(const std::string& name)
{
    std::string extension = extension_in_lower_case(name);
    return extension == ".mid" || extension == ".midi" || extension == ".xmi" || extension == ".rmi" ||
           extension == ".wav" || extension == ".flac" || extension == ".ogg" || extension == ".opus" ||
           extension == ".mp3";
}

// OUTDIR made, unless it is a folder of sources or lies among them, or is
// named like a file of music and is no folder yet.
Failure ready_destination(const Options& options)
{
    if (!is_folder(options.destination) && named_like_music(options.destination))
        return {.kind = FailureKind::OUT_FOLDER_LIKE_A_FILE,
                .name = std::string(writing_form(options.file.form)->option),
                .destination = options.destination};
    std::string out = resolved_path(options.destination);
    if (out.empty())
        return {FailureKind::OUT_FOLDER_UNKNOWN, options.destination};
    for (const std::string& name : options.names) {
        if (!is_folder(name))
            continue;
        std::string folder = resolved_path(name);
        if (inside(out, folder))
            return {.kind = FailureKind::OUT_IS_OR_IN_SOURCES, .name = name, .destination = options.destination};
        if (inside(folder, out))
            return {.kind = FailureKind::SOURCES_IN_OUT, .name = name, .destination = options.destination};
    }
    if (!is_folder(options.destination) && !make_folders(options.destination))
        return {.kind = FailureKind::CANNOT_MAKE_FOLDER, .name = options.destination, .why = last_error_text()};
    return {};
}

void gather_sources(Run& run)
{
    const Options& options = run.options;
    for (const std::string& name : options.names) {
        if (is_folder(name)) {
            gather_collection(name, options.each ? join_path(name, "") : "", run.files);
            continue;
        }
        // A file named as it is: its copy goes by its own name.
        std::size_t cut = name.find_last_of(path_separators);
        std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
        run.files.push_back({name, name, base, EntryKind::FILE, 0, "", file_identity(name.c_str())});
    }
    sort_collection(run.files);
    for (CollectionFile& file : run.files) {
        if (file.kind != EntryKind::FILE || !file.unlisted.empty())
            continue;
        // A listing that does not tell it: the file is asked.
        if (!file.identity.known)
            file.identity = file_identity(file.path.c_str());
        if (file.identity.known)
            run.sources.emplace(file.identity, file.shown);
    }
}

// The sources, and the copies at the same paths under the folder of copies;
// copies kept inside the folder of sources are not sources.
void gather_verify(Run& run)
{
    const std::string& sources_folder_name = run.options.names[0];
    const std::string& copies_folder_name = run.options.names[1];
    gather_collection(sources_folder_name, "", run.files);
    std::string sources_folder = resolved_path(sources_folder_name);
    std::string copies_folder = resolved_path(copies_folder_name);
    if (!sources_folder.empty() && copies_folder != sources_folder && inside(copies_folder, sources_folder)) {
        std::size_t cut =
            sources_folder.size() + (path_separators.find(sources_folder.back()) == std::string_view::npos);
        std::string within = name_key(copies_folder.substr(cut)) + "/";
        std::erase_if(run.files, [&](const CollectionFile& file) {
            return (name_key(file.relative) + "/").starts_with(within);
        });
    }
    sort_collection(run.files);
    std::vector<CollectionFile> copies;
    gather_collection(copies_folder_name, "", copies);
    sort_collection(copies);
    std::unordered_map<std::string, bool> sources;
    for (const CollectionFile& file : run.files)
        if (file.kind == EntryKind::FILE && file.unlisted.empty())
            sources[name_key(file.relative)] = true;
    for (CollectionFile& copy : copies) {
        if (copy.kind != EntryKind::FILE || !copy.unlisted.empty())
            continue;
        std::string key = name_key(copy.relative);
        if (sources.contains(key))
            run.copies.emplace(key, std::move(copy));
        else
            run.copies_without_source.push_back(native_separators(copy.relative));
    }
}

// What the rows shown in order come to: the output, the table's counts, the
// worst status, and what stopped the writing.
struct Shown {
    GatheredOutput& output;
    CollectionTally tally{};
    CheckStatus worst = CheckStatus::EXACT;
    Failure stopped_by{};
    std::size_t written_before_stop = 0; // the sources written in order before it
    Failure not_durable{};

    void show(Row& row)
    {
        output.pending += row.out;
        add_tally(tally, row.tally);
        if (row.counts && static_cast<int>(row.status) > static_cast<int>(worst))
            worst = row.status;
        if (row.stop && !stopped_by) {
            stopped_by = row.stop;
            written_before_stop = tally.written_sources;
        }
        if (output.pending.size() >= 64 * 1024)
            output.flush();
    }
};

// The table, and what ended the run early.
CheckStatus close_run(Run& run, Shown& shown, Progress& progress)
{
    const Options& options = run.options;
    GatheredOutput& output = shown.output;
    shown.tally.copies_without_source = std::move(run.copies_without_source);
    output.flush();
    progress.erase();
    output.pending =
        options.file.json ? tally_json(shown.tally, run.form) : tally_text(shown.tally, run.form, options.file.all);
    if (shown.stopped_by) {
        shown.worst = complain({.kind = FailureKind::STOPPED,
                                .why = failure_words(shown.stopped_by),
                                .count = shown.written_before_stop});
    }
    if (shown.not_durable)
        shown.worst = complain(shown.not_durable);
    if (interrupted()) {
        output.flush();
        complain({.kind = FailureKind::INTERRUPTED, .number = run.files.size(), .count = progress.files_done()});
        return stopped_status();
    }
    output.flush();
    // Nothing but files that are no music: most likely the wrong folder.
    if (shown.tally.files == shown.tally.skipped) {
        for (const std::string& name : options.names) {
            if (is_folder(name)) {
                note(no_music_words(name));
                shown.worst = std::max(shown.worst, CheckStatus::UNREADABLE);
            }
            if (run.form == CollectionForm::VERIFY)
                break;
        }
    }
    return shown.worst;
}

std::string map_warning_lines(const Options& options)
{
    std::string lines;
    if (!options.file.json)
        for (const std::string& warning : options.file.map_warnings)
            lines += "Warning: " + warning + ".\n";
    return lines;
}

// Works through the files over threads, showing each row in order.
CheckStatus work_through(Run& run)
{
    Progress progress(stderr_is_terminal(), run.files, run.options.file.form == FileForm::WRITE_AUDIO);
    GatheredOutput output{map_warning_lines(run.options), progress};
    Shown shown{output};
    BatchedPlacing placing(
        run.options.destination, [&](Row& row) { shown.show(row); },
        [&](const Row& row, const PlaceResult& placed) {
            return not_placed(run, row.index, row.shown, placed, row.tally);
        });

    OrderedWork work;
    work.count = run.files.size();
    work.threads = run.options.jobs != 0 ? run.options.jobs : std::max(1u, std::thread::hardware_concurrency());
    // The writing forms go on writing while a batch is made durable, so more
    // of their rows wait; each is a line and a name or two.
    work.window = std::max<std::size_t>(run.form == CollectionForm::WRITE ? 4096 : 64, 4 * std::size_t{work.threads});
    std::vector<Row> slots(work.window);
    work.work = [&](std::size_t item, std::size_t slot) {
        slots[slot] = work_on(run, item);
        slots[slot].index = item;
    };
    work.deliver = [&](std::size_t item, std::size_t slot) {
        Row row = std::move(slots[slot]);
        slots[slot] = Row{};
        progress.count(run.files[item].size, row.tally.sound_seconds);
        placing.deliver(std::move(row), run.files[item].size);
    };
    // What is done goes out at least ten times a second, for a reader of
    // the JSON Lines at the other end of a pipe too.
    work.idle = [&] {
        placing.idle();
        output.flush();
        progress.draw();
    };
    work.stop = [&] { return interrupted() || shown.stopped_by || run.writing_failed; };
    run_in_order(work);
    std::string why;
    if (!placing.finish(why))
        shown.not_durable = {.kind = FailureKind::NOT_DURABLE, .why = why};
    return close_run(run, shown, progress);
}

} // namespace

CheckStatus run_collection(const Options& options, const PatchTable& table)
{
    Run run(options, table);
    if (run.form == CollectionForm::WRITE)
        if (Failure failure = ready_destination(options))
            return complain(failure);
    catch_interrupts();
    if (run.form == CollectionForm::VERIFY)
        gather_verify(run);
    else
        gather_sources(run);
    if (run.form == CollectionForm::WRITE)
        find_clashes(run);
    return work_through(run);
}
