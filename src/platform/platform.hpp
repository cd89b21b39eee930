// SPDX-License-Identifier: GPL-2.0-or-later
// The thin layer between the programs and the operating system: files, the
// terminal and the standard streams. It knows nothing of music; everything
// above it is plain C++, and a second operating system is one more
// implementation file beside platform_posix.cpp.
#pragma once

#include <compare>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
// A Windows HANDLE, held as an integer so that no code above the platform
// layer needs windows.h.
struct FileHandle {
    std::intptr_t handle = -1;
};

inline bool is_open(FileHandle file) { return file.handle != -1 && file.handle != 0; }

// What may stand between folders in a name.
inline constexpr std::string_view path_separators = "/\\";

// "/?" asks a Windows program for its help.
inline constexpr bool slash_question_is_help = true;

// What the programs put between folders, in names they make and show.
inline constexpr char path_separator = '\\';

// Where the installed data lies from the program's folder: the zip puts it
// beside the .exe.
inline constexpr std::string_view installed_data_folder = "";
#else
struct FileHandle {
    int descriptor = -1;
};

inline bool is_open(FileHandle file) { return file.descriptor >= 0; }

inline constexpr std::string_view path_separators = "/";

inline constexpr bool slash_question_is_help = false;

inline constexpr char path_separator = '/';

// bin/ and share/kalven/ under one prefix, as cmake --install and the
// package lay them out.
inline constexpr std::string_view installed_data_folder = "../share/kalven";
#endif

// The name with the system's own separator between folders: on Windows
// every '/' a '\\', so that a message shows one kind.
inline std::string native_separators(std::string name)
{
    if constexpr (path_separator != '/')
        for (char& c : name)
            if (c == '/')
                c = path_separator;
    return name;
}

// The command line as UTF-8 text, the program's own name first. Every name
// the programs hand to the functions below is UTF-8 text too.
std::vector<std::string> program_arguments(int argc, char** argv);

// The folder that holds the running program's file, whatever folder it was
// started from; "" when the system cannot tell.
std::string program_folder();

// Makes sure standard input, output and error are open, so that no file the
// run opens can take their place.
void claim_standard_streams();

// A write past the limit on a file's size (ulimit -f) fails as on a full
// disk, for the program to say so, instead of ending the process.
void fail_writes_past_size_limit();

bool stdout_is_terminal();

// Writes text to standard output. Output that cannot be written is dropped:
// the console is a report, not a product.
void write_standard_output(std::string_view text);

// The same for standard error, for the messages of a failed run.
void write_standard_error(std::string_view text);

// Opens a file for reading; a directory does not count as a file.
FileHandle open_for_reading(const char* name);

// The same without waiting for anything: a FIFO opens at once, writer or
// none, for regular_file_size to tell it is no file before it is read.
FileHandle open_without_waiting(const char* name);

enum class Probe { ABSENT, EXISTS, SAME_AS_SOURCE, NOT_A_FILE };

// Asks only whether `name` names anything at all (a file that cannot be read,
// a dangling link), and whether that is the file `source` has open; nothing
// is opened. NOT_A_FILE is a FIFO, a device or a socket, or a link to one.
Probe probe_destination(const char* name, FileHandle source);

enum class NodeKind : std::uint8_t { ABSENT, FILE, FOLDER, OTHER };

// What `name` is, its links followed, told without opening it: OTHER is a
// FIFO, a device or a socket, which an open may wait on forever.
NodeKind node_kind(const char* name);

// Opens a regular file (or a link to one) for reading, without waiting:
// anything else is not opened at all, and fails.
FileHandle open_regular_for_reading(const char* name);

// Which file a name is, its links followed, as the system tells files apart.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool known = false;
    auto operator<=>(const FileIdentity&) const = default;
};

FileIdentity file_identity(const char* name);

enum class FolderMade : std::uint8_t { DONE, LINK, FAILED };

// Makes every folder of `relative` that is missing, beneath the folder
// `base`, each one made or opened without following a link: LINK when one of
// them is a link (or a reparse point), or no folder, which is never gone
// through. `base` itself is taken as it is named.
FolderMade make_folders_beneath(const std::string& base, const std::string& relative);

// Whether the last part of `name` is short enough for its folder's file
// system; true when that cannot be told.
bool name_fits(const std::string& name);

// Creates `name`, or truncates it when it exists, for writing.
FileHandle create_for_writing(const char* name);

// Reads what is there, up to the size of `block`: the count, 0 at the end of
// the file, -1 when the read failed.
std::ptrdiff_t read_file(FileHandle file, std::span<std::uint8_t> block);

// Writes all of `bytes`; false when they could not all be written.
bool write_file(FileHandle file, std::span<const std::uint8_t> bytes);

// False when closing reported an error (a write that failed late).
bool close_file(FileHandle& file);

// The size of an open regular file, or -1 when it is something else (a
// pipe, a device) whose size cannot be known in advance.
std::int64_t regular_file_size(FileHandle file);

// Creates a new, empty file with a name of its own in the directory of
// `destination`, open for writing, with the permissions a newly created file
// gets; its name goes to `temporary_name`.
FileHandle create_temporary_beside(const std::string& destination, std::string& temporary_name);

// Makes what has been written to `file` durable, so that renaming it into
// place cannot leave an empty or partial file behind after a crash.
bool sync_file(FileHandle file);

// Whether this system can make every file written on a file system durable
// in one call (sync_file_system), which costs about what one file's sync
// does.
bool file_system_sync_exists();

// Makes durable every file written so far on the file system that holds
// `folder`; false when that failed.
bool sync_file_system(const std::string& folder);

enum class Placed { DONE, EXISTS, FAILED };

// Renames the file `from` to `to`. Without `replace`, an existing `to` is
// left alone and EXISTS is returned, however late it appeared.
Placed move_into_place(const std::string& from, const std::string& to, bool replace);

bool remove_file(const std::string& name);

// The system's own words for why the last failed call above failed, for a
// message ("Permission denied"); read it before anything else is called.
std::string last_error_text();

// Whether a copy from `source` goes quicker through the pipeline's three
// threads than through one: a large regular file, on a system whose threads
// pay for themselves there.
bool pipeline_suits(FileHandle source);

// What a folder entry is, as a walk through a collection needs to know
// before anything is opened.
enum class EntryKind : std::uint8_t {
    FILE,           // a regular file, or a link to one (or to nothing: opening it tells why)
    FOLDER,
    LINK_TO_FOLDER, // not followed, so that no walk goes round in a loop
    OTHER,          // a FIFO, a device or a socket: opening one may wait forever
};

struct FolderEntry {
    std::string name;      // the entry's own name, UTF-8
    EntryKind kind = EntryKind::FILE;
    std::uint64_t size = 0; // of a file, as the folder lists it
    FileIdentity identity{}; // of a file, where the listing tells it
};

// The entries of `folder`, in no particular order, "." and ".." left out.
// False when the folder cannot be read (last_error_text tells why).
bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries);

// Whether `name` is a folder, or a link to one.
bool is_folder(const std::string& name);

// Makes the folder `name` and every folder above it that is missing; true
// when it is a folder at the end.
bool make_folders(const std::string& name);

// The full name of `name` with every link resolved, for telling whether one
// folder lies inside another; the part of a name that does not exist yet is
// added as it is written. "" when even that cannot be told.
std::string resolved_path(const std::string& name);

// What two names of one folder share when they would name the same file: a
// name itself here, its letters in one case where the system ignores case.
std::string name_key(std::string_view name);

bool stderr_is_terminal();

// The width of the terminal on standard error in characters; 0 when unknown.
int stderr_columns();

// The signals that ask a run to stop.
enum class StopSignal : std::uint8_t { NONE, HANGUP, INTERRUPT, TERMINATE };

// From now on Ctrl-C, SIGTERM and SIGHUP do not end the process but are
// remembered, for the work to stop at its next safe point; a read or an
// open that waits for a pipe gives up when one comes. A signal the process
// was started ignoring stays ignored. A write past the limit on a file's
// size (ulimit -f) fails as on a full disk, without a signal.
void catch_interrupts();

// Whether one of those signals has come since catch_interrupts.
bool interrupted();

// A thread that only works leaves those signals to the others, so that the
// thread that waits on the console (a pipe no one reads) is the one a
// signal wakes.
void leave_stop_signals_to_other_threads();

// The first of them that came, NONE before any.
StopSignal stop_signal();

// One key press from standard input. At a terminal it is read raw, without
// echo and without waiting for Enter, and the rest of a key that sends
// several bytes is discarded; the terminal's settings are restored before
// this returns. Elsewhere one byte is read. `ready` is called once the
// terminal is ready for the key, to show the question, so that whoever sees
// it can answer it. Returns the key's first byte, or -1 when nothing could
// be read.
int read_key(const std::function<void()>& ready);
