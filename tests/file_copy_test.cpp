// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of real files by convert_file, the way KALVEN makes it: a large
// regular file through the three threads of the pipeline, anything else a
// block at a time. Every way must give what the scan gives from memory, and
// a source that another program cuts short while it is read must end as a
// failed read or as a whole copy of what was there.
#include "platform.hpp"
#include "pipeline_harness.hpp"
#include "temporary_names.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

PatchTable reversed_table()
{
    PatchTable table;
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<std::uint8_t>(127 - p);
    return table;
}

struct ScratchDirectory {
    fs::path path;
    ScratchDirectory()
    {
        std::string name = (fs::temp_directory_path() / "kalven-copy-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            ADD_FAILURE() << "no scratch directory";
        path = name;
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void put_file(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes smf_start = bytes_of(std::string("MThd\0\0\0\6\0\1\0\2\0\x60MTrk\0\0\0\0", 22));

// Notes with a program change every 4 KiB; at every 64 KiB a program
// change, a meta event and a text event that run across the boundary,
// wherever a block of a whole number of 64 KiB ends.
Bytes music_over_boundaries(std::size_t size)
{
    std::mt19937 random(12);
    Bytes music(size, 0x40);
    std::copy(smf_start.begin(), smf_start.end(), music.begin());
    for (std::size_t at = smf_start.size(); at + 8 <= size; at += 8) {
        const std::uint8_t note[8] = {0x00, 0x91, std::uint8_t(36 + random() % 60), 0x50, 0x10, 0x81, 0x3C, 0x40};
        std::copy(std::begin(note), std::end(note), music.begin() + static_cast<std::ptrdiff_t>(at));
        if (at % (4 * kib) < 8) {
            music[at + 3] = 0xC1;
            music[at + 4] = static_cast<std::uint8_t>(random() % 128);
        }
    }
    auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        if (at + bytes.size() <= size)
            std::copy(bytes.begin(), bytes.end(), music.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (std::size_t boundary = 64 * kib; boundary < size; boundary += 64 * kib) {
        std::size_t case_of = (boundary / (64 * kib)) % 3;
        if (case_of == 0)
            put(boundary - 1, {0xC4, 0x11}); // the program number behind the boundary
        else if (case_of == 1)
            put(boundary - 2, {0xFF, 0x05, 0x03, 'a', 'b', 'c'}); // the length behind it
        else
            put(boundary - 5, {0xFF, 0x01, 0x06, 'L', 'y', 'r', 'i', 'c', 's', 0xC2, 0x00});
    }
    return music;
}

Bytes random_after_header(std::size_t size)
{
    std::mt19937 random(1993);
    Bytes music(size);
    for (std::uint8_t& byte : music)
        byte = static_cast<std::uint8_t>(random());
    std::copy(smf_start.begin(), smf_start.end(), music.begin());
    return music;
}

struct FileRun {
    Bytes output;
    std::string console;
    ConvertResult result;
};

// convert_file from the open `source` to the file `destination`, as KALVEN runs it.
FileRun convert_open(FileHandle source, const fs::path& destination, const PatchTable& table,
                     std::string_view name = "x.mid")
{
    TextSink text;
    auto console = std::make_unique_for_overwrite<Console>();
    console->sink = &text;
    console->flush_each_message = false;
    FileRun run;
    FileHandle to = create_for_writing(destination.c_str());
    EXPECT_TRUE(is_open(to)) << destination;
    run.result = convert_file(source, to, table, name, *console);
    console_flush(*console);
    close_file(to);
    run.console = std::move(text.text);
    run.output = file_bytes(destination);
    return run;
}

FileRun convert_path(const fs::path& source, const fs::path& destination, const PatchTable& table)
{
    FileHandle from = open_for_reading(source.c_str());
    EXPECT_TRUE(is_open(from)) << source;
    FileRun run = convert_open(from, destination, table);
    close_file(from);
    return run;
}

struct CopyCase {
    const char* what;
    Bytes input;
};

TEST(FileCopy, FilesGiveWhatTheScanGivesFromMemory)
{
    ScratchDirectory scratch;
    const PatchTable table = reversed_table();
    Bytes rejected = music_over_boundaries(2 * mib);
    std::copy_n("RIFF", 4, rejected.begin());
    Bytes untagged(3 * mib / 2, 0xC1);
    std::copy_n("MThd", 4, untagged.begin());
    const CopyCase cases[] = {
        {"music over many blocks, not a whole number of them", music_over_boundaries(5 * mib + 12345)},
        {"random bytes after a header", random_after_header(3 * mib + 7)},
        {"just too small for the pipeline", music_over_boundaries(mib - 1)},
        {"just large enough for it", music_over_boundaries(mib)},
        {"a header that is not accepted", rejected},
        {"no track tag", untagged},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = scratch.path / "source.mid";
        put_file(source, c.input);
        const ScanRun expected = run_scan(c.input, table);
        FileRun run = convert_path(source, scratch.path / "copy.mid", table);
        EXPECT_EQ(run.result.status, expected.result.status);
        EXPECT_EQ(run.result.bytes_processed, expected.result.bytes_processed);
        EXPECT_TRUE(run.output == expected.output) << "the copies differ";
        EXPECT_EQ(run.console, expected.console);
    }
}

// A pipe has no size to tell; the same bytes through it give the same copy.
TEST(FileCopy, PipeGivesWhatTheScanGivesFromMemory)
{
    ScratchDirectory scratch;
    const PatchTable table = reversed_table();
    const Bytes input = music_over_boundaries(3 * mib);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread feeder([&] {
        FileHandle in{ends[1]};
        write_file(in, input);
        close_file(in);
    });
    FileRun run = convert_open(FileHandle{ends[0]}, scratch.path / "copy.mid", table);
    feeder.join();
    close(ends[0]);
    const ScanRun expected = run_scan(input, table);
    EXPECT_EQ(run.result.status, ExitStatus::COMPLETED);
    EXPECT_EQ(run.result.bytes_processed, input.size());
    EXPECT_TRUE(run.output == expected.output) << "the copies differ";
    EXPECT_EQ(run.console, expected.console);
}

TEST(FileCopy, FailedWriteKeepsTheWholeAccount)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "this system has no /dev/full to fail every write";
    ScratchDirectory scratch;
    const PatchTable table = reversed_table();
    const Bytes input = music_over_boundaries(3 * mib);
    const fs::path source = scratch.path / "source.mid";
    put_file(source, input);
    FileHandle from = open_for_reading(source.c_str());
    FileHandle full = create_for_writing("/dev/full");
    ASSERT_TRUE(is_open(full));
    TextSink text;
    auto console = std::make_unique_for_overwrite<Console>();
    console->sink = &text;
    ConvertResult result = convert_file(from, full, table, "x.mid", *console);
    console_flush(*console);
    close_file(full);
    close_file(from);
    EXPECT_EQ(result.status, ExitStatus::WRITE_FAILED);
    EXPECT_EQ(result.bytes_processed, input.size());
    EXPECT_EQ(text.text, run_scan(input, table).console);
}

// Cuts `source` down to `cut_to` bytes, from a thread of its own, once
// `destination` holds `written` bytes, unless `done` comes first. Tells
// whether it cut.
struct Truncator {
    std::atomic<bool> done{false};
    std::atomic<bool> cut{false};
    std::thread thread;

    Truncator(fs::path source, fs::path destination, std::size_t written, std::size_t cut_to)
    {
        thread = std::thread([this, source, destination, written, cut_to] {
            while (!done.load()) {
                struct stat status;
                if (stat(destination.c_str(), &status) == 0 &&
                    static_cast<std::size_t>(status.st_size) >= written) {
                    cut.store(truncate(source.c_str(), static_cast<off_t>(cut_to)) == 0);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    bool finish()
    {
        done.store(true);
        thread.join();
        return cut.load();
    }
};

struct CutCase {
    std::size_t written; // destination bytes before the cut
    std::size_t cut_to;
};

// 48 MiB: long enough that the copy is still going on when the cut comes.
constexpr std::size_t truncated_size = 48 * mib;

const CutCase cut_cases[] = {
    {1 * mib, 0},                        // to nothing, early
    {2 * mib, 12 * mib + 100},           // ahead of the copy, inside a page
    {8 * mib, 20 * mib},                 // ahead of the copy, on a block's edge
    {16 * mib, 4 * mib + 3},             // behind the copy
    {truncated_size / 2, truncated_size - 1}, // one byte off the end
};

TEST(FileCopy, SourceTruncatedMeanwhileFailsOrCopiesWhatWasThere)
{
    ScratchDirectory scratch;
    const PatchTable table = reversed_table();
    const Bytes input = music_over_boundaries(truncated_size);
    const ScanRun whole = run_scan(input, table);
    int cut_during_copy = 0;
    for (const CutCase& c : cut_cases) {
        SCOPED_TRACE("cut to " + std::to_string(c.cut_to) + " after " + std::to_string(c.written));
        const fs::path source = scratch.path / "source.mid";
        const fs::path copy = scratch.path / "copy.mid";
        put_file(source, input);
        fs::remove(copy);
        FileHandle from = open_for_reading(source.c_str());
        ASSERT_TRUE(is_open(from));
        Truncator truncator(source, copy, c.written, c.cut_to);
        FileRun run = convert_open(from, copy, table);
        bool cut = truncator.finish();
        close_file(from);
        cut_during_copy += cut;

        ASSERT_TRUE(run.result.status == ExitStatus::READ_FAILED ||
                    run.result.status == ExitStatus::COMPLETED)
            << static_cast<int>(run.result.status);
        ASSERT_LE(run.output.size(), whole.output.size());
        EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), whole.output.begin()))
            << "the copy is not the front of the whole file's copy";
        if (run.result.status == ExitStatus::COMPLETED) {
            // A whole copy of what was there when it was read: the front of
            // the file, at least as long as what is left of it.
            EXPECT_EQ(run.output.size(), run.result.bytes_processed);
            EXPECT_GE(run.output.size(), std::min(c.cut_to, c.written));
            EXPECT_EQ(whole.console.compare(0, run.console.size(), run.console), 0)
                << "the account is not the front of the whole file's account";
        }
    }
    // Otherwise the test proves nothing: the cuts must have met the copy.
    EXPECT_GE(cut_during_copy, 3);
}

// The same with KALVEN itself: it ends with READ_FAILED and its message, or
// completes with the count of what it copied, and no signal ends it.
TEST(FileCopy, KalvenSurvivesASourceTruncatedMeanwhile)
{
    ScratchDirectory scratch;
    fs::copy_file(fs::path(KALVEN_SOURCE_DIR) / "data" / "patchcnv.txt", scratch.path / "patchcnv.txt");
    const Bytes input = music_over_boundaries(truncated_size);
    int cut_during_run = 0;
    for (const CutCase& c : cut_cases) {
        SCOPED_TRACE("cut to " + std::to_string(c.cut_to) + " after " + std::to_string(c.written));
        const fs::path source = scratch.path / "source.mid";
        const fs::path copy = scratch.path / "copy.mid";
        const fs::path console = scratch.path / "console.txt";
        put_file(source, input);
        fs::remove(copy);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::string binary = KALVEN_BINARY;
        std::string from_name = source.string();
        std::string to_name = copy.string();
        char* argv[] = {binary.data(), from_name.data(), to_name.data(), nullptr};
        posix_spawn_file_actions_addchdir_np(&actions, scratch.path.c_str()); // where patchcnv.txt is
        Truncator truncator(source, copy, c.written, c.cut_to);
        pid_t child;
        int spawned = posix_spawn(&child, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        cut_during_run += truncator.finish();

        ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
        ASSERT_TRUE(WIFEXITED(status));
        const Bytes said = file_bytes(console);
        const std::string text(said.begin(), said.end());
        if (WEXITSTATUS(status) == 247) {
            EXPECT_NE(text.find("\nThere was an error reading the source file \"" + from_name + "\"!\n"),
                      std::string::npos)
                << text.substr(text.size() > 300 ? text.size() - 300 : 0);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            const std::uintmax_t copied = fs::file_size(copy);
            EXPECT_NE(text.find("Completed! File " + to_name + " now is a \"GM\" file!\nBytes processed: " +
                                std::to_string(copied) + "."),
                      std::string::npos)
                << text.substr(text.size() > 300 ? text.size() - 300 : 0);
            EXPECT_GE(copied, std::min(c.cut_to, c.written));
        }
    }
    EXPECT_GE(cut_during_run, 3);
}

} // namespace

TEST(TemporaryNames, FitTheLongestNameAFolderTakes)
{
    std::uint64_t state = 1;
    for (std::size_t length : {1u, 200u, 240u, 241u, 250u, 255u}) {
        std::string base(length, 'n');
        std::string name = next_temporary_name("dir/", base, state);
        ASSERT_TRUE(name.starts_with("dir/.n")) << name;
        EXPECT_LE(name.size() - 4, 255u) << length;
        EXPECT_NE(name, next_temporary_name("dir/", base, state)) << "a second try draws another name";
    }
    // A cut never splits a letter of two bytes.
    std::string base = std::string(239, 'n') + "\xc3\xa9" + ".mid";
    std::string name = next_temporary_name("", base, state);
    std::string cut(240, 'n');
    cut[0] = '.';
    EXPECT_EQ(name.substr(0, 240), cut) << name;
    EXPECT_EQ(name.substr(240, 8), ".kalven-") << name;
    EXPECT_EQ(next_temporary_name("", std::string(50, 'n'), state, 40).size(), 40u);
}
