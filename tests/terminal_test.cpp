// SPDX-License-Identifier: GPL-2.0-or-later
// The overwrite prompt at a real terminal: a pseudo-terminal stands for the
// user's, with KALVEN as the session's foreground program.
#include "process.hpp"
#include "prompt_cases.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::string prompt = "Overwrite? (Y/N) ";

struct TerminalRun {
    int status = -1;
    bool signalled = false;
    std::string after_prompt; // what the screen shows after the question
    std::string leaked;       // what was typed but not read
    std::string destination;  // b.mid afterwards
    termios before{};
    termios after{};
};

bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads from the terminal's master side until `until` has been seen, the
// child has ended, or time is up.
void read_screen(int master, std::string& screen, const std::string& until, pid_t child,
                 bool& ended, int& wait_status)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!until.empty() && screen.find(until) != std::string::npos)
            return;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            char block[1024];
            ssize_t got = read(master, block, sizeof block);
            if (got > 0)
                screen.append(block, static_cast<std::size_t>(got));
            continue;
        }
        if (!ended && waitpid(child, &wait_status, WNOHANG) == child)
            ended = true;
        if (ended && until.empty())
            return;
    }
}

// Answers the prompt with `key`, or, when `key` is empty, ends KALVEN with
// SIGTERM while it waits.
TerminalRun answer_prompt(const std::string& key)
{
    TempDir dir;
    prepare_prompt(dir);

    TerminalRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return run;
    tcgetattr(slave, &run.before);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        close(slave);
        if (chdir(dir.path.c_str()) != 0)
            _exit(120);
        exec_kalven({"a.mid", "b.mid"});
        _exit(121);
    }
    std::string screen;
    bool ended = false;
    int wait_status = 0;
    read_screen(master, screen, prompt, child, ended, wait_status);
    if (key.empty())
        kill(child, SIGTERM);
    else
        (void)!write(master, key.data(), key.size());
    read_screen(master, screen, "", child, ended, wait_status);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &wait_status, 0);
    }
    run.signalled = WIFSIGNALED(wait_status);
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.destination = read_bytes(dir / "b.mid");
    std::size_t at = screen.find(prompt);
    if (at != std::string::npos)
        run.after_prompt = screen.substr(at + prompt.size());

    tcgetattr(slave, &run.after);
    // Whatever KALVEN left unread would reach the shell next.
    termios peek = run.after;
    cfmakeraw(&peek);
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &peek);
    char rest[64];
    ssize_t got = read(slave, rest, sizeof rest);
    if (got > 0)
        run.leaked.assign(rest, static_cast<std::size_t>(got));
    close(master);
    close(slave);
    return run;
}

// These are about a Linux terminal: its exact screen, its settings and its
// signals. A Windows program under wine gets a console that wine draws on
// the terminal instead; windows_console_test drives that one, and
// console_keys_test has the key decision over recorded console input.
#define SKIP_FOR_WINDOWS_PROGRAMS()                                                                \
    if (testing_windows_programs())                                                                \
    GTEST_SKIP() << "a Windows program has a console, not a terminal; see windows_console_test"

TEST(Terminal, OverwritePromptTakesOneRawKey)
{
    SKIP_FOR_WINDOWS_PROGRAMS();
    const std::string declined = "No.\r\nExiting without conversion.\r\n";
    for (const KeyCase& c : prompt_keys) {
        SCOPED_TRACE(c.what);
        TerminalRun run = answer_prompt(c.key);
        EXPECT_FALSE(run.signalled);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(same_settings(run.before, run.after)) << "terminal settings changed";
        EXPECT_EQ(run.leaked, "");
        if (c.status == 0) {
            // Nothing is echoed: the next message's own line break ends the prompt line.
            EXPECT_EQ(run.after_prompt.rfind("\r\nConverting \"a.mid\"", 0), 0u) << run.after_prompt;
            EXPECT_NE(run.after_prompt.find("Bytes processed: 26."), std::string::npos);
        } else {
            EXPECT_EQ(run.after_prompt, declined);
            EXPECT_EQ(run.destination, "old");
        }
    }
}

// A signal that ends the program at the prompt leaves the terminal as it was.
TEST(Terminal, EndedAtThePromptRestoresTheTerminal)
{
    SKIP_FOR_WINDOWS_PROGRAMS();
    TerminalRun run = answer_prompt("");
    EXPECT_TRUE(run.signalled);
    EXPECT_TRUE(same_settings(run.before, run.after)) << "terminal settings changed";
    EXPECT_EQ(run.destination, "old");
}

} // namespace
