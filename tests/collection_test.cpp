// SPDX-License-Identifier: GPL-2.0-or-later
// The machinery of a run over a collection: the walk of a real folder tree,
// the work over threads handed back in order, the shared bound on memory,
// the progress line and the table's counts.
#include "collection.hpp"
#include "collection_report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A folder in the system's temporary place that lives as long as the object: the constructor makes
// it and the destructor removes it with all it holds. The process number in its name keeps two
// runs of the tests at once apart. Two objects alive in one process would share the folder, and
// the first to go would take it from the other.
struct Scratch {
    fs::path root = fs::temp_directory_path() / ("collection_test_" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(root); }
    ~Scratch() { fs::remove_all(root); }
    // The name may hold slashes, since the folders above the file are made first. The stream is a
    // temporary that closes at the end of its statement, so the whole text is on disk when this
    // returns.
    void write(const std::string& name, const std::string& text)
    {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << text;
    }
};

TEST(Collection, WalkSortsByBytesAndFollowsNoFolderLinks)
{
    Scratch scratch;
    scratch.write("b.mid", "MThd");
    scratch.write("a/z.mid", "MThd");
    scratch.write("a/\xC3\xA9.mid", "MThd"); // é sorts after z by its bytes
    scratch.write("a-b.txt", "text");        // '-' before '/'
    scratch.write("deep/er/still/x.xmi", "FORM");
    // The target is read from the link's own folder, so deep/loop leads back to the scratch root.
    // A walk that went into it would find deep/loop again below itself, and so on.
    fs::create_directory_symlink("..", scratch.root / "deep" / "loop");
    fs::create_symlink("b.mid", scratch.root / "link.mid");
    fs::create_symlink("nowhere.mid", scratch.root / "broken.mid");
    // Opening a FIFO to read waits until something opens it to write, so the walk has to tell this
    // entry's kind without opening it.
    ASSERT_EQ(mkfifo((scratch.root / "fifo").c_str(), 0600), 0);

    std::vector<CollectionFile> files;
    gather_collection(scratch.root.string(), "", files);
    sort_collection(files);
    std::vector<std::string> shown;
    for (const CollectionFile& file : files)
        shown.push_back(file.shown);
    // '-' is 0x2D and '/' is 0x2F, so a-b.txt comes before what lies in a/; 'z' is 0x7A, below the
    // 0xC3 that begins é. Folders have no entry of their own, but the link to one does.
    std::vector<std::string> expected{"a-b.txt", "a/z.mid", "a/\xC3\xA9.mid", "b.mid", "broken.mid",
                                      "deep/er/still/x.xmi", "deep/loop", "fifo", "link.mid"};
    EXPECT_EQ(shown, expected);

    // ADD_FAILURE records the missing name and goes on, because the ASSERT macros return nothing
    // and cannot stand in a lambda that returns a kind. The OTHER after it only gives the lambda
    // something to return.
    auto kind_of = [&](const std::string& name) {
        for (const CollectionFile& file : files)
            if (file.shown == name)
                return file.kind;
        ADD_FAILURE() << name;
        return EntryKind::OTHER;
    };
    EXPECT_EQ(kind_of("deep/loop"), EntryKind::LINK_TO_FOLDER);
    EXPECT_EQ(kind_of("fifo"), EntryKind::OTHER);
    EXPECT_EQ(kind_of("link.mid"), EntryKind::FILE);
    EXPECT_EQ(kind_of("broken.mid"), EntryKind::FILE); // its opening says why not
    for (const CollectionFile& file : files) {
        EXPECT_EQ(file.path, join_path(scratch.root.string(), file.relative));
        EXPECT_EQ(file.relative, file.shown);
    }

    // With a prefix, as --each shows a folder's files.
    files.clear();
    // The prefix goes into the shown name alone; the relative path still counts from the folder
    // walked. The two entries are x.xmi and the link loop.
    gather_collection((scratch.root / "deep").string(), "deep/", files);
    ASSERT_EQ(files.size(), 2u);
    sort_collection(files);
    EXPECT_EQ(files[0].shown, "deep/er/still/x.xmi");
    EXPECT_EQ(files[0].relative, "er/still/x.xmi");
}

TEST(Collection, WorkComesBackInOrderWithinItsWindow)
{
    // With 16 threads there are more workers than the window has places, so the window of 8 is
    // what bounds the work and not the number of threads.
    for (unsigned threads : {1u, 3u, 16u}) {
        constexpr std::size_t count = 400;
        constexpr std::size_t window = 8;
        // There are only as many places as the window is wide, so items take turns in them. The
        // vector has no lock: an item's result must be delivered before another item writes to its
        // slot.
        std::vector<std::size_t> results(window);
        std::vector<std::size_t> delivered;
        std::atomic<std::size_t> delivered_count{0};
        std::atomic<bool> beyond_window{false};
        std::mt19937 random(threads);
        std::vector<int> pauses(count);
        for (int& pause : pauses)
            pause = static_cast<int>(random() % 200);

        OrderedWork work;
        work.count = count;
        work.threads = threads;
        work.window = window;
        work.work = [&](std::size_t item, std::size_t slot) {
            // With none delivered, items 0 to 7 may begin and item 8 may not; once item 0 is
            // delivered, 8 may. The count is atomic because workers read it while the delivering
            // raises it.
            if (item >= delivered_count + window)
                beyond_window = true;
            std::this_thread::sleep_for(std::chrono::microseconds(pauses[item]));
            results[slot] = item * 3;
        };
        work.deliver = [&](std::size_t item, std::size_t slot) {
            // Had item 8 taken item 0's slot too early, 24 would stand here in place of 0.
            EXPECT_EQ(results[slot], item * 3);
            delivered.push_back(item);
            ++delivered_count;
        };
        EXPECT_EQ(run_in_order(work), count);
        ASSERT_EQ(delivered.size(), count) << threads;
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(delivered[i], i);
        EXPECT_FALSE(beyond_window) << threads;
    }
}

TEST(Collection, StoppedWorkDeliversWhatItBegan)
{
    std::atomic<std::size_t> begun{0};
    std::size_t delivered = 0;
    OrderedWork work;
    work.count = 10000;
    work.threads = 4;
    work.window = 16;
    work.work = [&](std::size_t, std::size_t) {
        ++begun;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    // The counter serves as the next item expected too: it is compared before it goes up, so the
    // first delivery must be item 0, the second item 1.
    work.deliver = [&](std::size_t item, std::size_t) { EXPECT_EQ(item, delivered++); };
    // Stopping at 50 begins no new work, but what workers hold by then is still delivered, so the
    // count may end above 50. It must equal the number begun: no item is worked on and then
    // dropped. The plain counter needs deliver and stop not to run at the same time.
    work.stop = [&] { return delivered >= 50; };
    std::size_t count = run_in_order(work);
    EXPECT_EQ(count, delivered);
    EXPECT_EQ(count, begun.load());
    EXPECT_GE(count, 50u);
    EXPECT_LT(count, 10000u);
}

// Workers far quicker than the delivering: the delivering never finds
// itself waiting, and must still look up to stop.
TEST(Collection, StopIsHeardWhileWorkersKeepAhead)
{
    std::size_t delivered = 0;
    std::atomic<std::size_t> begun{0};
    OrderedWork work;
    work.count = 100000;
    work.threads = 4;
    work.window = 64;
    work.work = [&](std::size_t, std::size_t) { ++begun; };
    work.deliver = [&](std::size_t, std::size_t) {
        ++delivered;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    };
    auto start = std::chrono::steady_clock::now();
    work.stop = [&] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(150); };
    std::size_t count = run_in_order(work);
    EXPECT_EQ(count, delivered);
    EXPECT_EQ(count, begun.load());
    EXPECT_LT(count, 100000u); // 2 s of delivering, had it not stopped
}

TEST(Collection, BudgetIsSharedNotMultiplied)
{
    constexpr std::uint64_t total = 1000;
    ReadBudget budget(total);
    std::atomic<std::int64_t> held{0};
    std::atomic<bool> over{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 300; ++i) {
                BudgetHold hold(budget);
                std::uint64_t want = random() % 1500; // some more than the whole
                hold.ensure(want);
                // Adding to the atomic gives back the new sum, so each thread checks a total that
                // has its own share in it. A want above 1000 is counted as 1000, the most a hold
                // can have.
                std::int64_t now = held += static_cast<std::int64_t>(std::min(want, total));
                if (now > static_cast<std::int64_t>(total))
                    over = true;
                // This must come down before the hold goes at the end of the loop's body. The
                // other way round, another thread could take the freed bytes while they are still
                // counted here, and the sum would pass 1000 with the budget kept.
                held -= static_cast<std::int64_t>(std::min(want, total));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(over);
    EXPECT_EQ(budget.take(total), total); // all of it given back
}

// A source and its copy held at once: what is held already is not asked
// for again, and no hold asks for more than the whole budget, which would
// wait for itself.
TEST(Collection, HoldTakesOnlyWhatItLacks)
{
    ReadBudget budget(1000);
    std::atomic<bool> other_held{false};
    std::thread other;
    {
        BudgetHold hold(budget);
        // This takes all 1000. Were the next two calls to ask afresh for 600 and 1000, they would
        // wait for bytes that only this same hold can give back, and the test would hang.
        hold.ensure(1500); // more than all: all of it
        hold.ensure(600);  // held already
        hold.ensure(1000);
        // The thread is declared outside the block and joined after it, because it can finish only
        // once the hold has gone. A join inside the block would wait for ever.
        other = std::thread([&] {
            BudgetHold waiting(budget);
            waiting.ensure(1);
            other_held = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(other_held); // nothing is left until this hold goes
    }
    other.join();
    EXPECT_TRUE(other_held);
    EXPECT_EQ(budget.take(1000), 1000u);
}

TEST(Collection, ProgressLineFitsItsTerminal)
{
    // 250 files in 5 s make 50 files/s. The time left goes by bytes: 12.5 MB in 5 s is 2.5 MB/s,
    // and the 37.5 MB still to do take 15 s.
    ProgressFigures figures{250, 1000, 12'500'000, 50'000'000, 5.0};
    std::string wide = progress_line(figures, 120);
    EXPECT_NE(wide.find("250 of 1000 files"), std::string::npos) << wide;
    EXPECT_NE(wide.find("12.5 of 50.0 MB"), std::string::npos) << wide;
    EXPECT_NE(wide.find("50 files/s"), std::string::npos) << wide;
    EXPECT_NE(wide.find("0:15 left"), std::string::npos) << wide; // a quarter of the bytes in 5 s
    ASSERT_EQ(wide.front(), '[');
    std::size_t close = wide.find(']');
    std::string bar = wide.substr(1, close - 1);
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '#'), static_cast<long>(bar.size() / 4)) << bar;
    // The line stays a column short of the terminal, 79 characters at most in 80 columns. For 1
    // and 0 columns that leaves an empty line.
    for (int columns : {120, 80, 60, 40, 10, 1, 0}) {
        std::string line = progress_line(figures, columns);
        EXPECT_LE(static_cast<int>(line.size()), std::max(columns - 1, 0)) << columns;
    }
    EXPECT_EQ(progress_line(figures, 60).find('['), std::string::npos); // no room for a bar
    // Nothing done yet: no time left to tell, and no division by nothing.
    std::string start = progress_line({0, 0, 0, 0, 0}, 80);
    EXPECT_EQ(start.find("left"), std::string::npos) << start;
    EXPECT_NE(start.find("0 of 0 files"), std::string::npos) << start;
    EXPECT_EQ(wide.find("of sound"), std::string::npos) << wide;
    // The audio form counts the sound rendered too, its bar as wide all along.
    figures.sound = true;
    // 3723.9 s is one hour, two minutes and 3.9 seconds, with the fraction cut and not rounded up:
    // 1:02:03.
    figures.sound_seconds = 3723.9;
    std::string sound = progress_line(figures, 120);
    EXPECT_NE(sound.find("50 files/s, 1:02:03 of sound, 0:15 left"), std::string::npos) << sound;
    EXPECT_LE(sound.size(), 119u);
    figures.sound_seconds = 0;
    EXPECT_EQ(progress_line(figures, 120).find(']'), sound.find(']'));
}

TEST(Collection, ProgressBarKeepsItsWidthAsTheCountsGrow)
{
    for (int columns : {80, 100, 120}) {
        std::set<std::size_t> widths;
        // The counts go from one digit to five, and the speed and time left change with them. One
        // entry in the set at the end means the bar closed at the same column in all six lines.
        for (std::size_t done : {0u, 9u, 10u, 999u, 1000u, 15570u}) {
            ProgressFigures figures{done, 15570, done * 3000, 15570u * 3000, 0.5 + static_cast<double>(done) / 6000};
            std::string line = progress_line(figures, columns);
            ASSERT_EQ(line.front(), '[') << columns << ": " << line;
            widths.insert(line.find(']'));
        }
        EXPECT_EQ(widths.size(), 1u) << columns;
    }
}

TEST(CollectionReport, TallyAddsUpInTextAndJson)
{
    CollectionTally total;
    auto checked = [&](Verdict verdict, Device device, double shift, const std::string& name) {
        CheckResult result;
        result.verdict = verdict;
        result.devices.written_for.device = device;
        result.timing_changes = shift > 0 ? 1 : 0;
        result.largest_shift_seconds = shift;
        CollectionTally one;
        count_checked(one, result, name);
        add_tally(total, one);
    };
    checked(Verdict::EXACT, Device::MT32, 0, "a.mid");
    checked(Verdict::TIMING, Device::GM, 0.25, "b.mid");
    checked(Verdict::TIMING, Device::UNKNOWN, 0.25, "c.mid"); // equal: the first stays
    checked(Verdict::DATA, Device::GS, 0, "d.mid");
    checked(Verdict::UNREADABLE, Device::UNKNOWN, 0, "e.mid");
    CollectionTally skipped;
    // A skipped file counts among the files too, so the five checked and these two make 7.
    skipped.files = skipped.skipped = 2;
    add_tally(total, skipped);

    EXPECT_EQ(total.files, 7u);
    EXPECT_EQ(total.largest_shift_source, "b.mid");
    auto summary = nlohmann::json::parse(tally_json(total, CollectionForm::CHECK))["summary"];
    EXPECT_EQ(summary["files"], 7);
    EXPECT_EQ(summary["exact"], 1);
    EXPECT_EQ(summary["timing"], 2);
    EXPECT_EQ(summary["data"], 1);
    EXPECT_EQ(summary["unreadable"], 1);
    EXPECT_EQ(summary["skipped"], 2);
    EXPECT_EQ(summary["written_for"]["unknown"], 2);
    EXPECT_EQ(summary["written_for"]["mt32"], 1);
    EXPECT_EQ(summary["largest_shift_seconds"], 0.25);
    EXPECT_EQ(summary["largest_shift_source"], "b.mid");
    EXPECT_FALSE(summary.contains("files_written"));
    EXPECT_FALSE(summary.contains("missing_copies"));
    // Each file falls under just one of these keys: 1 + 1 + 2 + 0 + 1 + 2 + 0 is 7. A key left out
    // of the JSON would be null here, and reading it as a number throws, so those at 0 must be
    // written too.
    int sum = 0;
    for (const char* key : {"exact", "data", "timing", "structure", "unreadable", "skipped", "failed"})
        sum += summary[key].get<int>();
    EXPECT_EQ(sum, 7);

    std::string text = tally_text(total, CollectionForm::CHECK, false);
    EXPECT_NE(text.find("Largest timing shift: 0.250 s, in b.mid"), std::string::npos) << text;
    EXPECT_NE(text.find("skipped (not music)                    2"), std::string::npos) << text;

    CollectionTally verify;
    // The text lists 20 names and tells the other 5 as a count, while the JSON further down keeps
    // all 25.
    for (int i = 0; i < 25; ++i)
        verify.missing_copies.push_back(std::string("m").append(std::to_string(i)) + ".mid");
    std::string cut = tally_text(verify, CollectionForm::VERIFY, false);
    EXPECT_NE(cut.find("25 sources without a copy:"), std::string::npos) << cut;
    EXPECT_NE(cut.find("... and 5 more lines"), std::string::npos) << cut;
    EXPECT_NE(cut.find("0 copies without a source\n"), std::string::npos) << cut;
    auto verified = nlohmann::json::parse(tally_json(verify, CollectionForm::VERIFY))["summary"];
    EXPECT_EQ(verified["missing_copies"].size(), 25u);
    EXPECT_TRUE(verified["largest_shift_source"].is_null());
}

} // namespace
