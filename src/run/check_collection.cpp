#include "check_collection.hpp"
#include "collection.hpp"
#include "collection_report.hpp"
#include "platform.hpp"
#include "words.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <mutex>

namespace {

// What became of one file, made by a worker and handed over in order.
struct Row {
    std::string out;     // its line or lines, or its JSON document
    bool counts = false; // whether its status counts towards the run's
    CheckStatus status = CheckStatus::EXACT;
    CollectionTally tally;
    std::string stop;    // a failure to write that ends the writing forms: why
    // Files written under temporary names, to be made durable with others
    // and put in place before the row is shown; the source's line.
    std::unique_ptr<PreparedFiles> pending;
    std::string shown;
};

struct Run {
    const Options& options;
    const PatchTable& table;
    CollectionForm form = CollectionForm::CHECK;
    std::vector<CollectionFile> files;
    std::string converted;                                  // the verify form's folder of copies
    std::unordered_map<std::string, CollectionFile> copies; // by the key of their path under it
    std::map<std::size_t, std::string> clashes;             // files not to be written: why
    ReadBudget budget;
    std::atomic<bool> writing_failed{false};
    // Files are made durable many at a time, not each on its own.
    bool sync_together = file_system_sync_exists();
    std::mutex folders_mutex;
    std::unordered_set<std::string> folders_made;

    // Makes a folder of OUTDIR once, however many files go into it.
    bool made_folder(const std::string& folder)
    {
        {
            std::lock_guard lock(folders_mutex);
            if (folders_made.contains(folder))
                return true;
        }
        if (!make_folders(folder))
            return false;
        std::lock_guard lock(folders_mutex);
        folders_made.insert(folder);
        return true;
    }

    Run(const Options& o, const PatchTable& t) : options(o), table(t), budget(o.max_size) {}
};

void count_status(Row& row, CheckStatus status)
{
    row.counts = true;
    row.status = status;
}

Row failed_row(const Run& run, const std::string& shown, const std::string& why)
{
    Row row;
    row.tally.files = 1;
    row.tally.failed = 1;
    count_status(row, CheckStatus::FILE_FAILED);
    row.out = run.options.json ? json_note(shown, "error", why) : why + "\n";
    return row;
}

Row skipped_row()
{
    Row row;
    row.tally.files = 1;
    row.tally.skipped = 1;
    return row;
}

ReportNames report_names(const Run& run, const std::string& source, const std::string& copy)
{
    return {source, copy, run.options.map, run.options.map_warnings};
}

// The verdict line with the device mark, and with --all the report's other
// lines after it, the device warning left out (the mark says it).
std::string checked_text(const Run& run, const CheckResult& result, const ReportNames& names)
{
    std::string line = verdict_line(result, names) + device_mark(result.devices) + "\n";
    if (!run.options.all)
        return line;
    std::string report = text_report(result, names, true);
    std::size_t rest = report.find('\n') + 1;
    if (std::string warning = device_warning(result.devices, names.source); !warning.empty())
        if (report.compare(rest, warning.size() + 1, warning + "\n") == 0)
            rest += warning.size() + 1;
    return line + report.substr(rest) + "\n";
}

Row checked_row(const Run& run, const CheckResult& result, const ReportNames& names)
{
    Row row;
    count_checked(row.tally, result, names.source);
    count_status(row, status_of(result.verdict));
    row.out = run.options.json ? json_report(result, names, JsonLayout::ONE_LINE) : checked_text(run, result, names);
    return row;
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
    CollectionRead read = read_collection_file(file.path, run.options.max_size, hold, source);
    if (std::string problem = read_problem(file.shown, read.read, run.options.max_size); !problem.empty())
        return failed_row(run, file.shown, problem);
    if (read.format == MusicFormat::NONE)
        return skipped_row();
    if (run.form == CollectionForm::CHECK)
        return checked_row(run, check_conversion(source, run.table, std::nullopt, check_options(run.options)),
                           report_names(run, file.shown, ""));

    if (copy_entry == run.copies.end()) {
        Row row;
        row.tally.files = 1;
        row.tally.missing_copies.push_back(file.shown);
        count_status(row, CheckStatus::FILE_FAILED);
        std::string why = "no copy of " + file.shown + " in " + run.converted;
        row.out = run.options.json ? json_note(file.shown, "error", why) : file.shown + ": " + why + ".\n";
        return row;
    }
    const CollectionFile& copy_file = copy_entry->second;
    std::vector<std::uint8_t> copy;
    hold.ensure(static_cast<std::uint64_t>(std::max<std::int64_t>(read.read.size, 0)) + copy_file.size);
    FileRead copy_read = read_bounded(copy_file.path, run.options.max_size, false, copy);
    if (std::string problem = read_problem(copy_file.path, copy_read, run.options.max_size); !problem.empty())
        return failed_row(run, file.shown, problem);
    return checked_row(run,
                       check_conversion(source, run.table, std::span<const std::uint8_t>(copy), check_options(run.options)),
                       report_names(run, file.shown, copy_file.path));
}

// "out/a.mid" of "a.xmi" for --write-smf: the extension becomes ".mid".
std::string smf_name(const std::string& relative) { return relative.substr(0, extension_at(relative)) + ".mid"; }

std::string destination_of(const Run& run, const CollectionFile& file)
{
    return join_path(run.options.destination,
                     run.options.writing == Writing::SMF ? smf_name(file.relative) : file.relative);
}

Row refused_row(const Run& run, const std::string& shown, const std::string& why, bool kept)
{
    Row row;
    row.tally.files = 1;
    (kept ? row.tally.kept : row.tally.refused) = 1;
    count_status(row, CheckStatus::FILE_FAILED);
    row.out = run.options.json ? json_note(shown, kept ? "kept" : "refused", why) : why + ".\n";
    return row;
}

// A file that was not put in place: kept when its name was taken, failed
// (and the writing stopped) when the system failed.
Row placement_failed(Run& run, const std::string& shown, const PlaceResult& placed)
{
    if (placed.status == PlaceStatus::EXISTS || placed.status == PlaceStatus::APPEARED)
        return refused_row(run, shown, place_problem(placed), true);
    if (placed.status == PlaceStatus::SAME_AS_SOURCE)
        return refused_row(run, shown, place_problem(placed), false);
    // A full disk, or a folder that takes no files: the next would fail the
    // same way.
    Row row = failed_row(run, shown, place_problem(placed));
    row.stop = place_problem(placed);
    run.writing_failed = true;
    return row;
}

// The writing forms, for one file.
Row write_file(Run& run, const CollectionFile& file, std::size_t index)
{
    const Options& options = run.options;
    BudgetHold hold(run.budget);
    std::vector<std::uint8_t> source;
    CollectionRead read = read_collection_file(file.path, options.max_size, hold, source);
    if (std::string problem = read_problem(file.shown, read.read, options.max_size); !problem.empty())
        return failed_row(run, file.shown, problem);
    if (read.format == MusicFormat::NONE)
        return skipped_row();
    if (auto clash = run.clashes.find(index); clash != run.clashes.end())
        return refused_row(run, file.shown, clash->second, false);

    std::string destination = destination_of(run, file);
    ExactPlan exact;
    SmfPlan smf;
    std::string warning;
    std::string refusal;
    std::vector<NewFile> new_files;
    if (options.writing == Writing::EXACT) {
        refusal = plan_for_writing(writing_options(options), source, file.shown, destination, "an exact copy", exact, warning);
        new_files.push_back({destination, [&](ByteSink& sink) { return write_exact_copy(source, exact, run.table, sink); }});
    } else {
        plan_smf(writing_options(options), source, file.shown, destination, 0, run.table, smf, path_separators);
        refusal = smf.refusal;
        warning = smf.warning;
        new_files = smf_files(smf, source, run.table);
    }
    const DeviceReport& devices = options.writing == Writing::EXACT ? exact.devices : smf.plan.devices;
    if (!refusal.empty()) {
        Row row = refused_row(run, file.shown, refusal, false);
        count_written_for(row.tally, devices);
        return row;
    }
    if (run.writing_failed)
        return {};

    std::string folder = folder_of(destination);
    if (!folder.empty() && !run.made_folder(folder)) {
        std::string why = "cannot make the folder " + folder + ": " + last_error_text();
        Row row = failed_row(run, file.shown, why);
        row.stop = why;
        run.writing_failed = true;
        return row;
    }
    auto prepared = std::make_unique<PreparedFiles>();
    PlaceResult placed = prepare_files(new_files, file.path, options.force, !run.sync_together, *prepared);
    if (placed.status == PlaceStatus::DONE && !run.sync_together)
        placed = place_prepared(*prepared);
    if (placed.status != PlaceStatus::DONE) {
        Row row = placement_failed(run, file.shown, placed);
        count_written_for(row.tally, devices);
        return row;
    }

    Row row;
    if (run.sync_together) {
        row.pending = std::move(prepared);
        row.shown = file.shown;
    }
    row.tally.files = 1;
    row.tally.written_sources = 1;
    row.tally.files_written = new_files.size();
    count_written_for(row.tally, devices);
    count_status(row, CheckStatus::EXACT);
    std::string mark = device_mark(devices);
    if (options.json) {
        std::vector<WrittenFile> written =
            options.writing == Writing::EXACT ? std::vector<WrittenFile>{exact_copy_file(destination, exact)} : smf.written;
        std::string format = read.format == MusicFormat::XMI ? "xmi" : "smf";
        row.out = json_written(file.shown, options.map, format, written, smf.remarks, JsonLayout::ONE_LINE);
        return row;
    }
    if (options.writing == Writing::EXACT) {
        row.out = exact_copy_written(destination, file.shown, exact) + mark + "\n";
        return row;
    }
    row.out = smf_files_written(smf, file.shown, mark);
    if (options.all)
        for (const std::string& remark : smf.remarks)
            row.out += "  " + remark + "\n";
    return row;
}

Row work_on(Run& run, std::size_t index)
{
    const CollectionFile& file = run.files[index];
    if (!file.unlisted.empty())
        return failed_row(run, file.shown, "cannot read the folder " + file.shown + ": " + file.unlisted);
    if (file.kind != EntryKind::FILE)
        return skipped_row();
    try {
        return run.form == CollectionForm::WRITE ? write_file(run, file, index) : check_file(run, file);
    } catch (const std::bad_alloc&) {
        return failed_row(run, file.shown, file.shown + ": not enough memory to check it");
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

// The stem a --write-smf source names its files by, and whether a stem is
// another's with "-N" behind it ("intro-2" of "intro"): the songs of
// "intro.xmi" may take either name.
std::string smf_stem(const std::string& relative)
{
    std::string name = smf_name(relative);
    return name_key(name.substr(0, name.size() - 4));
}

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
    FileHandle handle = open_for_reading(file.path.c_str());
    if (!is_open(handle))
        return true; // its own line will say why it cannot be read
    std::vector<std::uint8_t> head;
    bool read = read_first_bytes(handle, format_probe_size, head);
    close_file(handle);
    return !read || music_format_of(head) != MusicFormat::NONE;
}

// Sources whose copies would take one name are both refused, found before
// anything is written. Only the few files whose names meet are opened, to
// leave out those that are no music and will write nothing.
void find_clashes(Run& run)
{
    std::unordered_map<std::string, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        const CollectionFile& file = run.files[i];
        if (file.kind == EntryKind::FILE && file.unlisted.empty())
            by_key[run.options.writing == Writing::SMF ? smf_stem(file.relative) : name_key(file.relative)]
                .push_back(i);
    }
    std::map<std::size_t, std::vector<std::size_t>> meets; // a file, and those its names meet
    for (const auto& [key, group] : by_key) {
        for (std::size_t a : group)
            for (std::size_t b : group)
                if (a != b)
                    meets[a].push_back(b);
        if (run.options.writing != Writing::SMF)
            continue;
        if (auto base = by_key.find(numbered_base(key)); base != by_key.end())
            for (std::size_t a : group)
                for (std::size_t b : base->second) {
                    meets[a].push_back(b);
                    meets[b].push_back(a);
                }
    }
    std::unordered_map<std::size_t, bool> music;
    auto music_at = [&](std::size_t i) {
        auto known = music.find(i);
        return known != music.end() ? known->second : (music[i] = is_music(run.files[i]));
    };
    for (auto& [file, others] : meets) {
        if (!music_at(file))
            continue;
        std::sort(others.begin(), others.end());
        others.erase(std::unique(others.begin(), others.end()), others.end());
        for (std::size_t other : others) {
            if (!music_at(other))
                continue;
            std::string what = run.options.writing == Writing::SMF ? "Standard MIDI files" : "copy";
            run.clashes[file] = "not writing the " + what + " of " + run.files[file].shown + ": " +
                                run.files[other].shown + " would be written to the same name (" +
                                destination_of(run, run.files[other]) + ")";
            break;
        }
    }
}

// Erases and redraws the progress line on standard error, at most ten
// times a second.
struct Progress {
    bool shown = false;
    bool drawn = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last{};
    ProgressFigures figures;
    std::size_t width = 0;

    void erase()
    {
        if (!drawn)
            return;
        std::string blank(1, '\r');
        blank.append(width, ' ');
        blank += '\r';
        write_standard_error(blank);
        drawn = false;
    }

    void draw()
    {
        if (!shown)
            return;
        auto now = std::chrono::steady_clock::now();
        if (drawn && now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        figures.seconds = std::chrono::duration<double>(now - start).count();
        int columns = stderr_columns();
        std::string line = progress_line(figures, columns > 0 ? columns : 80);
        std::size_t old_width = drawn ? width : 0;
        width = line.size();
        std::string text(1, '\r');
        text += line;
        text.append(old_width > width ? old_width - width : 0, ' ');
        write_standard_error(text);
        drawn = true;
    }
};

// Standard output, gathered so that ten thousand lines are not ten thousand
// writes.
struct Output {
    std::string pending;
    Progress* progress = nullptr;
    void flush()
    {
        if (pending.empty())
            return;
        progress->erase();
        write_standard_output(pending);
        pending.clear();
    }
};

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
        run.files.push_back({name, name, base, EntryKind::FILE, 0, ""});
    }
    sort_collection(run.files);
}

} // namespace

bool is_collection_form(const Options& options)
{
    return options.each || (!options.names.empty() && is_folder(options.names[0]));
}

CheckStatus run_collection(const Options& options, const PatchTable& table)
{
    Run run(options, table);
    auto complain = [](const std::string& text) { write_standard_error("kalven-check: " + text + "\n"); };
    if (options.song != 0) {
        complain("--song goes with one source");
        return CheckStatus::USAGE_OR_MAP;
    }
    if (options.writing != Writing::NONE) {
        run.form = CollectionForm::WRITE;
        std::string out = resolved_path(options.destination);
        if (out.empty()) {
            complain("cannot tell where " + options.destination + " is");
            return CheckStatus::USAGE_OR_MAP;
        }
        for (const std::string& name : options.names) {
            if (!is_folder(name))
                continue;
            std::string folder = resolved_path(name);
            if (inside(out, folder) || inside(folder, out)) {
                complain("not writing into " + options.destination + ": it and " + name +
                         (inside(out, folder) ? " are one folder, or it lies inside " : " lie one inside the other, ") +
                         name);
                return CheckStatus::FILE_FAILED;
            }
        }
        if (!is_folder(options.destination) && !make_folders(options.destination)) {
            complain("cannot make the folder " + options.destination + ": " + last_error_text());
            return CheckStatus::FILE_FAILED;
        }
    } else if (!options.each && options.names.size() == 2) {
        if (!is_folder(options.names[1])) {
            complain(options.names[0] + " is a folder, so the copies must be one too; " + options.names[1] +
                     " is not");
            return CheckStatus::USAGE_OR_MAP;
        }
        run.form = CollectionForm::VERIFY;
        run.converted = options.names[1];
    }

    catch_interrupts();
    std::vector<std::string> copies_without_source;
    if (run.form == CollectionForm::VERIFY) {
        gather_collection(options.names[0], "", run.files);
        // Copies kept inside the folder of sources are not sources.
        std::string sources_folder = resolved_path(options.names[0]);
        std::string copies_folder = resolved_path(run.converted);
        if (!sources_folder.empty() && copies_folder != sources_folder && inside(copies_folder, sources_folder)) {
            std::size_t cut = sources_folder.size() + (path_separators.find(sources_folder.back()) ==
                                                       std::string_view::npos);
            std::string within = name_key(copies_folder.substr(cut)) + "/";
            std::erase_if(run.files, [&](const CollectionFile& file) {
                return (name_key(file.relative) + "/").starts_with(within);
            });
        }
        sort_collection(run.files);
        std::vector<CollectionFile> copies;
        gather_collection(run.converted, "", copies);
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
                copies_without_source.push_back(copy.relative);
        }
    } else {
        gather_sources(run);
    }
    if (run.form == CollectionForm::WRITE)
        find_clashes(run);

    CollectionTally tally;
    Progress progress;
    progress.shown = stderr_is_terminal();
    progress.figures.files_total = run.files.size();
    for (const CollectionFile& file : run.files)
        progress.figures.bytes_total += file.size;
    Output output;
    output.progress = &progress;
    if (!options.json)
        for (const std::string& warning : options.map_warnings)
            output.pending += "Warning: " + warning + ".\n";

    unsigned threads = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    // The writing forms go on writing while a batch is made durable, so more
    // of their rows wait; each is a line and a name or two.
    std::size_t window = std::max<std::size_t>(run.form == CollectionForm::WRITE ? 4096 : 64, 4 * std::size_t{threads});
    std::vector<Row> slots(window);
    CheckStatus worst = CheckStatus::EXACT;
    std::string stopped_by;

    OrderedWork work;
    work.count = run.files.size();
    work.threads = threads;
    work.window = window;
    work.work = [&](std::size_t item, std::size_t slot) { slots[slot] = work_on(run, item); };
    auto show = [&](Row& row) {
        output.pending += row.out;
        add_tally(tally, row.tally);
        if (row.counts && static_cast<int>(row.status) > static_cast<int>(worst))
            worst = row.status;
        if (!row.stop.empty() && stopped_by.empty())
            stopped_by = row.stop;
        if (output.pending.size() >= 64 * 1024)
            output.flush();
    };
    // Rows of files written but not yet in place wait here, with every row
    // behind them, until one sync makes the lot durable and they are put in
    // place.
    std::vector<Row> waiting;
    std::size_t waiting_files = 0;
    std::uint64_t waiting_bytes = 0;
    auto waiting_since = std::chrono::steady_clock::now();
    auto place_waiting = [&] {
        bool any = std::any_of(waiting.begin(), waiting.end(), [](const Row& row) { return row.pending != nullptr; });
        std::string failure;
        if (any && !sync_file_system(options.destination))
            failure = last_error_text();
        for (Row& row : waiting) {
            if (row.pending) {
                PlaceResult placed = failure.empty() ? place_prepared(*row.pending)
                                                     : PlaceResult{PlaceStatus::WRITE_FAILED, row.pending->names[0], failure};
                row.pending.reset(); // what is not in place goes
                if (placed.status != PlaceStatus::DONE) {
                    Row failed = placement_failed(run, row.shown, placed);
                    failed.tally.written_for = row.tally.written_for;
                    row = std::move(failed);
                }
            }
            show(row);
        }
        waiting.clear();
        waiting_files = 0;
        waiting_bytes = 0;
    };
    work.deliver = [&](std::size_t item, std::size_t slot) {
        Row row = std::move(slots[slot]);
        slots[slot] = Row{};
        ++progress.figures.files_done;
        progress.figures.bytes_done += run.files[item].size;
        if (!row.pending && waiting.empty()) {
            show(row);
            return;
        }
        if (waiting.empty())
            waiting_since = std::chrono::steady_clock::now();
        if (row.pending) {
            waiting_files += row.pending->names.size();
            waiting_bytes += run.files[item].size;
        }
        waiting.push_back(std::move(row));
        if (waiting_files >= 1024 || waiting_bytes >= 128 * 1024 * 1024)
            place_waiting();
    };
    // What is done goes out at least ten times a second, for a reader of
    // the JSON Lines at the other end of a pipe too.
    work.idle = [&] {
        if (!waiting.empty() && std::chrono::steady_clock::now() - waiting_since >= std::chrono::milliseconds(250))
            place_waiting();
        output.flush();
        progress.draw();
    };
    work.stop = [&] { return interrupted() || !stopped_by.empty() || run.writing_failed; };
    run_in_order(work);
    place_waiting();

    tally.copies_without_source = std::move(copies_without_source);

    output.flush();
    progress.erase();
    output.pending = options.json ? tally_json(tally, run.form) : tally_text(tally, run.form, options.all);
    if (!stopped_by.empty()) {
        complain("stopped: " + stopped_by + "; " + plural(tally.written_sources, "file was", "files were") +
                 " written before it");
        worst = CheckStatus::FILE_FAILED;
    }
    if (interrupted()) {
        output.flush();
        complain("interrupted after " + plural(progress.figures.files_done, "file", "files") + " of " +
                 std::to_string(run.files.size()));
        return CheckStatus::INTERRUPTED;
    }
    output.flush();
    return worst;
}
