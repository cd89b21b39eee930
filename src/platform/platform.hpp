// The thin layer between KALVEN and the operating system: files, the
// terminal and standard output. Everything above it is plain C++; a second
// operating system is one more implementation file beside platform_posix.cpp.
#pragma once

#include "byte_stream.hpp"
#include "console.hpp"
#include "patch_map.hpp"
#include "scanner.hpp"

#include <cstddef>
#include <cstdint>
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
#else
struct FileHandle {
    int descriptor = -1;
};

inline bool is_open(FileHandle file) { return file.descriptor >= 0; }
#endif

// The command line as UTF-8 text, the program's own name first. Every name
// the programs hand to the functions below is UTF-8 text too.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes sure standard input, output and error are open, so that no file the
// run opens can take their place.
void claim_standard_streams();

bool stdout_is_terminal();

// Standard output as a console sink. Output that cannot be written is dropped:
// the console is a report, not a product.
ConsoleSink& standard_output();

// Standard error as a console sink, for the messages of a failed run.
ConsoleSink& standard_error();

// Opens a file for reading; a directory does not count as a file.
FileHandle open_for_reading(const char* name);

enum class Probe { ABSENT, EXISTS, SAME_AS_SOURCE };

// Asks only whether `name` names anything at all (a file that cannot be read,
// a dangling link), and whether that is the file `source` has open.
Probe probe_destination(const char* name, FileHandle source);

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

enum class Placed { DONE, EXISTS, FAILED };

// Renames the file `from` to `to`. Without `replace`, an existing `to` is
// left alone and EXISTS is returned, however late it appeared.
Placed move_into_place(const std::string& from, const std::string& to, bool replace);

bool remove_file(const std::string& name);

// The system's own words for why the last failed call above failed, for a
// message ("Permission denied"); read it before anything else is called.
std::string last_error_text();

// Copies the open source to the open destination through the scan, by the
// quickest way this system has for the two files; the result is that of
// convert_stream over the same bytes.
ConvertResult convert_file(FileHandle source, FileHandle destination, const PatchTable& patch_table,
                           std::string_view source_name, Console& console);

// One key press from standard input. At a terminal it is read raw, without
// echo and without waiting for Enter, and the rest of a key that sends
// several bytes is discarded; the terminal's settings are restored before
// this returns. Elsewhere one byte is read. The console is flushed once the
// terminal is ready for the key, so whoever sees the question can answer it.
// Returns the key's first byte, or -1 when nothing could be read.
int read_key(Console& console);

// A file as the scan's source or destination.
struct FileSource final : ByteSource {
    FileHandle file;
    explicit FileSource(FileHandle f) : file(f) {}
    std::ptrdiff_t read(std::span<std::uint8_t> block) override { return read_file(file, block); }
};

struct FileSink final : ByteSink {
    FileHandle file;
    explicit FileSink(FileHandle f) : file(f) {}
    bool write(std::span<const std::uint8_t> bytes) override { return write_file(file, bytes); }
};
