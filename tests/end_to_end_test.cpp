// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the real KALVEN in fresh directories and checks what a user and a
// caller see: the console text, the exit status and the files left behind.
#include "process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <tuple>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// Runs are compared with their whole console text, so this must match byte for byte; the tests put
// it before whatever else a run is expected to print.
const std::string banner = "KALVEN MT-32 to General MIDI\n"
                           "Version 1.2 7-13-1993\n"
                           "Converts MID or XMI files written for the MT-32 into General MIDI "
                           "patches\n"
                           "By: the KALVEN developers, 7/13/93\n";

// The leading newline leaves a blank line between the banner and the error.
const std::string usage = "\nError:\nSource or destination file missing from command line!\n"
                          "Operation:\n   Type:\nKALVEN infile.mid outfile.mid\n";

// A format-0 file with one track: a program change to 6 on channel 2, a
// track name and the end of the track.
const std::string song = "MThd\0\0\0\6\0\0\0\1\0\x60"
                         "MTrk\0\0\0\x12"
                         "\0\xC1\x05"
                         "\0\xFF\x03\x04Song"
                         "\0\xFF\x2F\0"s;

// Offset 24 is the program byte: 14 bytes of MThd chunk, 8 of MTrk header, then the delay at 22
// and the status at 23. Song holds 5 there, and map_text() turns it into 6. If song gains or loses
// bytes before that point, the offset must move with it.
std::string converted_song()
{
    std::string copy = song;
    copy[24] = '\x06';
    return copy;
}

std::string conversion_account(const std::string& source, const std::string& destination)
{
    return "\nConverting \"" + source + "\" into General MIDI to \"" + destination + "\".\n" +
           "File " + source + " is a Standard MIDI (MID) file.\n" + "Start of SMF data found\n" +
           "Patch change found: 6 changed to 7\n" + "Meta Event: Track Name, length 4 -Song\n" +
           "Meta Event: End of Track, length 0 -\n";
}

// The text ends at the full stop with no newline, and the comparisons are exact, so adding one
// here would fail the successful runs.
std::string completion(const std::string& destination, std::size_t bytes)
{
    return "Completed! File " + destination + " now is a \"GM\" file!\nBytes processed: " +
           std::to_string(bytes) + ".";
}

// Line k holds k + 1, so every program moves up by one (128 wraps to 1).
std::string map_text(int lines = 128)
{
    std::string text;
    for (int k = 1; k <= lines; ++k)
        text += std::to_string(k % 128 + 1) + "\n";
    return text;
}

// The common starting point: a valid source and a full map, but no b.mid, so that a conversion to
// b.mid runs without a prompt.
void prepare(const TempDir& dir)
{
    write_bytes(dir / "a.mid", song);
    write_bytes(dir / "patchcnv.txt", map_text());
}

// The prompt ends in a space without a newline, so what follows differs by answer: a refusal
// continues with "No." on the same line, while acceptance goes straight on to text that starts
// with its own newline.
const std::string prompt_b = "Destination file \"b.mid\" already exists!\nOverwrite? (Y/N) ";
// Text that no conversion of song could produce, so finding it afterwards shows that the
// destination was not rewritten.
const std::string old_content = "keep me";

// One scenario of the table in rows(). Rows are filled by position, so the order of the fields
// matters; a new field belongs at the end with a default, as not_on_windows has, or the existing
// rows shift.
struct Row {
    const char* what;
    // Called on an empty directory before the program runs, so it must create everything the
    // scenario needs, including a.mid and the map where they are wanted.
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    StandardInput input_kind;
    std::string input;
    // The exit status as the parent sees it, in the range 0 to 255. The table expects 0 for
    // success, 1 for a declined overwrite, and 247 to 255 for the failures.
    int status;
    std::string output; // everything after the banner
    // Looks only at the files left behind; status and console text are compared by the loop that
    // runs the row.
    std::function<void(const TempDir&)> check;
    // Why the row does not hold for the Windows programs, when it does not.
    std::string not_on_windows = "";
};

void source_untouched(const TempDir& dir) { EXPECT_EQ(read_bytes(dir / "a.mid"), song); }

std::vector<Row> rows()
{
    // For rows in which the program has to ask before overwriting: the old content tells a kept
    // file from a replaced one.
    auto with_old_b = [](const TempDir& dir) {
        prepare(dir);
        write_bytes(dir / "b.mid", old_content);
    };
    auto b_kept = [](const TempDir& dir) {
        source_untouched(dir);
        EXPECT_EQ(read_bytes(dir / "b.mid"), old_content);
    };
    auto b_absent = [](const TempDir& dir) { EXPECT_FALSE(exists(dir / "b.mid")); };
    // Tells a destination that was created but never filled from one that was never created.
    // ASSERT_TRUE returns from this lambda only, which therefore has to return void, and the
    // remaining rows still run.
    auto b_empty = [](const TempDir& dir) {
        ASSERT_TRUE(exists(dir / "b.mid"));
        EXPECT_EQ(read_bytes(dir / "b.mid"), "");
    };
    auto b_converted = [](const TempDir& dir) {
        source_untouched(dir);
        EXPECT_EQ(read_bytes(dir / "b.mid"), converted_song());
    };
    // The account is followed directly by the completion text, whose byte count is the full size
    // of song, since a conversion changes values but not the length.
    const std::string converted = conversion_account("a.mid", "b.mid") + completion("b.mid", song.size());
    // Within this function the name hides the POSIX pipe() call.
    const StandardInput pipe = StandardInput::PIPE;
    const StandardInput none = StandardInput::DEV_NULL;
    const std::string same = "Source and destination files cannot be the same!\n";
    // Windows takes a name in any letter case and a backslash as a
    // separator, so there these are other names of the source.
    const bool windows = testing_windows_programs();

    // Several rows pin the order of the program's steps. Equal names give 250 even when no such
    // file exists, so names are compared before the source is looked up. Rows for the same file
    // under another name send "Y" yet expect no prompt: a program that asked first would take the
    // answer and could overwrite its own source. The /dev/full row expects the whole account and
    // then a write error, while reading /proc/self/mem from its start fails although opening it
    // works.
    return {
        {"no arguments", prepare, {}, none, "", 255, usage, b_absent},
        {"one argument", prepare, {"a.mid"}, none, "", 255, usage, b_absent},
        {"an empty source name", prepare, {"", "b.mid"}, none, "", 255, usage, b_absent},
        {"an empty destination name", prepare, {"a.mid", ""}, none, "", 255, usage, b_absent},
        {"equal names, even of no file", prepare, {"x.mid", "x.mid"}, none, "", 250,
         "Source and destination files cannot be the same!\n",
         [](const TempDir& dir) { EXPECT_FALSE(exists(dir / "x.mid")); }},
        windows ? Row{"names differing in case are the same file", prepare, {"a.mid", "A.MID"}, pipe, "Y",
                      250, same, source_untouched}
                : Row{"names differing in case are different", prepare, {"a.mid", "A.MID"}, none, "", 0,
                      conversion_account("a.mid", "A.MID") + completion("A.MID", song.size()),
                      [](const TempDir& dir) { EXPECT_EQ(read_bytes(dir / "A.MID"), converted_song()); }},
        windows ? Row{"a backslash before the name is the same file", prepare, {"a.mid", ".\\a.mid"}, pipe,
                      "Y", 250, same, source_untouched}
                : Row{"a backslash is a letter of the name", prepare, {"a.mid", ".\\a.mid"}, none, "", 0,
                      conversion_account("a.mid", ".\\a.mid") + completion(".\\a.mid", song.size()),
                      [](const TempDir& dir) { EXPECT_EQ(read_bytes(dir / ".\\a.mid"), converted_song()); }},
        {"a missing source is told before the destination is looked at", with_old_b,
         {"none.mid", "b.mid"}, none, "", 254,
         "I couldn't find the source file: \"none.mid\"!\nNo such file exists", b_kept},
        {"a source that is a directory", [](const TempDir& dir) {
             prepare(dir);
             // A directory can be opened for reading on Linux, so a successful open alone would
             // not prove that the source is a file. The row expects the same answer as for a
             // missing source, and no destination.
             mkdir((dir / "songs").c_str(), 0755);
         },
         {"songs", "b.mid"}, none, "", 254,
         "I couldn't find the source file: \"songs\"!\nNo such file exists", b_absent},
        {"a completed conversion", prepare, {"a.mid", "b.mid"}, none, "", 0, converted, b_converted},
        {"an existing destination declined with n", with_old_b, {"a.mid", "b.mid"}, pipe, "n", 1,
         prompt_b + "No.\nExiting without conversion.\n", b_kept},
        {"an existing destination declined by Enter", with_old_b, {"a.mid", "b.mid"}, pipe, "\n", 1,
         prompt_b + "No.\nExiting without conversion.\n", b_kept},
        {"the end of input declines", with_old_b, {"a.mid", "b.mid"}, none, "", 1,
         prompt_b + "No.\nExiting without conversion.\n", b_kept},
        {"a closed standard input declines", with_old_b, {"a.mid", "b.mid"}, StandardInput::CLOSED,
         "", 1, prompt_b + "No.\nExiting without conversion.\n", b_kept},
        {"an existing destination accepted with Y", with_old_b, {"a.mid", "b.mid"}, pipe, "Y", 0,
         prompt_b + converted, b_converted},
        {"an existing destination accepted with y", with_old_b, {"a.mid", "b.mid"}, pipe, "y", 0,
         prompt_b + converted, b_converted},
        {"a destination in a directory that does not exist", prepare, {"a.mid", "no/b.mid"}, none,
         "", 253, "\nThere was an error trying to create the destination file \"no/b.mid\"!",
         source_untouched},
        {"a write-only destination counts as existing", [](const TempDir& dir) {
             prepare(dir);
             write_bytes(dir / "b.mid", old_content);
             // Mode 0200 denies reading to an ordinary owner. A program that looked for the
             // destination by opening it for reading would miss it and overwrite it without
             // asking.
             chmod((dir / "b.mid").c_str(), 0200);
         },
         {"a.mid", "b.mid"}, pipe, "n", 1, prompt_b + "No.\nExiting without conversion.\n", b_kept},
        {"a dangling link counts as existing", [](const TempDir& dir) {
             prepare(dir);
             // The link exists but its target does not, so a check that follows links would report
             // no file. Writing through it would create nowhere.mid, which is why the row checks
             // for that name.
             symlink("nowhere.mid", (dir / "b.mid").c_str());
         },
         {"a.mid", "b.mid"}, pipe, "n", 1, prompt_b + "No.\nExiting without conversion.\n",
         [](const TempDir& dir) { EXPECT_FALSE(exists(dir / "nowhere.mid")); },
         "wine shows a Linux symbolic link as the file it points to, so a dangling one is no file"},
        {"the same file under another name", prepare, {"a.mid", "./a.mid"}, pipe, "Y", 250,
         "Source and destination files cannot be the same!\n", source_untouched},
        {"a hard link to the source", [](const TempDir& dir) {
             prepare(dir);
             // Both names now lead to one inode, so comparing the names, even as full paths,
             // cannot reveal it. Opening b.mid for writing with truncation would empty a.mid
             // before it was read.
             link((dir / "a.mid").c_str(), (dir / "b.mid").c_str());
         },
         {"a.mid", "b.mid"}, pipe, "Y", 250, "Source and destination files cannot be the same!\n",
         source_untouched},
        {"a symbolic link to the source", [](const TempDir& dir) {
             prepare(dir);
             // The relative target is resolved from the directory of the link, so b.mid leads to
             // the a.mid beside it.
             symlink("a.mid", (dir / "b.mid").c_str());
         },
         {"a.mid", "b.mid"}, pipe, "Y", 250, "Source and destination files cannot be the same!\n",
         source_untouched},
        {"no patch map leaves an empty destination", [](const TempDir& dir) {
             // Only the source is written here instead of calling prepare(), which would add the
             // map. The empty b.mid expected afterwards shows that the destination is created
             // before the map is opened.
             write_bytes(dir / "a.mid", song);
         },
         {"a.mid", "b.mid"}, none, "", 252,
         "\nWe couldn't open the PATCHCNV.TXT file, which holds the\nconversion information.  "
         "Cannot run!\n",
         b_empty},
        {"a patch map of 127 lines", [](const TempDir& dir) {
             write_bytes(dir / "a.mid", song);
             // One line short of the 128 a map needs. The destination is already there by then, so
             // it stays behind empty, as it does without a map.
             write_bytes(dir / "patchcnv.txt", map_text(127));
         },
         {"a.mid", "b.mid"}, none, "", 251, "\nPATCHCNV.TXT is shorter than it should be, failing!\n",
         b_empty},
        {"a patch map that is a directory is no map", [](const TempDir& dir) {
             write_bytes(dir / "a.mid", song);
             // Opening a directory for reading can succeed on Linux and fail only at the first
             // read. Expecting 252 and not 251 makes sure that this is reported as a map that
             // cannot be opened, not as one that is too short.
             mkdir((dir / "patchcnv.txt").c_str(), 0755);
         },
         {"a.mid", "b.mid"}, none, "", 252,
         "\nWe couldn't open the PATCHCNV.TXT file, which holds the\nconversion information.  "
         "Cannot run!\n",
         b_empty},
        {"a source with a bad header keeps four bytes", [](const TempDir& dir) {
             prepare(dir);
             // The s suffix keeps the zero bytes; a plain literal would end the string after the
             // fifth byte. Of these twelve bytes only the first four, "RIFF", are expected in the
             // destination.
             write_bytes(dir / "a.wav", "RIFF\x24\0\0\0WAVE"s);
         },
         {"a.wav", "b.mid"}, none, "", 249,
         "\nConverting \"a.wav\" into General MIDI to \"b.mid\".\na.wav, is not an accepted format!\n",
         [](const TempDir& dir) { EXPECT_EQ(read_bytes(dir / "b.mid"), "RIFF"); }},
        {"a source shorter than a header is copied", [](const TempDir& dir) {
             prepare(dir);
             // Two bytes are too few to tell a format, so no line about the file type is expected;
             // they are copied as they are and the run succeeds with a count of 2.
             write_bytes(dir / "tiny", "MT");
         },
         {"tiny", "b.mid"}, none, "", 0,
         "\nConverting \"tiny\" into General MIDI to \"b.mid\".\n" + completion("b.mid", 2),
         [](const TempDir& dir) { EXPECT_EQ(read_bytes(dir / "b.mid"), "MT"); }},
        {"an empty source", [](const TempDir& dir) {
             prepare(dir);
             // The same path as for a very short source, with nothing to copy: success, a count of
             // 0 and an empty destination.
             write_bytes(dir / "empty", "");
         },
         {"empty", "b.mid"}, none, "", 0,
         "\nConverting \"empty\" into General MIDI to \"b.mid\".\n" + completion("b.mid", 0),
         b_empty},
        // Under wine these two Linux names reach the Windows layer's failed
        // write and failed read.
        {"a full disk", prepare, {"a.mid", "/dev/full"}, pipe, "Y", 248,
         "Destination file \"/dev/full\" already exists!\nOverwrite? (Y/N) " +
             conversion_account("a.mid", "/dev/full") +
             "\nThere was an error writing the destination file \"/dev/full\"!\n",
         source_untouched},
        {"a source whose read fails", prepare, {"/proc/self/mem", "b.mid"}, none, "", 247,
         "\nConverting \"/proc/self/mem\" into General MIDI to \"b.mid\".\n"
         "\nThere was an error reading the source file \"/proc/self/mem\"!\n",
         b_empty},
        {"further arguments are ignored", prepare, {"a.mid", "b.mid", "c.mid"}, none, "", 0,
         converted, [](const TempDir& dir) { EXPECT_FALSE(exists(dir / "c.mid")); }},
    };
}

// Runs the rows one after another. The checks in the loop do not stop it, so one run of the test
// reports all failing rows, and the trace tells which row a failure belongs to.
TEST(EndToEnd, EveryStatusAndFailure)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        if (testing_windows_programs() && !row.not_on_windows.empty()) {
            std::cout << "not for Windows: " << row.what << ": " << row.not_on_windows << "\n";
            continue;
        }
        // Created inside the loop so that no row sees the files of the one before.
        TempDir dir;
        row.setup(dir);
        Outcome outcome = run_kalven(dir.path, row.args, row.input_kind, row.input);
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_EQ(outcome.output, banner + row.output);
        EXPECT_EQ(outcome.errors, "");
        row.check(dir);
        // Whatever else happens, the source is never touched.
        if (exists(dir / "a.mid")) {
            // Covers rows whose own check does not look at a.mid, such as those that convert
            // another source. The guard is there because a setup need not create the file.
            EXPECT_EQ(read_bytes(dir / "a.mid"), song);
        }
    }
}

// With standard output closed, the destination must not take its place and
// collect the console account.
TEST(EndToEnd, ClosedStandardOutputDoesNotReachTheCopy)
{
    TempDir dir;
    prepare(dir);
    // The shell closes both output descriptors before the program starts. A newly opened file gets
    // the lowest free number, so the destination could become descriptor 1 and receive the console
    // text. With exec the program replaces the shell, and the status is its own.
    const std::string command =
        "cd '" + dir.path + "' && exec " + kalven_shell_command({"a.mid", "b.mid"}) + " >&- 2>&-";
    int status = std::system(command.c_str());
    // A death by signal has no exit status to read, so this has to hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // An exact comparison, so even one line of console text in the copy would fail it.
    EXPECT_EQ(read_bytes(dir / "b.mid"), converted_song());
}

// Root may write a read-only file, but nobody may write a program that is
// running, so a copy of one that runs stands for a destination that cannot
// be written.
TEST(EndToEnd, UnwritableDestinationKeepsItsContent)
{
    TempDir dir;
    prepare(dir);
    const std::string busy = dir / "busy";
    write_bytes(busy, read_bytes("/bin/sleep"));
    // The copy needs execute permission to be started below.
    chmod(busy.c_str(), 0555);
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execl(busy.c_str(), "busy", "30", static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit ends the child without the exit handlers and stream
        // flushing it inherited from the test program, and keeps it from running on into the rest
        // of the test.
        _exit(127);
    }
    // Wait until the copy is really running: only then is it busy.
    const std::string exe = "/proc/" + std::to_string(sleeper) + "/exe";
    // At most 500 waits of 10 ms, about 5 seconds, well within the 30 seconds the child sleeps. If
    // the time runs out the test goes on, and the expected status 253 decides.
    for (int tries = 0; tries < 500; ++tries) {
        // readlink adds no terminating zero. The zeroed buffer and the size reduced by one make
        // sure that there is one.
        char target[4096] = {};
        if (readlink(exe.c_str(), target, sizeof target - 1) > 0 && busy == target)
            break;
        usleep(10000);
    }
    const std::string before = read_bytes(busy);

    // The answer "Y" takes the program past the prompt to the attempt to open the file for
    // writing, which Linux refuses while the file is being executed.
    Outcome outcome = run_kalven(dir.path, {"a.mid", "busy"}, StandardInput::PIPE, "Y");
    // The child is ended and reaped before the results are compared, so a failed expectation
    // leaves no process behind.
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);

    EXPECT_EQ(outcome.status, 253);
    EXPECT_EQ(outcome.output,
              banner + "Destination file \"busy\" already exists!\nOverwrite? (Y/N) " +
                  "\nThere was an error trying to create the destination file \"busy\"!");
    EXPECT_EQ(read_bytes(busy), before);
}

// On Windows a program may open a file and share it with nobody. The file
// still exists, so it is asked about, and after Y it cannot be created; as
// a source it cannot be opened. windows_hold_file, built with the Windows
// programs, holds it so.
TEST(EndToEnd, FileHeldByAnotherWindowsProgram)
{
    if (!testing_windows_programs())
        GTEST_SKIP() << "only Windows lets a program keep others from opening a file";
    TempDir dir;
    prepare(dir);
    write_bytes(dir / "b.mid", old_content);
    // Through in the test keeps the holder waiting, and through out the holder reports that it has
    // the file.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t holder = fork();
    if (holder == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The duplicates on 0 and 1 remain. If the holder kept in[1], it would itself hold its
        // input open and never see the end of it.
        for (int descriptor : {in[0], in[1], out[0], out[1]})
            close(descriptor);
        // The holder is given the bare name b.mid, so it has to start in the test's directory. The
        // codes 120 and 121 tell a failed chdir from a failed start.
        if (chdir(dir.path.c_str()) != 0)
            _exit(120);
        exec_program_under_test("windows_hold_file", {"b.mid"});
        _exit(121);
    }
    close(in[0]);
    // With this end still open here, the read below would wait forever if the holder died before
    // writing; now it gets the end of input and the assertion fails.
    close(out[1]);
    // Once it says so, the file is held; it lets go when its input ends.
    char said[5] = {};
    ASSERT_EQ(read(out[0], said, sizeof said), 5);
    // The five bytes carry no terminating zero, hence the explicit length.
    ASSERT_EQ(std::string(said, 5), "held\n");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string answer;
        int status;
        std::string output;
    };
    // The cases share one directory because the file has to stay held throughout. None of them may
    // create or change anything, so their order does not matter.
    const Case cases[] = {
        {"declined", {"a.mid", "b.mid"}, "n", 1, prompt_b + "No.\nExiting without conversion.\n"},
        {"accepted, and it cannot be created", {"a.mid", "b.mid"}, "Y", 253,
         prompt_b + "\nThere was an error trying to create the destination file \"b.mid\"!"},
        {"as the source", {"b.mid", "c.mid"}, "", 254,
         "I couldn't find the source file: \"b.mid\"!\nNo such file exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome = run_kalven(dir.path, c.args, StandardInput::PIPE, c.answer);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.output, banner + c.output);
    }
    // Ends the holder's input, which is its signal to let go. This must come before waitpid, or
    // both processes would wait for each other.
    close(in[1]);
    close(out[0]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "windows_hold_file failed";
    // Compared once the holder has exited, so the hold cannot get in the way of reading the file.
    EXPECT_EQ(read_bytes(dir / "b.mid"), old_content);
    EXPECT_FALSE(exists(dir / "c.mid"));
}

// Names are taken whole and printed as given: nothing in them is a format or
// an option.
TEST(EndToEnd, NamesArePassedThroughAsGiven)
{
    // The pairs cover long names (the destination has 254 characters, just under the usual limit
    // of 255 bytes), spaces, printf conversions, characters special to the Windows command line,
    // text outside ASCII, and leading dashes that could pass for options.
    std::vector<std::pair<std::string, std::string>> names = {
        {std::string(40, 's') + ".mid", std::string(250, 'd') + ".mid"},
        {"my song.mid", "my GM song.mid"},
        {"100%s%d%n.mid", "%lu%%.mid"},
        {"%PATH% %1.mid", "!x! ^%~f0.mid"},
        {"Müller – Ouvertüre.mid", "Ωmega.mid"},
        {"\U0001F3B9 piano.mid", "日本の曲.mid"},
        {"-source.mid", "--destination.mid"},
    };
    // Windows allows no double quote in a name.
    if (!testing_windows_programs())
        names.push_back({"my song.mid", "my \"GM\" song.mid"});
    for (const auto& [source, destination] : names) {
        SCOPED_TRACE(source + " -> " + destination);
        TempDir dir;
        prepare(dir);
        write_bytes(dir / source, song);
        Outcome outcome = run_kalven(dir.path, {source, destination});
        EXPECT_EQ(outcome.status, 0);
        // The expected text is built by joining strings, not by formatting, so a percent sign in a
        // name stands for itself here too.
        EXPECT_EQ(outcome.output, banner + conversion_account(source, destination) +
                                      completion(destination, song.size()));
        EXPECT_EQ(read_bytes(dir / destination), converted_song());
    }
}

TEST(EndToEnd, MissingSourceNameIsPrintedAsGiven)
{
    TempDir dir;
    prepare(dir);
    // Covers the message for a missing source, which the successful conversions above never print.
    // A name used as a format would come out altered, or make %n write to memory.
    Outcome outcome = run_kalven(dir.path, {"%s%n no such.mid", "b.mid"});
    EXPECT_EQ(outcome.status, 254);
    EXPECT_EQ(outcome.output,
              banner + "I couldn't find the source file: \"%s%n no such.mid\"!\nNo such file exists");
}

} // namespace

namespace {

std::string data_file(const std::string& name)
{
    // The directory comes from a macro that the build has to define, so the files are found
    // whatever directory the tests are started from.
    return read_bytes(std::string(KALVEN_SOURCE_DIR) + "/data/" + name);
}

// The differences between two files of equal length: position, old, new.
std::vector<std::tuple<std::size_t, int, int>> differences(const std::string& a, const std::string& b)
{
    std::vector<std::tuple<std::size_t, int, int>> found;
    // Stops at the end of the shorter string and ignores the rest, so callers assert equal sizes
    // first. Bytes go through unsigned char because plain char may be signed, and values from 128
    // up would then appear negative.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            found.emplace_back(i, static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]));
    return found;
}

// Holds the contents as strings, since the directory of the run no longer exists when the caller
// compares them.
struct ExampleRun {
    Outcome outcome;
    std::string source;
    std::string copy;
};

// Converts one of the shipped examples with the shipped map.
ExampleRun convert_example(const std::string& example, const std::string& copy)
{
    TempDir dir;
    write_bytes(dir / "patchcnv.txt", data_file("patchcnv.txt"));
    write_bytes(dir / example, data_file(example));
    // The source is taken from the shipped data again, not from the run's directory, so a run that
    // damaged its own input would still be compared with the original bytes.
    ExampleRun run{run_kalven(dir.path, {example, copy}), data_file(example), ""};
    run.copy = read_bytes(dir / copy);
    return run;
}

using Change = std::tuple<std::size_t, int, int>;

TEST(ExampleMusic, StandardMidiFileWithTheShippedMap)
{
    auto [outcome, source, copy] = convert_example("example.mid", "gm.mid");
    EXPECT_EQ(outcome.status, 0);
    // Five patch changes are reported, but 49 maps to itself, so only four bytes differ in the
    // comparison below. Console numbers are one higher than the stored bytes: "33 changed to 89"
    // is byte 32 becoming 88.
    EXPECT_EQ(outcome.output, banner +
                                  "\nConverting \"example.mid\" into General MIDI to \"gm.mid\".\n"
                                  "File example.mid is a Standard MIDI (MID) file.\n"
                                  "Start of SMF data found\n"
                                  "Meta Event: Track Name, length 14 -KALVEN example\n"
                                  "Meta Event: Copyright, length 23 -Made for KALVEN's tests\n"
                                  "Meta Event: Tempo Change, length 3 -\n"
                                  "Meta Event: Time Signature Change, length 4 -\n"
                                  "Meta Event: Key Signature Change, length 2 -\n"
                                  "Meta Event: Text Marker, length 5 -Verse\n"
                                  "Meta Event: End of Track, length 0 -\n"
                                  "Meta Event: Track Name, length 4 -Keys\n"
                                  "System Exclusive event found\n"
                                  "System Exclusive event found\n"
                                  "Patch change found: 4 changed to 5\n"
                                  "Meta Event: Instrument Name, length 14 -Electric piano\n"
                                  "Patch change found: 33 changed to 89\n"
                                  "Meta Event: End of Track, length 0 -\n"
                                  "Meta Event: Track Name, length 4 -Band\n"
                                  "Patch change found: 49 changed to 49\n"
                                  "Patch change found: 69 changed to 37\n"
                                  "Patch change found: 96 changed to 62\n"
                                  "Meta Event: End of Track, length 0 -\n"
                                  "Completed! File gm.mid now is a \"GM\" file!\n"
                                  "Bytes processed: 259.");
    // Has to stop the test on failure, because differences() would silently leave out the surplus
    // bytes of the longer file.
    ASSERT_EQ(copy.size(), source.size());
    // Only the program numbers changed (49 stays 49).
    EXPECT_EQ(differences(source, copy),
              (std::vector<Change>{{132, 3, 4}, {181, 32, 88}, {215, 68, 36}, {218, 95, 61}}));
}

TEST(ExampleMusic, XmiFileWithTheShippedMap)
{
    auto [outcome, source, copy] = convert_example("example.xmi", "gm.xmi");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, banner +
                                  "\nConverting \"example.xmi\" into General MIDI to \"gm.xmi\".\n"
                                  "File example.xmi is a Extended MIDI (XMI) file.\n"
                                  "Start of XMI data found\n"
                                  "Meta Event: Tempo Change, length 3 -\n"
                                  "Patch change found: 4 changed to 5\n"
                                  "Patch change found: 33 changed to 89\n"
                                  "Meta Event: End of Track, length 0 -\n"
                                  "Completed! File gm.xmi now is a \"GM\" file!\n"
                                  "Bytes processed: 98.");
    ASSERT_EQ(copy.size(), source.size());
    // The two pairs are the reported changes 4 to 5 and 33 to 89, each less one. Any other altered
    // byte, in the XMI chunk headers for instance, would add an entry and fail the comparison.
    EXPECT_EQ(differences(source, copy), (std::vector<Change>{{75, 3, 4}, {77, 32, 88}}));
}

} // namespace
