// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform.hpp"
#include "temporary_names.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// The terminal's settings while a raw key is awaited, so that a signal that
// ends the process can put them back first.
termios saved_terminal;
volatile std::sig_atomic_t terminal_is_raw = 0;

constexpr int restoring_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

extern "C" void restore_terminal_and_reraise(int signal_number)
{
    if (terminal_is_raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

int read_one_byte(int descriptor)
{
    unsigned char byte;
    ssize_t got;
    do
        got = read(descriptor, &byte, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

// The other bytes of a key like an arrow or F1 come right behind the first;
// they are taken here so that none of them reaches the shell.
void discard_rest_of_key()
{
    constexpr int wait_ms = 30;
    for (int round = 0; round < 64; ++round) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, wait_ms) <= 0 || !(input.revents & POLLIN))
            break;
        unsigned char scratch[64];
        if (read(STDIN_FILENO, scratch, sizeof scratch) <= 0)
            break;
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
}

} // namespace

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::string program_folder()
{
    std::string name(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", name.data(), name.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= name.size())
        return "";
    name.resize(static_cast<std::size_t>(length));
    std::size_t cut = name.rfind('/');
    return cut == std::string::npos ? "" : cut == 0 ? "/" : name.substr(0, cut);
}

void claim_standard_streams()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is the one missing.
            int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
            if (opened != descriptor && opened >= 0)
                close(opened);
        }
    }
}

void fail_writes_past_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void write_standard_output(std::string_view text)
{
    write_file({STDOUT_FILENO}, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void write_standard_error(std::string_view text)
{
    write_file({STDERR_FILENO}, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

FileHandle open_for_reading_with(const char* name, int flags)
{
    int descriptor = open(name, O_RDONLY | O_CLOEXEC | flags);
    if (descriptor < 0)
        return {};
    struct stat status;
    errno = 0;
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        int why = errno != 0 ? errno : EISDIR; // fstat sets errno only when it fails
        close(descriptor);
        errno = why;
        return {};
    }
    return {descriptor};
}

} // namespace

FileHandle open_for_reading(const char* name) { return open_for_reading_with(name, 0); }

FileHandle open_without_waiting(const char* name)
{
    FileHandle file = open_for_reading_with(name, O_NONBLOCK | O_NOCTTY);
    // Reads of what did open wait again, as reads do.
    if (is_open(file)) {
        int flags = fcntl(file.descriptor, F_GETFL);
        if (flags != -1)
            fcntl(file.descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    return file;
}

namespace {

bool is_regular_or_folder(const struct stat& status) { return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode); }

} // namespace

Probe probe_destination(const char* name, FileHandle source)
{
    struct stat link_status;
    if (lstat(name, &link_status) != 0)
        return Probe::ABSENT;
    // Only a link needs a second look, at what it points to; one that
    // leads nowhere is replaced as a file is.
    struct stat destination_status = link_status;
    bool leads_somewhere = !S_ISLNK(link_status.st_mode) || stat(name, &destination_status) == 0;
    if (leads_somewhere && !is_regular_or_folder(destination_status))
        return Probe::NOT_A_FILE;
    struct stat source_status;
    if (leads_somewhere && is_open(source) && fstat(source.descriptor, &source_status) == 0 &&
        destination_status.st_dev == source_status.st_dev && destination_status.st_ino == source_status.st_ino)
        return Probe::SAME_AS_SOURCE;
    return Probe::EXISTS;
}

NodeKind node_kind(const char* name)
{
    struct stat status;
    if (stat(name, &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? NodeKind::ABSENT : NodeKind::FILE;
    return S_ISREG(status.st_mode) ? NodeKind::FILE : S_ISDIR(status.st_mode) ? NodeKind::FOLDER : NodeKind::OTHER;
}

FileHandle open_regular_for_reading(const char* name)
{
    struct stat status;
    if (stat(name, &status) != 0)
        return {};
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
        return {};
    }
    // Swapped for a FIFO or a device since: opened without waiting, then
    // told by what opened.
    FileHandle file = open_without_waiting(name);
    if (is_open(file) && regular_file_size(file) < 0) {
        close_file(file);
        errno = ENODEV;
        return {};
    }
    return file;
}

FileIdentity file_identity(const char* name)
{
    struct stat status;
    if (stat(name, &status) != 0)
        return {};
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true};
}

FolderMade make_folders_beneath(const std::string& base, const std::string& relative)
{
    int at = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return FolderMade::FAILED;
    FolderMade made = FolderMade::DONE;
    std::size_t from = 0;
    while (from < relative.size()) {
        std::size_t cut = relative.find('/', from);
        if (cut == std::string::npos)
            cut = relative.size();
        std::string part = relative.substr(from, cut - from);
        from = cut + 1;
        if (part.empty() || part == ".")
            continue;
        if (mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) {
            made = FolderMade::FAILED;
            break;
        }
        int next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int why = errno;
            made = why == ELOOP || why == ENOTDIR ? FolderMade::LINK : FolderMade::FAILED;
            close(at);
            errno = why;
            return made;
        }
        close(at);
        at = next;
    }
    int why = errno;
    close(at);
    errno = why;
    return made;
}

bool name_fits(const std::string& name)
{
    std::size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    std::size_t length = slash == std::string::npos ? name.size() : name.size() - slash - 1;
    long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    return longest <= 0 || length <= static_cast<std::size_t>(longest);
}

FileHandle create_for_writing(const char* name)
{
    int descriptor = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return {descriptor < 0 ? -1 : descriptor};
}

std::ptrdiff_t read_file(FileHandle file, std::span<std::uint8_t> block)
{
    ssize_t got;
    do
        got = read(file.descriptor, block.data(), block.size());
    while (got < 0 && errno == EINTR && !interrupted());
    return got < 0 ? -1 : got;
}

bool write_file(FileHandle file, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        // Once a run is asked to stop, a pipe no one reads is waited on for
        // a second, once.
        if (interrupted()) {
            static std::atomic<bool> stalled{false};
            pollfd out{file.descriptor, POLLOUT, 0};
            if (poll(&out, 1, stalled ? 0 : 1000) <= 0 || !(out.revents & POLLOUT)) {
                stalled = true;
                return false;
            }
        }
        ssize_t put = write(file.descriptor, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR && !interrupted())
            continue;
        if (put <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

bool close_file(FileHandle& file)
{
    if (!is_open(file))
        return true;
    int result = close(file.descriptor);
    file.descriptor = -1;
    return result == 0;
}

int read_key(const std::function<void()>& ready)
{
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        ready();
        return read_one_byte(STDIN_FILENO);
    }
    termios raw = saved_terminal;
    // Every key counts, Ctrl-C and Ctrl-S among them, and none is echoed.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    struct sigaction restoring {};
    restoring.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&restoring.sa_mask);
    struct sigaction previous[std::size(restoring_signals)];
    for (std::size_t i = 0; i < std::size(restoring_signals); ++i)
        sigaction(restoring_signals[i], &restoring, &previous[i]);

    terminal_is_raw = 1;
    bool raw_mode = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    // The question shows only once the terminal is ready for its answer.
    ready();
    int key = read_one_byte(STDIN_FILENO);
    if (raw_mode && key >= 0)
        discard_rest_of_key();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_is_raw = 0;

    for (std::size_t i = 0; i < std::size(restoring_signals); ++i)
        sigaction(restoring_signals[i], &previous[i], nullptr);
    return key;
}

std::int64_t regular_file_size(FileHandle file)
{
    struct stat status;
    if (fstat(file.descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return status.st_size;
}

FileHandle create_temporary_beside(const std::string& destination, std::string& temporary_name)
{
    std::size_t slash = destination.rfind('/');
    // The directory keeps its slash: "/a.mid" lives in "/".
    std::string directory = slash == std::string::npos ? "./" : destination.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
    // A name of its own, made with O_EXCL so that nothing there already is
    // ever opened; created 0666, so that the umask gives the copy what any
    // new file gets. Each thread draws its own names.
    thread_local std::uint64_t state = 0;
    if (state == 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        state = (static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 30 ^
                 static_cast<std::uint64_t>(getpid()) << 48 ^ reinterpret_cast<std::uintptr_t>(&state)) |
                1;
    }
    long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name =
            next_temporary_name(directory, base, state, longest > 0 ? static_cast<std::size_t>(longest) : 255);
        int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            temporary_name = name;
            return {descriptor};
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool sync_file(FileHandle file) { return fsync(file.descriptor) == 0; }

bool file_system_sync_exists() { return true; }

bool sync_file_system(const std::string& folder)
{
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    bool synced = syncfs(descriptor) == 0;
    int why = errno;
    close(descriptor);
    errno = why;
    return synced;
}

Placed move_into_place(const std::string& from, const std::string& to, bool replace)
{
    if (replace)
        return rename(from.c_str(), to.c_str()) == 0 ? Placed::DONE : Placed::FAILED;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Placed::DONE;
    if (errno == EEXIST)
        return Placed::EXISTS;
    if (errno != EINVAL && errno != ENOSYS)
        return Placed::FAILED;
    // A file system without the no-replace rename: a new link fails just the
    // same when the name is taken.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? Placed::EXISTS : Placed::FAILED;
    unlink(from.c_str());
    return Placed::DONE;
}

bool remove_file(const std::string& name) { return unlink(name.c_str()) == 0; }

std::string last_error_text() { return std::strerror(errno); }

// A regular file of this size or more is copied by three threads that read,
// work and write at the same time; anything smaller, and anything that is no
// regular file, by one thread alone, a block at a time.
constexpr std::int64_t pipeline_pays_from = 1024 * 1024;

bool pipeline_suits(FileHandle source) { return regular_file_size(source) >= pipeline_pays_from; }

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries)
{
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        return false;
    int at = dirfd(listing);
    errno = 0;
    while (dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        FolderEntry found{std::string(name)};
        struct stat status;
        if (fstatat(at, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(status.st_mode)) {
                // A link that leads nowhere stays a file, for its opening to say so.
                if (fstatat(at, entry->d_name, &status, 0) == 0)
                    found.kind = S_ISREG(status.st_mode)   ? EntryKind::FILE
                                 : S_ISDIR(status.st_mode) ? EntryKind::LINK_TO_FOLDER
                                                           : EntryKind::OTHER;
            } else {
                found.kind = S_ISREG(status.st_mode)   ? EntryKind::FILE
                             : S_ISDIR(status.st_mode) ? EntryKind::FOLDER
                                                       : EntryKind::OTHER;
            }
            if (found.kind == EntryKind::FILE && S_ISREG(status.st_mode)) {
                found.size = static_cast<std::uint64_t>(status.st_size);
                found.identity = {static_cast<std::uint64_t>(status.st_dev),
                                  static_cast<std::uint64_t>(status.st_ino), true};
            }
        }
        // An entry removed meanwhile stays a file: its opening tells.
        entries.push_back(std::move(found));
        errno = 0;
    }
    int why = errno;
    closedir(listing);
    errno = why;
    return why == 0;
}

bool is_folder(const std::string& name)
{
    struct stat status;
    return stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool make_folders(const std::string& name)
{
    for (std::size_t cut = name.find('/', 1); cut != std::string::npos; cut = name.find('/', cut + 1))
        if (name[cut - 1] != '/')
            mkdir(name.substr(0, cut).c_str(), 0777);
    if (mkdir(name.c_str(), 0777) == 0)
        return true;
    int why = errno;
    if (is_folder(name))
        return true;
    errno = why;
    return false;
}

std::string resolved_path(const std::string& name)
{
    std::string head = name.empty() ? "." : name;
    std::string rest;
    for (;;) {
        if (char* real = realpath(head.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            if (rest.empty())
                return resolved;
            return resolved == "/" ? "/" + rest : resolved + "/" + rest;
        }
        while (head.size() > 1 && head.back() == '/')
            head.pop_back();
        std::size_t cut = head.find_last_of('/');
        std::string last = cut == std::string::npos ? head : head.substr(cut + 1);
        // Above a folder that does not exist, ".." cannot be resolved.
        if (last.empty() || last == "." || last == ".." || head == "/")
            return "";
        rest = rest.empty() ? last : last + "/" + rest;
        head = cut == std::string::npos ? "." : cut == 0 ? "/" : head.substr(0, cut);
    }
}

std::string name_key(std::string_view name) { return std::string(name); }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

int stderr_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

namespace {

// Read by the workers too, as a write that waits is cut short: an atomic,
// lock-free so that the handler may set it.
std::atomic<int> signal_seen{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int stopping_signals[] = {SIGHUP, SIGINT, SIGTERM};

extern "C" void remember_signal(int signal_number)
{
    int none = 0;
    signal_seen.compare_exchange_strong(none, signal_number);
}

} // namespace

void catch_interrupts()
{
    // Without SA_RESTART, so that an open or a read that waits on a pipe
    // returns to be stopped.
    struct sigaction action {};
    action.sa_handler = remember_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : stopping_signals) {
        // A run started in the background of a shell ignores Ctrl-C, one
        // under nohup SIGHUP, and keeps ignoring it.
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal_number, &action, nullptr);
    }
    fail_writes_past_size_limit();
}

bool interrupted() { return signal_seen.load() != 0; }

void leave_stop_signals_to_other_threads()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : stopping_signals)
        sigaddset(&signals, signal_number);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

StopSignal stop_signal()
{
    switch (signal_seen.load()) {
    case 0:
        return StopSignal::NONE;
    case SIGHUP:
        return StopSignal::HANGUP;
    case SIGTERM:
        return StopSignal::TERMINATE;
    default:
        return StopSignal::INTERRUPT;
    }
}
