// SPDX-License-Identifier: GPL-2.0-or-later
#include "process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An unset variable and an empty one look the same to the callers: both give an empty string.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // The null case needs its own branch, since a std::string must not be built from a null
    // pointer.
    return value == nullptr ? "" : value;
}

// The command that starts `program` with `args`: the launcher's words, then
// the program, then the arguments.
std::vector<std::string> command_line(const std::string& program, const std::vector<std::string>& args)
{
    // With the launcher "wine" the words become wine, the program's full path, then the arguments;
    // without one they start with the bare file name.
    std::vector<std::string> words = launcher();
    // Started directly, a program sees the name a shell would give it.
    words.push_back(words.empty() ? std::filesystem::path(program).filename().string() : program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Ends in the new program or in _exit, so a forked child can never run on into the test code of
// its parent.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> words = command_line(program, args);
    // These pointers lead into the strings of `words`, which must stay alive and unchanged until
    // the exec call.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // exec finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // Without a launcher argv[0] is only a file name, so the path is given separately. A
    // launcher's first word is looked up in PATH instead.
    if (launcher().empty())
        execv(program.c_str(), argv.data());
    else
        execvp(argv[0], argv.data());
    // Reached only when exec failed. _exit skips the exit handlers and the buffered output that
    // the child copied from its parent.
    _exit(121);
}

// Reads until every write end of the pipe is closed, so the caller must close its own copy first.
std::string drain(int descriptor)
{
    std::string text;
    char block[4096];
    ssize_t got;
    // A read interrupted by a signal is tried again; end of file or another error ends the loop
    // with the text so far.
    while ((got = read(descriptor, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(block, static_cast<std::size_t>(got));
    return text;
}

std::string shell_quoted(const std::string& word)
{
    // Inside single quotes a shell takes everything literally but the quote itself, which closes
    // the text, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty word
    // becomes '' and so still counts as an argument.
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::vector<std::string> launcher()
{
    // Splitting is by white space alone; quotes have no meaning here, so no launcher word can
    // contain a blank.
    std::istringstream words(environment("KALVEN_TEST_LAUNCHER"));
    return std::vector<std::string>(std::istream_iterator<std::string>(words),
                                    std::istream_iterator<std::string>());
}

std::string program_under_test(const std::string& native_binary)
{
    std::string directory = environment("KALVEN_TEST_PROGRAM_DIR");
    if (directory.empty())
        return native_binary;
    // Only the file name of the native path is kept: build/tool with the directory /w gives
    // /w/tool, or /w/tool.exe if that is there.
    std::string program = directory + "/" + std::filesystem::path(native_binary).filename().string();
    std::error_code ignored;
    if (std::filesystem::exists(program + ".exe", ignored))
        return program + ".exe";
    return program;
}

std::string kalven_binary() { return program_under_test(KALVEN_BINARY); }

bool testing_windows_programs() { return std::filesystem::path(kalven_binary()).extension() == ".exe"; }

TempDir::TempDir()
{
    // mkdtemp overwrites the six X in this string with a unique ending, so `path` is set only
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kalven-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    // Taking an error code keeps remove_all from throwing on a file system error, which would end
    // the test program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps line ends as given, which the CR LF and MIDI data depend on.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_bytes(const std::string& path)
{
    // A file that cannot be opened reads as an empty string; use exists() to tell it from an empty
    // file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

void exec_kalven(const std::vector<std::string>& args) { exec_program(kalven_binary(), args); }

void exec_program_under_test(const std::string& native_binary, const std::vector<std::string>& args)
{
    exec_program(program_under_test(native_binary), args);
}

std::string kalven_shell_command(const std::vector<std::string>& args)
{
    std::vector<std::string> words = launcher();
    words.push_back(kalven_binary());
    words.insert(words.end(), args.begin(), args.end());
    std::string command;
    for (const std::string& word : words) {
        if (!command.empty())
            command += ' ';
        command += shell_quoted(word);
    }
    return command;
}

Outcome run_program(const std::string& native_binary, const std::string& directory,
                    const std::vector<std::string>& args, StandardInput stdin_kind,
                    const std::string& input)
{
    // A program may exit without reading its input; the write below then fails instead of killing
    // the test. The setting stays for the whole process, and the started program inherits it.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string program = program_under_test(native_binary);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child == 0) {
        // This comes before the exec, so a relative program path would be looked up from
        // `directory`. Status 120 marks a failure here, 121 one in exec_program.
        if (chdir(directory.c_str()) != 0)
            _exit(120);
        switch (stdin_kind) {
        case StandardInput::PIPE:
            dup2(in[0], 0);
            break;
        case StandardInput::DEV_NULL: {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            close(null);
            break;
        }
        case StandardInput::CLOSED:
            close(0);
            break;
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its spare copies: with in[1] still open, its own standard input
        // would never end.
        for (int descriptor : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(descriptor);
        exec_program(program, args);
    }
    // The parent closes the child's ends, or drain would wait forever for the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (stdin_kind == StandardInput::PIPE && !input.empty())
        (void)!write(in[1], input.data(), input.size());
    // This gives a program reading from the pipe its end of file.
    close(in[1]);
    Outcome outcome;
    outcome.output = drain(out[0]);
    outcome.errors = drain(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    // Waiting comes after draining, since a child blocked on a full pipe would not exit.
    waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

Outcome run_kalven(const std::string& directory, const std::vector<std::string>& args,
                   StandardInput stdin_kind, const std::string& input)
{
    // The native path goes in as it is, because run_program does the lookup itself.
    return run_program(KALVEN_BINARY, directory, args, stdin_kind, input);
}
