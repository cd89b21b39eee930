// SPDX-License-Identifier: GPL-2.0-or-later
#include "collection.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

std::string join_path(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (path_separators.find(folder.back()) != std::string_view::npos)
        return folder + name;
    return folder + path_separator + name;
}

namespace {

// Deeper than any collection is arranged; a walk that gets there has met a
// loop that no link marked (a system that shows a link to a folder as the
// folder itself).
constexpr std::size_t deepest_folder = 64;

std::size_t depth_of(const std::string& relative)
{
    return relative.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
}

} // namespace

void gather_collection(const std::string& root, const std::string& shown_prefix, std::vector<CollectionFile>& files)
{
    // Folders still to be listed, by their path under the root.
    std::vector<std::string> folders{""};
    std::vector<FolderEntry> entries;
    while (!folders.empty()) {
        std::string folder = std::move(folders.back());
        folders.pop_back();
        std::string folder_path = folder.empty() ? root : join_path(root, native_separators(folder));
        if (depth_of(folder) > deepest_folder) {
            files.push_back({folder_path, shown_prefix + native_separators(folder), folder, EntryKind::FOLDER, 0,
                             "more than " + std::to_string(deepest_folder) + " folders deep, so not read"});
            continue;
        }
        entries.clear();
        if (!list_folder(folder_path, entries)) {
            std::string why = last_error_text();
            // The root itself was found a folder; one inside that cannot be
            // read is a line of the run. Whatever was listed is kept.
            files.push_back({folder_path, shown_prefix + native_separators(folder), folder, EntryKind::FOLDER, 0, why});
        }
        for (FolderEntry& entry : entries) {
            std::string relative = folder.empty() ? entry.name : folder + "/" + entry.name;
            if (entry.kind == EntryKind::FOLDER) {
                folders.push_back(relative);
                continue;
            }
            std::string native = native_separators(relative);
            files.push_back({join_path(root, native), shown_prefix + native, relative, entry.kind, entry.size, "",
                             entry.identity});
        }
    }
}

void sort_collection(std::vector<CollectionFile>& files)
{
    // In the order of the paths' bytes with '/' between folders, on every
    // system, as the page lists them too.
    auto byte = [](char c) { return static_cast<unsigned char>(c == path_separator ? '/' : c); };
    std::sort(files.begin(), files.end(), [&](const CollectionFile& a, const CollectionFile& b) {
        return std::lexicographical_compare(a.shown.begin(), a.shown.end(), b.shown.begin(), b.shown.end(),
                                            [&](char x, char y) { return byte(x) < byte(y); });
    });
}

std::uint64_t ReadBudget::take(std::uint64_t bytes)
{
    bytes = std::min(bytes, total_);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return total_ - held_ >= bytes; });
    held_ += bytes;
    return bytes;
}

void ReadBudget::give(std::uint64_t bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    freed_.notify_all();
}

CollectionRead read_collection_file(const std::string& name, std::uint64_t limit, BudgetHold& hold,
                                    std::vector<std::uint8_t>& bytes)
{
    CollectionRead outcome;
    bytes.clear();
    // A FIFO, a device or a socket, named or put in a file's place after the
    // folder was listed, is told by what opened and never waited on.
    FileHandle file = open_without_waiting(name.c_str());
    if (!is_open(file)) {
        outcome.read = {ReadStatus::CANNOT_OPEN, last_error_text()};
        return outcome;
    }
    outcome.read.size = regular_file_size(file);
    if (outcome.read.size < 0) {
        close_file(file);
        outcome.read.status = ReadStatus::NOT_A_FILE;
        return outcome;
    }
    if (!read_first_bytes(file, format_probe_size, bytes)) {
        outcome.read.status = ReadStatus::READ_FAILED;
        outcome.read.why = last_error_text();
    } else {
        outcome.format = music_format_of(bytes);
        if (outcome.format == MusicFormat::NONE) {
            outcome.read.first_bytes_only = true;
        } else {
            // A file of unknown size may hold up to the limit.
            std::uint64_t size = outcome.read.size >= 0 ? static_cast<std::uint64_t>(outcome.read.size) : limit;
            if (size <= limit)
                hold.ensure(size);
            outcome.read.status = read_rest(file, outcome.read.size, limit, bytes);
            if (outcome.read.status == ReadStatus::READ_FAILED)
                outcome.read.why = last_error_text();
        }
    }
    close_file(file);
    return outcome;
}

namespace {

// The state the threads of run_in_order share.
struct Queue {
    std::mutex mutex;
    std::condition_variable may_begin; // for the workers
    std::condition_variable finished;  // for the delivering thread
    std::size_t next = 0;              // the next item to begin
    std::size_t delivered = 0;
    bool stopping = false;
    std::vector<char> done; // by slot
};

void work_on_items(const OrderedWork& work, Queue& queue)
{
    leave_stop_signals_to_other_threads();
    for (;;) {
        std::size_t item;
        {
            std::unique_lock lock(queue.mutex);
            queue.may_begin.wait(lock, [&] {
                return queue.stopping || queue.next >= work.count || queue.next < queue.delivered + work.window;
            });
            if (queue.stopping || queue.next >= work.count)
                return;
            item = queue.next++;
        }
        work.work(item, item % work.window);
        {
            std::lock_guard lock(queue.mutex);
            queue.done[item % work.window] = 1;
        }
        queue.finished.notify_one();
    }
}

} // namespace

namespace {

// With no thread to be had, this one does the work, an item at a time.
std::size_t run_alone(const OrderedWork& work)
{
    std::size_t delivered = 0;
    while (delivered < work.count) {
        if (work.stop && work.stop())
            break;
        work.work(delivered, delivered % work.window);
        work.deliver(delivered, delivered % work.window);
        if (work.idle)
            work.idle();
        ++delivered;
    }
    return delivered;
}

// Delivers the items finished in order. Workers that keep ahead would keep
// this going to the end; it leaves after a tenth of a second, for idle and
// for stop.
void deliver_finished(const OrderedWork& work, Queue& queue, std::unique_lock<std::mutex>& lock)
{
    auto burst_began = std::chrono::steady_clock::now();
    while (queue.delivered < work.count && queue.done[queue.delivered % work.window]) {
        std::size_t item = queue.delivered;
        queue.done[item % work.window] = 0;
        lock.unlock();
        work.deliver(item, item % work.window);
        lock.lock();
        ++queue.delivered;
        queue.may_begin.notify_all();
        if (std::chrono::steady_clock::now() - burst_began >= std::chrono::milliseconds(100))
            break;
    }
}

} // namespace

std::size_t run_in_order(const OrderedWork& work)
{
    Queue queue;
    queue.done.assign(work.window, 0);
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 0; i < std::max(1u, work.threads); ++i)
            workers.emplace_back(work_on_items, std::cref(work), std::ref(queue));
    } catch (const std::system_error&) {
        // Whatever threads could be had do the work.
    }
    if (workers.empty())
        return run_alone(work);

    std::unique_lock lock(queue.mutex);
    while (queue.delivered < work.count) {
        std::size_t slot = queue.delivered % work.window;
        queue.finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return queue.done[slot] != 0; });
        deliver_finished(work, queue, lock);
        lock.unlock();
        if (work.idle)
            work.idle();
        bool stop = !queue.stopping && work.stop && work.stop();
        lock.lock();
        if (stop) {
            queue.stopping = true;
            queue.may_begin.notify_all();
        }
        // Once stopped, what was begun is still finished and delivered.
        if (queue.stopping && queue.delivered == queue.next)
            break;
    }
    if (!queue.stopping) {
        queue.stopping = true;
        queue.may_begin.notify_all();
    }
    lock.unlock();
    for (std::thread& worker : workers)
        worker.join();
    return queue.delivered;
}

namespace {

std::string minutes_and_seconds(double seconds)
{
    long whole = static_cast<long>(std::lround(seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// "523 of 10000 files, 25.1 of 480.0 MB, 850 files/s"
std::string counts_text(const ProgressFigures& figures, double rate)
{
    char text[160];
    std::snprintf(text, sizeof text, "%zu of %zu files, %.1f of %.1f MB, %.0f files/s", figures.files_done,
                  figures.files_total, static_cast<double>(figures.bytes_done) / 1e6,
                  static_cast<double>(figures.bytes_total) / 1e6, rate);
    std::string line = text;
    if (figures.sound) {
        auto whole = static_cast<std::uint64_t>(figures.sound_seconds);
        std::snprintf(text, sizeof text, ", %" PRIu64 ":%02" PRIu64 ":%02" PRIu64 " of sound", whole / 3600,
                      whole / 60 % 60, whole % 60);
        line += text;
    }
    return line;
}

// The bar's width, from the widest the rest of the line is likely to grow
// (every file done, five digits of files a second, hours left), so that it
// stays put while the counts grow; 0 when there is no room for one.
int bar_width(const ProgressFigures& figures, int width)
{
    ProgressFigures all = figures;
    all.files_done = all.files_total;
    all.bytes_done = all.bytes_total;
    all.sound_seconds = 99 * 3600;
    std::string widest = counts_text(all, 99999) + ", 9:59:59 left";
    int room = width - static_cast<int>(widest.size()) - 3;
    return room >= 10 ? std::min(room, 40) : 0;
}

} // namespace

std::string progress_line(const ProgressFigures& figures, int columns)
{
    double rate = figures.seconds > 0 ? static_cast<double>(figures.files_done) / figures.seconds : 0;
    std::string line = counts_text(figures, rate);
    // Time left goes by the bytes, since a file of 5 MB takes a hundred of 50 KB.
    if (figures.bytes_done > 0 && figures.bytes_total >= figures.bytes_done && figures.seconds >= 1) {
        double left = figures.seconds * static_cast<double>(figures.bytes_total - figures.bytes_done) /
                      static_cast<double>(figures.bytes_done);
        line += ", " + minutes_and_seconds(left) + " left";
    }
    int width = std::max(columns - 1, 0); // the last column would wrap on some terminals
    if (int bar = bar_width(figures, width); bar > 0) {
        double share = figures.files_total == 0 ? 1.0
                                                : static_cast<double>(figures.files_done) /
                                                      static_cast<double>(figures.files_total);
        int filled = static_cast<int>(share * bar);
        std::string drawn(1, '[');
        drawn.append(static_cast<std::size_t>(filled), '#');
        drawn.append(static_cast<std::size_t>(bar - filled), '.');
        drawn += "] ";
        line = drawn + line;
    }
    if (static_cast<int>(line.size()) > width)
        line.resize(static_cast<std::size_t>(width));
    return line;
}

Progress::Progress(bool shown, const std::vector<CollectionFile>& files, bool sound) : shown_(shown)
{
    figures_.sound = sound;
    figures_.files_total = files.size();
    for (const CollectionFile& file : files)
        figures_.bytes_total += file.size;
}

void Progress::count(std::uint64_t bytes, double sound_seconds)
{
    ++figures_.files_done;
    figures_.bytes_done += bytes;
    figures_.sound_seconds += sound_seconds;
}

void Progress::erase()
{
    if (!drawn_)
        return;
    std::string blank(1, '\r');
    blank.append(width_, ' ');
    blank += '\r';
    write_standard_error(blank);
    drawn_ = false;
}

void Progress::draw()
{
    if (!shown_)
        return;
    // Erased for the lines written, the line waits for its tenth of a second
    // too: a redraw after every file would be thousands a second.
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    figures_.seconds = std::chrono::duration<double>(now - start_).count();
    int columns = stderr_columns();
    std::string line = progress_line(figures_, columns > 0 ? columns : 80);
    std::size_t old_width = drawn_ ? width_ : 0;
    width_ = line.size();
    std::string text(1, '\r');
    text += line;
    text.append(old_width > width_ ? old_width - width_ : 0, ' ');
    write_standard_error(text);
    drawn_ = true;
}

void GatheredOutput::flush()
{
    if (pending.empty())
        return;
    progress.erase();
    write_standard_output(pending);
    pending.clear();
}
