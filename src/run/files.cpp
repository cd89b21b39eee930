// SPDX-License-Identifier: GPL-2.0-or-later
#include "files.hpp"

#include "pipeline.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

struct StandardOutput final : ConsoleSink {
    void put(std::string_view text) override { write_standard_output(text); }
};

struct StandardError final : ConsoleSink {
    void put(std::string_view text) override { write_standard_error(text); }
};

StandardOutput standard_output_sink;
StandardError standard_error_sink;

// The scan as the pipeline's work on each block.
struct ScanStages final : PipelineStages {
    ByteSource& source;
    ByteSink& destination;
    Scanner& scanner;
    ScanStages(ByteSource& s, ByteSink& d, Scanner& sc) : source(s), destination(d), scanner(sc) {}
    std::ptrdiff_t read(std::span<std::uint8_t> block) override { return source.read(block); }
    std::size_t work(std::span<std::uint8_t> block, bool& stop) override
    {
        std::size_t keep = scan_block(scanner, block);
        stop = scanner.state.rejected;
        return keep;
    }
    bool write(std::span<const std::uint8_t> bytes) override { return destination.write(bytes); }
};

} // namespace

ConsoleSink& standard_output() { return standard_output_sink; }

ConsoleSink& standard_error() { return standard_error_sink; }

bool read_map_text(const char* name, std::vector<std::uint8_t>& text, bool& read_failed)
{
    FileHandle map = open_for_reading(name);
    if (!is_open(map))
        return false;
    text.assign(patch_text_limit, 0);
    std::size_t length = 0;
    read_failed = false;
    while (length < text.size()) {
        std::ptrdiff_t got = read_file(map, std::span(text).subspan(length));
        if (got <= 0) {
            read_failed = got < 0;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    close_file(map);
    text.resize(length);
    return true;
}

ExitStatus load_patch_table_from(const char* name, PatchTable& patch_table, std::vector<MapLineProblem>* suspects)
{
    std::vector<std::uint8_t> text;
    bool read_failed = false;
    if (!read_map_text(name, text, read_failed))
        return ExitStatus::NO_PATCH_MAP;
    if (suspects)
        *suspects = suspect_map_lines(text);
    return parse_patch_table(text, read_failed, patch_table);
}

ConvertResult convert_pipelined(ByteSource& source, ByteSink& destination,
                                const PatchTable& patch_table, std::string_view source_name,
                                Console& console, ScanTrace* trace)
{
    Scanner scanner{patch_table, source_name, console};
    scanner.trace = trace;
    ScanStages stages(source, destination, scanner);
    PipelineResult run = run_pipeline(stages);
    if (!run.ran)
        return convert_stream(source, destination, patch_table, source_name, console, trace);
    // As convert_stream: a rejected header stops before any later read,
    // and a failed read before the end of the account.
    ExitStatus status = scanner.state.rejected ? ExitStatus::BAD_FORMAT
                        : run.read_failed      ? ExitStatus::READ_FAILED
                        : run.write_failed     ? ExitStatus::WRITE_FAILED
                                               : ExitStatus::COMPLETED;
    return {scanner.state.bytes_processed, status};
}

ConvertResult convert_file(FileHandle source, FileHandle destination, const PatchTable& patch_table,
                           std::string_view source_name, Console& console)
{
    FileSource from(source);
    FileSink to(destination);
    if (pipeline_suits(source))
        return convert_pipelined(from, to, patch_table, source_name, console);
    return convert_stream(from, to, patch_table, source_name, console);
}

namespace {

// Room for `needed` bytes of at most `want`. Moving the bytes into more
// room holds them twice, so the room doubles only while twice what is held
// stays within `want`, and then becomes `want` at once.
void make_room(std::vector<std::uint8_t>& bytes, std::size_t needed, std::uint64_t want)
{
    if (needed <= bytes.capacity())
        return;
    std::uint64_t room = std::max<std::uint64_t>(needed, 2 * std::uint64_t{bytes.capacity()});
    if (room > want / 2)
        room = std::max<std::uint64_t>(want, needed);
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.max_size())));
}

// Reads into `bytes` until it holds `want` bytes or the file ends; false
// when a read failed.
bool read_up_to(FileHandle file, std::vector<std::uint8_t>& bytes, std::uint64_t want)
{
    constexpr std::size_t block = 256 * 1024;
    while (bytes.size() < want) {
        std::size_t at = bytes.size();
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(block, want - at));
        // Room reserved for a file of known size is filled, not grown past:
        // the last read, which finds the end, needs one byte of it.
        if (bytes.capacity() > at)
            take = std::min(take, bytes.capacity() - at);
        else
            make_room(bytes, at + take, want);
        bytes.resize(at + take);
        std::ptrdiff_t got = read_file(file, std::span(bytes).subspan(at, take));
        if (got < 0) {
            bytes.resize(at);
            return false;
        }
        bytes.resize(at + static_cast<std::size_t>(got));
        if (got == 0)
            break;
    }
    return true;
}

} // namespace

bool read_first_bytes(FileHandle file, std::size_t count, std::vector<std::uint8_t>& bytes)
{
    return read_up_to(file, bytes, count);
}

ReadStatus read_rest(FileHandle file, std::int64_t size, std::uint64_t limit, std::vector<std::uint8_t>& bytes)
{
    if (size >= 0 && static_cast<std::uint64_t>(size) > limit) {
        bytes.clear();
        return ReadStatus::TOO_LARGE;
    }
    if (size >= 0)
        bytes.reserve(static_cast<std::size_t>(size) + 1);
    // One byte past the limit tells a file that holds more.
    if (!read_up_to(file, bytes, limit == UINT64_MAX ? limit : limit + 1)) {
        bytes.clear();
        return ReadStatus::READ_FAILED;
    }
    if (bytes.size() > limit) {
        bytes.clear();
        return ReadStatus::TOO_LARGE;
    }
    return ReadStatus::DONE;
}

namespace {

// A read's end: the file closed, and what a failed read leaves, nothing.
FileRead closed(FileHandle file, FileRead outcome, std::vector<std::uint8_t>& bytes)
{
    if (outcome.status == ReadStatus::READ_FAILED) {
        outcome.why = last_error_text();
        bytes.clear();
    }
    close_file(file);
    return outcome;
}

} // namespace

FileRead read_bounded(const std::string& name, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                      std::size_t first, bool (*read_on)(std::span<const std::uint8_t>))
{
    FileRead outcome;
    bytes.clear();
    FileHandle file = open_for_reading(name.c_str());
    if (!is_open(file))
        return {ReadStatus::CANNOT_OPEN, last_error_text()};
    outcome.size = regular_file_size(file);
    if (read_on) {
        if (!read_first_bytes(file, first, bytes))
            outcome.status = ReadStatus::READ_FAILED;
        else if (!read_on(bytes))
            outcome.first_bytes_only = true;
    }
    if (outcome.status == ReadStatus::DONE && !outcome.first_bytes_only)
        outcome.status = read_rest(file, outcome.size, limit, bytes);
    return closed(file, outcome, bytes);
}

FileRead read_copy(const std::string& name, std::int64_t source_length, std::uint64_t limit, bool files_only,
                   std::vector<std::uint8_t>& bytes)
{
    FileRead outcome;
    bytes.clear();
    FileHandle file = files_only ? open_without_waiting(name.c_str()) : open_for_reading(name.c_str());
    if (!is_open(file))
        return {ReadStatus::CANNOT_OPEN, last_error_text()};
    outcome.size = regular_file_size(file);
    if (files_only && outcome.size < 0) {
        close_file(file);
        return {ReadStatus::NOT_A_FILE, ""};
    }
    if (source_length >= 0 && outcome.size > source_length) {
        // A copy longer than its source is not KALVEN's: a byte more than
        // the source tells it, and its length is the file's.
        std::uint64_t want = static_cast<std::uint64_t>(source_length) + 1;
        bytes.reserve(static_cast<std::size_t>(want));
        if (!read_up_to(file, bytes, want))
            outcome.status = ReadStatus::READ_FAILED;
        outcome.first_bytes_only = bytes.size() == want;
    } else {
        outcome.status = read_rest(file, outcome.size, limit, bytes);
    }
    return closed(file, outcome, bytes);
}

PreparedFiles::~PreparedFiles() { discard(); }

void PreparedFiles::discard()
{
    for (const std::string& name : temporaries)
        if (!name.empty())
            remove_file(name);
    temporaries.clear();
    names.clear();
}

namespace {

// A name that is the source's file, or one that exists without `replace`.
PlaceResult refused_names(const std::vector<NewFile>& files, const std::string& source_name, bool replace)
{
    // Only to know it by: a FIFO that was the source is not waited on.
    FileHandle source = open_without_waiting(source_name.c_str());
    for (const NewFile& file : files) {
        Probe probe = probe_destination(file.name.c_str(), source);
        if (probe == Probe::NOT_A_FILE) {
            close_file(source);
            return {PlaceStatus::NOT_A_FILE, file.name, ""};
        }
        if (probe == Probe::SAME_AS_SOURCE || file.name == source_name) {
            close_file(source);
            return {PlaceStatus::SAME_AS_SOURCE, file.name, ""};
        }
        if (probe == Probe::EXISTS && !replace) {
            close_file(source);
            return {PlaceStatus::EXISTS, file.name, ""};
        }
    }
    close_file(source);
    return {};
}

} // namespace

namespace {

// A sink that fails once the writing is to stop, so that a large file is
// given up at its next block.
struct StoppingSink final : ByteSink {
    ByteSink& to;
    bool (*stop)();
    StoppingSink(ByteSink& t, bool (*s)()) : to(t), stop(s) {}
    bool write(std::span<const std::uint8_t> bytes) override { return !stop() && to.write(bytes); }
};

} // namespace

PlaceResult prepare_files(const std::vector<NewFile>& files, const std::string& source_name, bool replace,
                          bool sync_each, PreparedFiles& prepared, bool (*stop)())
{
    prepared.discard();
    prepared.replace = replace;
    if (PlaceResult refused = refused_names(files, source_name, replace); refused.status != PlaceStatus::DONE)
        return refused;

    for (const NewFile& file : files) {
        if (stop && stop()) {
            prepared.discard();
            return {PlaceStatus::STOPPED, file.name, ""};
        }
        std::string temporary;
        FileHandle handle = create_temporary_beside(file.name, temporary);
        if (!is_open(handle)) {
            PlaceResult failed{PlaceStatus::CANNOT_CREATE, file.name, last_error_text()};
            prepared.discard();
            return failed;
        }
        prepared.temporaries.push_back(temporary);
        prepared.names.push_back(file.name);
        FileSink file_sink(handle);
        StoppingSink stopping(file_sink, stop);
        ByteSink& sink = stop ? static_cast<ByteSink&>(stopping) : file_sink;
        bool written = false;
        try {
            written = file.write(sink) && (!sync_each || sync_file(handle));
        } catch (...) {
            close_file(handle);
            prepared.discard();
            throw;
        }
        std::string why = written ? "" : last_error_text();
        if (!close_file(handle) && written) {
            written = false;
            why = last_error_text();
        }
        if (!written) {
            prepared.discard();
            if (stop && stop())
                return {PlaceStatus::STOPPED, file.name, ""};
            return {PlaceStatus::WRITE_FAILED, file.name, why};
        }
    }
    return {};
}

PlaceResult place_prepared(PreparedFiles& prepared)
{
    std::vector<std::string> placed;
    for (std::size_t i = 0; i < prepared.names.size(); ++i) {
        Placed moved = move_into_place(prepared.temporaries[i], prepared.names[i], prepared.replace);
        if (moved != Placed::DONE) {
            PlaceResult failed{moved == Placed::EXISTS ? PlaceStatus::APPEARED : PlaceStatus::CANNOT_PLACE,
                               prepared.names[i], last_error_text()};
            // All of them or none: those already in place go again.
            for (const std::string& name : placed)
                remove_file(name);
            prepared.discard();
            return failed;
        }
        placed.push_back(prepared.names[i]);
        prepared.temporaries[i].clear();
    }
    prepared.temporaries.clear();
    prepared.names.clear();
    return {};
}

std::string folder_of(const std::string& name)
{
    std::size_t cut = name.find_last_of(path_separators);
    return cut == std::string::npos ? "" : name.substr(0, cut);
}

PlaceResult write_files_together(const std::vector<NewFile>& files, const std::string& source_name, bool replace,
                                 bool (*stop)())
{
    // The files stand side by side, so that many of them (the songs of an
    // XMI file) are made durable by one sync of their file system, where
    // there is one, for about what one file's costs.
    bool at_once = files.size() > 1 && file_system_sync_exists();
    PreparedFiles prepared;
    if (PlaceResult result = prepare_files(files, source_name, replace, !at_once, prepared, stop);
        result.status != PlaceStatus::DONE)
        return result;
    if (at_once) {
        const std::string& first = files.front().name;
        std::string folder = folder_of(first);
        if (folder.empty()) // the current folder, or the root
            folder = first.find_first_of(path_separators) == 0 ? first.substr(0, 1) : ".";
        if (!sync_file_system(folder))
            return {PlaceStatus::WRITE_FAILED, first, last_error_text()};
    }
    if (stop && stop())
        return {PlaceStatus::STOPPED, files.front().name, ""};
    return place_prepared(prepared);
}
