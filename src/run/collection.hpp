// SPDX-License-Identifier: GPL-2.0-or-later
// The machinery of a run over a whole collection of files: the walk through
// its folders, the reading of its files within one bound on memory shared
// by every thread, the work spread over threads with the results handed
// back in order, and the progress line.
#pragma once

#include "files.hpp"
#include "platform.hpp"
#include "structure.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// One entry found under a folder that was named.
struct CollectionFile {
    std::string path;     // to open it by
    std::string shown;    // in its line: its path under the folder, the system's separator between folders
    std::string relative; // under its folder, '/' between folders: where its copy goes
    EntryKind kind = EntryKind::FILE;
    std::uint64_t size = 0;
    std::string unlisted; // a folder that could not be read: why
    FileIdentity identity{}; // where the listing told it
};

// "dir" and "a/b.mid" make "dir/a/b.mid"; a folder that ends in a separator
// gets no second one.
std::string join_path(const std::string& folder, const std::string& name);

// Adds every file under `root`, the folders within it too, to `files`, each
// shown as `shown_prefix` and its path under `root`. Links to folders are
// listed and not followed; a folder that cannot be read is an entry of its
// own, with the reason.
void gather_collection(const std::string& root, const std::string& shown_prefix, std::vector<CollectionFile>& files);

// Sorts the files by the bytes of the path shown, as every run lists them.
void sort_collection(std::vector<CollectionFile>& files);

// Bytes held by the files being worked on, shared by all threads: a file is
// read only once its size fits beside what the others hold.
class ReadBudget {
public:
    explicit ReadBudget(std::uint64_t total) : total_(total) {}
    // Waits until `bytes` (at most the whole budget) can be had; returns what
    // was taken, to be given back.
    std::uint64_t take(std::uint64_t bytes);
    void give(std::uint64_t bytes);
    std::uint64_t total() const { return total_; }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t total_;
    std::uint64_t held_ = 0;
};

// What is held from a budget for as long as a file is worked on.
class BudgetHold {
public:
    explicit BudgetHold(ReadBudget& budget) : budget_(budget) {}
    ~BudgetHold() { budget_.give(held_); }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;
    // Holds at least `bytes` in all (or the whole budget), taking only what
    // it does not hold already.
    void ensure(std::uint64_t bytes)
    {
        bytes = std::min(bytes, budget_.total());
        if (bytes > held_)
            held_ += budget_.take(bytes - held_);
    }

private:
    ReadBudget& budget_;
    std::uint64_t held_ = 0;
};

struct CollectionRead {
    FileRead read;                              // how the reading went
    MusicFormat format = MusicFormat::NONE;    // NONE: not music, and not read past its first bytes
};

// Reads a file of a collection: its first bytes tell whether it is music at
// all; one that is is read whole, up to `limit`, once `hold` holds its size.
// Anything but a regular file is NOT_A_FILE, not read.
CollectionRead read_collection_file(const std::string& name, std::uint64_t limit, BudgetHold& hold,
                                    std::vector<std::uint8_t>& bytes);

// Work on `count` items spread over threads, each item's result handed to
// `deliver` on the calling thread, in order. An item is begun only when it
// is fewer than `window` ahead of the next to be delivered, so that the
// results waiting for their turn stay few.
struct OrderedWork {
    std::size_t count = 0;
    unsigned threads = 1;
    std::size_t window = 64;
    std::function<void(std::size_t item, std::size_t slot)> work; // slot = item % window
    std::function<void(std::size_t item, std::size_t slot)> deliver;
    std::function<void()> idle; // on the calling thread, at least ten times a second
    std::function<bool()> stop; // true: begin nothing more
};

// Returns how many items were delivered: all of them unless `stop` said so,
// and then every item begun.
std::size_t run_in_order(const OrderedWork& work);

struct ProgressFigures {
    std::size_t files_done = 0;
    std::size_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    double seconds = 0; // since the run began
    bool sound = false;       // the audio form: the sound rendered so far is said too
    double sound_seconds = 0;
};

// "[####....] 523 of 10000 files, 25.1 of 480.0 MB, 850 files/s, 0:11 left",
// (the audio form: "..., 850 files/s, 1:02:03 of sound, 0:11 left")
// fitted into `columns` characters: the bar, as wide for the whole run as
// the columns and the totals make it, only where there is room for it; what
// does not fit is cut from the end.
std::string progress_line(const ProgressFigures& figures, int columns);

// The progress line on standard error, when it is a terminal: erased and
// redrawn, at most ten times a second.
class Progress {
public:
    // With `sound`, the seconds of sound rendered are counted too.
    Progress(bool shown, const std::vector<CollectionFile>& files, bool sound = false);
    // A file of `bytes` bytes is done, of `sound_seconds` of sound.
    void count(std::uint64_t bytes, double sound_seconds = 0);
    std::size_t files_done() const { return figures_.files_done; }
    void erase();
    void draw();

private:
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
    ProgressFigures figures_;
    std::size_t width_ = 0;
};

// Standard output, gathered so that ten thousand lines are not ten thousand
// writes; the progress line goes before anything is written.
struct GatheredOutput {
    std::string pending;
    Progress& progress;
    void flush();
};
