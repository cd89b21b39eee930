// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows programs at a console. Started under wine at a pseudo-terminal,
// a program gets a console that wine draws on the terminal: what KALVEN.exe
// writes with the console's own calls shows up there, and a typed key reaches
// it as a console input record. wine draws with escape sequences of its own,
// which are taken out before the screen is compared.
#include "process.hpp"
#include "prompt_cases.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::string prompt = "Overwrite? (Y/N)";

// The screen as text: wine's cursor moves to the right become blanks, its
// other sequences (cursor shown and hidden, lines cleared) and the carriage
// returns go.
std::string text_of(const std::string& screen)
{
    std::string text;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\r')
            continue;
        if (screen[i] != '\x1b' || i + 1 >= screen.size() || screen[i + 1] != '[') {
            text += screen[i];
            continue;
        }
        std::size_t end = i + 2;
        while (end < screen.size() && !(screen[end] >= '@' && screen[end] <= '~'))
            ++end;
        if (end < screen.size() && screen[end] == 'C') {
            std::string count = screen.substr(i + 2, end - i - 2);
            text.append(count.empty() ? 1 : static_cast<std::size_t>(std::stoi(count)), ' ');
        }
        i = end;
    }
    return text;
}

struct ConsoleRun {
    int status = -1;
    std::string screen; // as text
    std::string destination;
};

// Runs KALVEN.exe with `args` at a console of its own; once the question is
// on the screen, types `key` (when there is one).
ConsoleRun run_at_console(const std::vector<std::string>& args, const std::string& key)
{
    TempDir dir;
    prepare_prompt(dir);

    ConsoleRun run;
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0)
        return run;
    if (child == 0) {
        if (chdir(dir.path.c_str()) != 0)
            _exit(120);
        exec_kalven(args);
        _exit(121);
    }
    std::string screen;
    bool typed = key.empty();
    int wait_status = 0;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            char block[4096];
            ssize_t got = read(master, block, sizeof block);
            if (got > 0)
                screen.append(block, static_cast<std::size_t>(got));
        }
        // wine's console takes the terminal raw only once it is asked for a
        // key; a key typed before that would be echoed by the terminal.
        termios settings{};
        bool raw = tcgetattr(master, &settings) == 0 && (settings.c_lflag & (ICANON | ECHO)) == 0;
        if (!typed && raw && text_of(screen).find(prompt) != std::string::npos) {
            (void)!write(master, key.data(), key.size());
            typed = true;
        }
        ended = waitpid(child, &wait_status, WNOHANG) == child;
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &wait_status, 0);
    }
    // What was drawn last, before the program ended.
    for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
        char block[4096];
        ssize_t got = read(master, block, sizeof block);
        if (got <= 0)
            break;
        screen.append(block, static_cast<std::size_t>(got));
    }
    close(master);
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.screen = text_of(screen);
    run.destination = read_bytes(dir / "b.mid");
    return run;
}

#define ONLY_FOR_WINDOWS_PROGRAMS()                                                                \
    if (!testing_windows_programs())                                                               \
    GTEST_SKIP() << "for the Windows programs under wine; terminal_test covers a Linux terminal"

TEST(WindowsConsole, OverwritePromptTakesOneKeyWithoutEnter)
{
    ONLY_FOR_WINDOWS_PROGRAMS();
    for (const KeyCase& c : prompt_keys) {
        // Ctrl-C is left out: wine leaves the terminal's own Ctrl-C on, so
        // the terminal ends wine with a signal before the console sees a
        // key. At a Windows console it is a key record; console_keys_test
        // has it.
        if (c.key == ctrl_c)
            continue;
        SCOPED_TRACE(c.what);
        ConsoleRun run = run_at_console({"a.mid", "b.mid"}, c.key);
        EXPECT_EQ(run.status, c.status);
        std::size_t at = run.screen.find(prompt);
        ASSERT_NE(at, std::string::npos) << run.screen;
        // The key is not echoed: the prompt's line goes on with the answer.
        std::string after = run.screen.substr(at + prompt.size());
        if (c.status == 0) {
            EXPECT_EQ(after.find(" \nConverting \"a.mid\" into General MIDI to \"b.mid\".\n"), 0u) << after;
            EXPECT_NE(after.find("Bytes processed: 26."), std::string::npos) << after;
            EXPECT_NE(run.destination, "old");
        } else {
            EXPECT_EQ(after, " No.\nExiting without conversion.\n");
            EXPECT_EQ(run.destination, "old");
        }
    }
}

// A console is given the names as typed, whatever its code page. (wine's
// console draws the two halves of a character beyond U+FFFF, an emoji say,
// as two unknown characters, so none is used here; the end-to-end tests
// take such a name through a pipe.)
TEST(WindowsConsole, NamesShowAsTyped)
{
    ONLY_FOR_WINDOWS_PROGRAMS();
    for (const std::string name : {"Ωmega 日本.mid", "Müller – Ouvertüre 100%.mid"}) {
        SCOPED_TRACE(name);
        ConsoleRun run = run_at_console({"a.mid", name}, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.screen.find("Converting \"a.mid\" into General MIDI to \"" + name + "\".\n"),
                  std::string::npos)
            << run.screen;
        EXPECT_NE(run.screen.find("Completed! File " + name + " now is a \"GM\" file!\nBytes processed: 26."),
                  std::string::npos)
            << run.screen;
    }
}

} // namespace
