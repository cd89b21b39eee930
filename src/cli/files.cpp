/*
 * Joins the byte-level work to the platform's files and standard streams. convert_file chooses
 * between convert_stream and a pipeline that drives one Scanner through ScanStages, and both
 * report as a ConvertResult. load_patch_table_from only gathers the bytes of the map and leaves
 * their meaning to parse_patch_table.
 */
#include "files.hpp"

#include "pipeline.hpp"

#include <array>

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
    // These are references, so the source, destination and scanner must outlive the stages.
    ByteSource& source;
    ByteSink& destination;
    Scanner& scanner;
    ScanStages(ByteSource& s, ByteSink& d, Scanner& sc) : source(s), destination(d), scanner(sc) {}
    std::ptrdiff_t read(std::span<std::uint8_t> block) override { return source.read(block); }
    std::size_t work(std::span<std::uint8_t> block, bool& stop) override
    {
        std::size_t keep = scan_block(scanner, block);
        // Read after the scan, so a rejection found in this block is passed on with it and not one
        // block late.
        stop = scanner.state.rejected;
        return keep;
    }
    bool write(std::span<const std::uint8_t> bytes) override { return destination.write(bytes); }
};

} // namespace

ConsoleSink& standard_output() { return standard_output_sink; }

ConsoleSink& standard_error() { return standard_error_sink; }

ExitStatus load_patch_table_from(const char* name, PatchTable& patch_table)
{
    FileHandle map = open_for_reading(name);
    if (!is_open(map))
        return ExitStatus::NO_PATCH_MAP;
    std::array<std::uint8_t, patch_text_limit> text;
    std::size_t length = 0;
    bool read_failed = false;
    while (length < text.size()) {
        // A read may bring fewer bytes than asked for, so the loop goes on until the buffer is
        // full, the file ends (0) or a read fails (below 0). Text beyond patch_text_limit is not
        // read.
        std::ptrdiff_t got = read_file(map, std::span(text).subspan(length));
        if (got <= 0) {
            read_failed = got < 0;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    close_file(map);
    // Only the first length bytes of the array were filled; the rest has no defined value and must
    // stay out of the parse.
    return parse_patch_table(std::span(text).first(length), read_failed, patch_table);
}

ConvertResult convert_pipelined(ByteSource& source, ByteSink& destination,
                                const PatchTable& patch_table, std::string_view source_name,
                                Console& console, ScanTrace* trace)
{
    Scanner scanner{patch_table, source_name, console};
    scanner.trace = trace;
    ScanStages stages(source, destination, scanner);
    PipelineResult run = run_pipeline(stages);
    // The fallback uses the same source and destination, so it relies on a pipeline that did not
    // run having consumed and written nothing.
    if (!run.ran)
        return convert_stream(source, destination, patch_table, source_name, console, trace);
    // As convert_stream: a rejected header stops before any later read,
    // and a failed read before the end of the account.
    ExitStatus status = scanner.state.rejected ? ExitStatus::BAD_FORMAT
                        : run.read_failed      ? ExitStatus::READ_FAILED
                        : run.write_failed     ? ExitStatus::WRITE_FAILED
                                               : ExitStatus::COMPLETED;
    // The byte count goes back with a failure as well, showing how far the scanner came.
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
