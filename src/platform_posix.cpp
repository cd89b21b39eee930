#include "platform.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct StandardOutput final : ConsoleSink {
    void put(std::string_view text) override
    {
        FileHandle out{STDOUT_FILENO};
        write_file(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
};

StandardOutput standard_output_sink;

struct StandardError final : ConsoleSink {
    void put(std::string_view text) override
    {
        FileHandle errors{STDERR_FILENO};
        write_file(errors, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
};

StandardError standard_error_sink;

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

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

ConsoleSink& standard_output() { return standard_output_sink; }

ConsoleSink& standard_error() { return standard_error_sink; }

FileHandle open_for_reading(const char* name)
{
    int descriptor = open(name, O_RDONLY | O_CLOEXEC);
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

Probe probe_destination(const char* name, FileHandle source)
{
    struct stat link_status;
    if (lstat(name, &link_status) != 0)
        return Probe::ABSENT;
    struct stat destination_status;
    struct stat source_status;
    if (stat(name, &destination_status) == 0 && fstat(source.descriptor, &source_status) == 0 &&
        destination_status.st_dev == source_status.st_dev &&
        destination_status.st_ino == source_status.st_ino)
        return Probe::SAME_AS_SOURCE;
    return Probe::EXISTS;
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
    while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : got;
}

bool write_file(FileHandle file, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        ssize_t put = write(file.descriptor, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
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

int read_key(Console& console)
{
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        console_flush(console);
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
    console_flush(console);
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
    std::string name = directory + "." + base + ".kalven-XXXXXX";
    int descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0)
        return {};
    // mkostemp makes the file private; the copy gets what any new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    temporary_name = name;
    return {descriptor};
}

bool sync_file(FileHandle file) { return fsync(file.descriptor) == 0; }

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

namespace {

// A regular file of this size or more is read through a mapping, in windows
// of mapped_window_size: the scan reads each window where it lies and a
// second thread writes the destination from it with gathered writes while
// the scan goes on with the next. Anything smaller, and anything that is no
// regular file, is read into a block and written from there.
constexpr std::int64_t mapping_pays_from = 1024 * 1024;
constexpr std::size_t mapped_window_size = 512 * 1024;
constexpr std::size_t windows_in_flight = 2;
static_assert(mapped_window_size % gather_stretch_size == 0);

// A file that shrinks while it is mapped answers a read of its lost part
// with SIGBUS. While the scan reads a window, a fault inside that window, in
// the scanning thread, jumps back to guarded_scan, which then reports a
// failed read. The handler is the process's, so it lets every other SIGBUS
// take its course: it puts the earlier action back and, for a sent signal,
// sends it again; a fault comes again by itself when the access is retried.
// One mapped copy runs at a time.
std::atomic<sigjmp_buf*> bus_guard{nullptr};
std::atomic<std::uintptr_t> guarded_begin{0};
std::atomic<std::size_t> guarded_size{0};
std::atomic<pid_t> guarded_thread{0};
struct sigaction bus_action_before;

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void*)
{
    int saved_errno = errno;
    sigjmp_buf* guard = bus_guard.load();
    auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    std::uintptr_t begin = guarded_begin.load();
    if (guard != nullptr && info->si_code > 0 && gettid() == guarded_thread.load() &&
        address >= begin && address - begin < guarded_size.load()) {
        bus_guard.store(nullptr);
        siglongjmp(*guard, 1);
    }
    sigaction(SIGBUS, &bus_action_before, nullptr);
    if (info->si_code <= 0)
        raise(signal_number);
    errno = saved_errno;
}

// Scans the window; false when part of it vanished under the scan, which
// then stops where it was.
bool guarded_scan(Scanner& scanner, std::span<const std::uint8_t> window,
                  std::span<ChangedByte> changes, WindowScan& scanned)
{
    sigjmp_buf here;
    if (sigsetjmp(here, 1) != 0)
        return false;
    guarded_begin.store(reinterpret_cast<std::uintptr_t>(window.data()));
    guarded_size.store(window.size());
    guarded_thread.store(gettid());
    bus_guard.store(&here);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    scanned = scan_window(scanner, window, changes);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    bus_guard.store(nullptr);
    return true;
}

// The source's bytes from `offset` on, read where they lie in the file.
struct PositionedSource final : ByteSource {
    int descriptor;
    std::uint64_t offset;
    PositionedSource(int d, std::uint64_t o) : descriptor(d), offset(o) {}
    std::ptrdiff_t read(std::span<std::uint8_t> block) override
    {
        ssize_t got;
        do
            got = pread(descriptor, block.data(), block.size(), static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return -1;
        offset += static_cast<std::uint64_t>(got);
        return got;
    }
};

struct MappedWindow {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0; // as mapped
    std::uint64_t offset = 0;
    WindowScan scanned;
    ChangedByte* changes = nullptr; // room for changes_room(mapped_window_size)
};

// Writes a window to the destination: the pieces with writev, straight from
// the mapping; a patched stretch read again with pread into a block of its
// own. Neither touches the mapping from this thread, so a shrunken source
// shows as EFAULT or a short read, never as a signal.
struct GatheredFileWrite final : GatherSink {
    int source;
    int destination;
    std::uint64_t window_offset = 0;
    bool read_failed = false;
    alignas(4096) std::array<std::uint8_t, gather_stretch_size> stretch;

    GatheredFileWrite(int s, int d) : source(s), destination(d) {}

    bool write_pieces(std::span<const Piece> pieces) override
    {
        std::array<iovec, gather_pieces_at_most> vectors;
        if (pieces.size() > vectors.size())
            return false;
        std::size_t count = pieces.size();
        for (std::size_t i = 0; i < count; ++i)
            vectors[i] = {const_cast<std::uint8_t*>(pieces[i].data), pieces[i].size};
        iovec* next = vectors.data();
        while (count != 0) {
            ssize_t put = writev(destination, next, static_cast<int>(count));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && errno == EFAULT)
                read_failed = true;
            if (put <= 0)
                return false;
            // A short write: go on from the first byte not written.
            auto left = static_cast<std::size_t>(put);
            while (count != 0 && left >= next->iov_len) {
                left -= next->iov_len;
                ++next;
                --count;
            }
            if (count != 0) {
                next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + left;
                next->iov_len -= left;
            }
        }
        return true;
    }

    bool write_patched(std::size_t offset, std::size_t size,
                       std::span<const ChangedByte> changes) override
    {
        if (size > stretch.size())
            return false;
        std::span<std::uint8_t> copy = std::span(stretch).first(size);
        PositionedSource from(source, window_offset + offset);
        for (std::size_t filled = 0; filled < copy.size();) {
            std::ptrdiff_t got = from.read(copy.subspan(filled));
            if (got <= 0) {
                read_failed = true;
                return false;
            }
            filled += static_cast<std::size_t>(got);
        }
        apply_changes(copy, offset, changes);
        return write_file(FileHandle{destination}, copy);
    }
};

// The thread that writes the windows the scan is done with, in order, and
// unmaps them. The windows take turns: while one is written the scan fills
// the next.
class WindowWriter {
public:
    WindowWriter(int source, int destination) : sink(source, destination) {}

    ~WindowWriter()
    {
        for (MappedWindow& window : windows)
            delete[] window.changes;
    }

    // Makes the windows' room for changes and starts the thread; false when
    // either could not be had.
    bool start()
    {
        for (MappedWindow& window : windows) {
            window.changes = new (std::nothrow) ChangedByte[changes_room(mapped_window_size)];
            if (window.changes == nullptr)
                return false;
        }
        return pthread_create(&thread, nullptr, &WindowWriter::run_thread, this) == 0;
    }

    // The window to fill next, once it is free again; nullptr when writing
    // met a source that had lost bytes, so that scanning on is pointless.
    MappedWindow* next_free()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return submitted - written < windows.size(); });
        if (read_failure)
            return nullptr;
        return &windows[submitted % windows.size()];
    }

    void submit()
    {
        {
            std::lock_guard lock(mutex);
            ++submitted;
        }
        changed.notify_all();
    }

    struct Outcome {
        bool write_failed;
        bool read_failed;
    };

    // Waits until every submitted window is written and ends the thread.
    Outcome finish()
    {
        {
            std::lock_guard lock(mutex);
            finishing = true;
        }
        changed.notify_all();
        pthread_join(thread, nullptr);
        return {write_failure, read_failure};
    }

private:
    static void* run_thread(void* writer)
    {
        static_cast<WindowWriter*>(writer)->run();
        return nullptr;
    }

    void run()
    {
        for (;;) {
            MappedWindow* window;
            bool stopped;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return written < submitted || finishing; });
                if (written == submitted)
                    return;
                window = &windows[written % windows.size()];
                stopped = write_failure || read_failure;
            }
            bool done = true;
            if (!stopped) {
                sink.window_offset = window->offset;
                done = write_window(std::span(window->data, window->scanned.keep),
                                    std::span(window->changes, window->scanned.changes), sink);
            }
            munmap(const_cast<std::uint8_t*>(window->data), window->size);
            {
                std::lock_guard lock(mutex);
                if (!done)
                    (sink.read_failed ? read_failure : write_failure) = true;
                ++written;
            }
            changed.notify_all();
        }
    }

    GatheredFileWrite sink;
    std::array<MappedWindow, windows_in_flight> windows;
    std::size_t submitted = 0; // windows handed to the thread
    std::size_t written = 0;   // windows it is done with
    bool finishing = false;
    bool write_failure = false;
    bool read_failure = false;
    std::mutex mutex;
    std::condition_variable changed;
    pthread_t thread{};
};

ConvertResult convert_mapped(WindowWriter& writer, int source, int destination, std::uint64_t size,
                             Scanner& scanner)
{
    struct sigaction on_bus {};
    on_bus.sa_sigaction = on_bus_error;
    on_bus.sa_flags = SA_SIGINFO;
    sigemptyset(&on_bus.sa_mask);
    sigaction(SIGBUS, &on_bus, &bus_action_before);

    const off_t destination_start = lseek(destination, 0, SEEK_CUR);
    std::uint64_t offset = 0;
    bool read_failed = false;
    while (offset < size && !scanner.state.rejected) {
        MappedWindow* window = writer.next_free();
        if (window == nullptr) {
            read_failed = true;
            break;
        }
        auto length = static_cast<std::size_t>(std::min<std::uint64_t>(mapped_window_size, size - offset));
        void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, source,
                            static_cast<off_t>(offset));
        if (mapped == MAP_FAILED)
            break; // the rest is read the plain way
        window->data = static_cast<const std::uint8_t*>(mapped);
        window->size = length;
        window->offset = offset;
        if (!guarded_scan(scanner, std::span(window->data, length),
                          std::span(window->changes, changes_room(mapped_window_size)),
                          window->scanned)) {
            munmap(mapped, length);
            read_failed = true;
            break;
        }
        writer.submit();
        offset += length;
    }
    WindowWriter::Outcome written = writer.finish();
    sigaction(SIGBUS, &bus_action_before, nullptr);

    // A file cut short inside a page still shows that page through the
    // mapping, its lost end as zeros; only its size tells. Whatever was
    // written from past its new end goes again, so that a destination that
    // is a file ends with the part before the failure.
    std::int64_t size_now = regular_file_size(FileHandle{source});
    if (!scanner.state.rejected && size_now < static_cast<std::int64_t>(offset))
        read_failed = true;
    if (read_failed || written.read_failed) {
        off_t end = lseek(destination, 0, SEEK_CUR);
        if (end > 0 && destination_start >= 0 && end - destination_start > size_now &&
            ftruncate(destination, destination_start + std::max<std::int64_t>(size_now, 0)) != 0) {
            // A device keeps what it got; the status tells it is incomplete.
        }
        return {scanner.state.bytes_processed, ExitStatus::READ_FAILED};
    }
    if (scanner.state.rejected)
        return {scanner.state.bytes_processed, ExitStatus::BAD_FORMAT};
    // What lies past the mapped part: the rest after a mapping failed, or
    // what the file has grown by since its size was taken.
    PositionedSource rest(source, offset);
    FileSink to(FileHandle{destination});
    return convert_rest(scanner, rest, to, written.write_failed);
}

} // namespace

ConvertResult convert_file(FileHandle source, FileHandle destination, const PatchTable& patch_table,
                           std::string_view source_name, Console& console)
{
    std::int64_t size = regular_file_size(source);
    if (size >= mapping_pays_from) {
        std::unique_ptr<WindowWriter> writer(new (std::nothrow)
                                                 WindowWriter(source.descriptor, destination.descriptor));
        if (writer && writer->start()) {
            Scanner scanner{patch_table, source_name, console};
            return convert_mapped(*writer, source.descriptor, destination.descriptor,
                                  static_cast<std::uint64_t>(size), scanner);
        }
    }
    FileSource from(source);
    FileSink to(destination);
    return convert_stream(from, to, patch_table, source_name, console);
}
