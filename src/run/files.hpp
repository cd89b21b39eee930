// SPDX-License-Identifier: GPL-2.0-or-later
// What the two programs share between the platform layer and the pure
// libraries: the standard streams as console sinks, files as the scan's
// streams, the map read from its file, and the copy of a file through the
// scan by the quickest way this system has.
#pragma once

#include "byte_stream.hpp"
#include "console.hpp"
#include "exit_status.hpp"
#include "patch_map.hpp"
#include "platform.hpp"
#include "scanner.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Standard output and standard error as console sinks.
ConsoleSink& standard_output();
ConsoleSink& standard_error();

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

// The map's text as KALVEN reads it: in pieces, no further than the table
// can reach, and whether a read failed where the text ends. False when the
// map cannot be opened.
bool read_map_text(const char* name, std::vector<std::uint8_t>& text, bool& read_failed);

// Opens the map file `name`, reads it and closes it; with `suspects`, its
// suspect lines go there. Returns COMPLETED, NO_PATCH_MAP or SHORT_PATCH_MAP.
ExitStatus load_patch_table_from(const char* name, PatchTable& patch_table,
                                 std::vector<MapLineProblem>* suspects = nullptr);

// The same for patchcnv.txt in the current directory, the one KALVEN reads.
inline ExitStatus load_patch_table(PatchTable& patch_table)
{
    return load_patch_table_from("patchcnv.txt", patch_table);
}

// What convert_stream gives over the same bytes, by three threads: one
// reads, this one scans and one writes. `source` is read only by the reading
// thread and `destination` written only by the writing thread; the console
// is used by this thread alone. Where no thread can be had, the copy is
// convert_stream's itself.
ConvertResult convert_pipelined(ByteSource& source, ByteSink& destination,
                                const PatchTable& patch_table, std::string_view source_name,
                                Console& console, ScanTrace* trace = nullptr);

// Copies the open source to the open destination through the scan, by the
// quickest way this system has for the two files; the result is that of
// convert_stream over the same bytes.
ConvertResult convert_file(FileHandle source, FileHandle destination, const PatchTable& patch_table,
                           std::string_view source_name, Console& console);

enum class ReadStatus { DONE, CANNOT_OPEN, READ_FAILED, TOO_LARGE, NOT_A_FILE };

struct FileRead {
    ReadStatus status = ReadStatus::DONE;
    std::string why;                // the system's words, when it failed
    bool first_bytes_only = false;  // only its first bytes were read, as `read_on` asked
    std::int64_t size = -1;         // the size of a regular file, -1 for anything else
};

// Reads the file `name` whole into `bytes`, up to `limit` bytes: a file
// that holds more is TOO_LARGE, whether its size is known beforehand or
// only once the limit is passed (a pipe, a device). With `read_on`, the
// file's first `first` bytes are read first and the file no further unless
// it says so. Memory that cannot be had throws std::bad_alloc, as any
// allocation does.
FileRead read_bounded(const std::string& name, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                      std::size_t first = 0, bool (*read_on)(std::span<const std::uint8_t>) = nullptr);

// Reads the verify form's copy of a source of `source_length` bytes (-1
// when not known) as read_bounded does. A regular file longer than the
// source is read no further than a byte past it: it is not KALVEN's copy,
// and `first_bytes_only` says it was cut. With `files_only` it is opened
// without waiting, and anything but a regular file is NOT_A_FILE, unread.
FileRead read_copy(const std::string& name, std::int64_t source_length, std::uint64_t limit, bool files_only,
                   std::vector<std::uint8_t>& bytes);

// The first `count` bytes of the open `file`, or all it has, into `bytes`;
// false when a read failed.
bool read_first_bytes(FileHandle file, std::size_t count, std::vector<std::uint8_t>& bytes);

// Reads the rest of the open `file` (of `size` bytes, -1 when unknown) onto
// the end of `bytes`, up to `limit` bytes in all; beyond it, TOO_LARGE. On
// a failure `bytes` is emptied.
ReadStatus read_rest(FileHandle file, std::int64_t size, std::uint64_t limit, std::vector<std::uint8_t>& bytes);

// A file to be written, and what writes it: false when a write failed.
struct NewFile {
    std::string name;
    std::function<bool(ByteSink&)> write;
};

enum class PlaceStatus {
    DONE,
    SAME_AS_SOURCE, // a name is the source's, under any name
    NOT_A_FILE,     // a name is a FIFO, a device or a socket, or a link to one
    EXISTS,         // a name is taken, and replacing was not asked for
    CANNOT_CREATE,  // no temporary file could be made beside it
    WRITE_FAILED,
    APPEARED,       // a name was taken while the files were written
    CANNOT_PLACE,   // the rename failed
    STOPPED,        // asked to stop before the files were in place
};

struct PlaceResult {
    PlaceStatus status = PlaceStatus::DONE;
    std::string name; // the file the failure concerns
    std::string why;  // the system's words, where it has some
};

// Files written under temporary names beside theirs, not yet in place.
// What is still here when it goes is removed.
struct PreparedFiles {
    std::vector<std::string> temporaries;
    std::vector<std::string> names;
    bool replace = false;
    PreparedFiles() = default;
    PreparedFiles(const PreparedFiles&) = delete;
    PreparedFiles& operator=(const PreparedFiles&) = delete;
    ~PreparedFiles();
    void discard(); // removes the temporary files
};

// The first half of write_files_together: the refusals, then every file
// written to its temporary file, made durable one by one with `sync_each`
// (without it, the caller makes them durable before placing them, for many
// files at once). On a failure no temporary file is left. With `stop`,
// the writing gives up, STOPPED, as soon as it returns true.
PlaceResult prepare_files(const std::vector<NewFile>& files, const std::string& source_name, bool replace,
                          bool sync_each, PreparedFiles& prepared, bool (*stop)() = nullptr);

// The second half: the temporary files renamed into place, all or none.
PlaceResult place_prepared(PreparedFiles& prepared);

// The folder a file is named in: what comes before its last separator, ""
// when there is none.
std::string folder_of(const std::string& name);

// Writes every file through a temporary file beside it and renames them
// into place once all are written, so that a failure anywhere leaves none of
// them behind, nor half of one. A name that is `source_name`'s file, or one
// that exists without `replace`, refuses them all before anything is
// written. A memory failure while writing removes the temporary files and
// goes on up as std::bad_alloc. With `stop`, the writing gives up as
// prepare_files does, and nothing is put in place once it returns true;
// the renames, once begun, are finished.
PlaceResult write_files_together(const std::vector<NewFile>& files, const std::string& source_name, bool replace,
                                 bool (*stop)() = nullptr);
