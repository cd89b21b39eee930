#include "process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

std::string kalven_binary() { return KALVEN_BINARY; }

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kalven-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<char*> exec_arguments(const std::vector<std::string>& args)
{
    static std::string program = "KALVEN";
    std::vector<char*> argv{program.data()};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

namespace {

std::string drain(int descriptor)
{
    std::string text;
    char block[4096];
    ssize_t got;
    while ((got = read(descriptor, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(block, static_cast<std::size_t>(got));
    return text;
}

} // namespace

Outcome run_kalven(const std::string& directory, const std::vector<std::string>& args,
                   StandardInput stdin_kind, const std::string& input)
{
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> argv = exec_arguments(args);
    pid_t child = fork();
    if (child == 0) {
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
        for (int descriptor : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(descriptor);
        execv(kalven_binary().c_str(), argv.data());
        _exit(121);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (stdin_kind == StandardInput::PIPE && !input.empty())
        (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    Outcome outcome;
    outcome.output = drain(out[0]);
    outcome.errors = drain(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}
