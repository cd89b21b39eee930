// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the built programs in a directory of their own, as a user or a script
// would.
//
// By default a program is the one this build made, started directly. Two
// environment variables let the same tests run other builds of the programs,
// the Windows ones under wine among them:
//   KALVEN_TEST_PROGRAM_DIR  the directory that holds the programs; a program
//                            is <dir>/<name>, or <dir>/<name>.exe when that
//                            exists
//   KALVEN_TEST_LAUNCHER     the command, in words separated by blanks, that
//                            starts a program (e.g. "wine"); the program's path
//                            and its arguments follow it
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The path of the KALVEN that runs.
std::string kalven_binary();

// The program that runs for one this build made (its path given).
std::string program_under_test(const std::string& native_binary);

// Whether the programs that run are Windows programs (.exe files).
bool testing_windows_programs();

// The launcher's words, empty when programs start directly.
std::vector<std::string> launcher();

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of its scope.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);
bool exists(const std::string& path);

enum class StandardInput { PIPE, DEV_NULL, CLOSED };

struct Outcome {
    int status = -1;     // the exit status a caller sees, or -1 when killed
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs the program that stands for `native_binary` (see program_under_test)
// with `args` in `directory`. With PIPE, `input` is what standard input holds.
Outcome run_program(const std::string& native_binary, const std::string& directory,
                    const std::vector<std::string>& args,
                    StandardInput stdin_kind = StandardInput::DEV_NULL, const std::string& input = "");

// The same for KALVEN.
Outcome run_kalven(const std::string& directory, const std::vector<std::string>& args,
                   StandardInput stdin_kind = StandardInput::DEV_NULL, const std::string& input = "");

// Replaces the calling process (a forked child) with KALVEN and `args`,
// through the launcher when there is one. Returns only when that failed.
void exec_kalven(const std::vector<std::string>& args);

// The same for the program that stands for `native_binary`.
void exec_program_under_test(const std::string& native_binary, const std::vector<std::string>& args);

// KALVEN with `args` as the words of a shell command, each quoted.
std::string kalven_shell_command(const std::vector<std::string>& args);
