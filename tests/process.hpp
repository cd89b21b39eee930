// Runs the built KALVEN in a directory of its own, as a user or a script would.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

std::string kalven_binary();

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

// Runs KALVEN with `args` in `directory`. With PIPE, `input` is what standard
// input holds.
Outcome run_kalven(const std::string& directory, const std::vector<std::string>& args,
                   StandardInput stdin_kind = StandardInput::DEV_NULL, const std::string& input = "");

// Builds the argument vector for exec.
std::vector<char*> exec_arguments(const std::vector<std::string>& args);
