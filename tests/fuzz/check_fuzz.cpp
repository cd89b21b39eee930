// Feeds the structure parse and the check arbitrary bytes with an arbitrary
// map and holds them to what a user relies on:
//   - the parse labels every byte exactly once, in order, and reports each
//     program number it labels as a program change;
//   - the predicted copy is the one KALVEN's scan writes, byte for byte, and
//     verifying that copy agrees with the prediction;
//   - the exact copy changes program numbers only, through the map, and
//     checks out as exact;
//   - both reports can be made of any result.
//
// Input: a first byte m; when m is odd the next 128 bytes are the map,
// otherwise entry p is p + m. The rest is the file.
#include "check.hpp"
#include "check_report.hpp"
#include "fuzz/fuzz_input.hpp"
#include "scan_harness.hpp"
#include "structure.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void hold(bool property, const char* what)
{
    if (!property)
        fail(what);
}

struct Labels final : StructureVisitor {
    std::vector<Span> spans;
    std::vector<ProgramEvent> programs;
    void span(const Span& span) override { spans.push_back(span); }
    void program_change(const ProgramEvent& event) override { programs.push_back(event); }
};

void check_labels(std::span<const std::uint8_t> file)
{
    Labels labels;
    Structure structure = parse_structure(file, labels);
    std::uint64_t next = 0;
    std::size_t program_bytes = 0;
    for (const Span& span : labels.spans) {
        hold(span.offset == next, "a byte labelled twice or not at all");
        hold(span.length > 0, "an empty span");
        next += span.length;
        if (span.role == Role::PROGRAM)
            program_bytes += span.length;
    }
    hold(next == file.size(), "the labels do not end with the file");
    hold(program_bytes == labels.programs.size(), "program spans and program changes disagree");
    std::size_t s = 0;
    for (const ProgramEvent& event : labels.programs) {
        while (s < labels.spans.size() && labels.spans[s].offset + labels.spans[s].length <= event.offset)
            ++s;
        hold(s < labels.spans.size() && labels.spans[s].role == Role::PROGRAM,
             "a program change whose number is not labelled a program");
        hold(event.program == file[event.offset], "a program change with another number than its byte");
        hold(event.channel < 16, "a channel past 15");
    }
    if (structure.format == MusicFormat::NONE)
        hold(labels.spans.size() <= 1, "a file of no format with structure in it");
}

void check_prediction(std::span<const std::uint8_t> file, const PatchTable& table)
{
    CheckResult result = check_conversion(file, table);
    ScanRun kalven = run_scan(file, table);
    hold(result.kalven_refuses == (kalven.result.status == ExitStatus::BAD_FORMAT),
         "the prediction of a refusal is wrong");
    hold(result.kalven_length == kalven.output.size(), "the predicted copy has another length");
    Bytes predicted(file.begin(), file.end());
    for (const ByteChange& change : result.changes) {
        hold(change.offset < file.size() && file[change.offset] == change.from && change.from != change.to,
             "a change that is none");
        predicted[change.offset] = change.to;
    }
    predicted.resize(result.kalven_length);
    hold(predicted == kalven.output, "the predicted copy is not KALVEN's");

    CheckResult verified = check_conversion(file, table, std::span<const std::uint8_t>(kalven.output));
    hold(verified.same_as_kalven, "KALVEN's own copy is not taken for KALVEN's");
    if (!result.kalven_refuses)
        hold(verified.verdict == result.verdict, "verifying KALVEN's copy gives another verdict");

    ReportNames names{"x.mid", "", "patchcnv.txt"};
    hold(!text_report(result, names, false).empty(), "an empty text report");
    hold(!json_report(result, names).empty(), "an empty JSON report");
    names.copy = "y.mid";
    hold(!text_report(verified, names, true).empty(), "an empty verify report");
}

void check_exact_copy(std::span<const std::uint8_t> file, const PatchTable& table)
{
    ExactPlan plan = plan_exact_copy(file);
    if (!plan.structure.complete())
        return;
    MemorySink sink;
    hold(write_exact_copy(file, plan, table, sink), "the exact copy could not be written to memory");
    hold(sink.bytes.size() == file.size(), "the exact copy has another length");
    std::size_t p = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        bool program = p < plan.programs.size() && plan.programs[p] == i;
        if (program)
            ++p;
        hold(sink.bytes[i] == (program ? table[file[i]] : file[i]), "the exact copy changed a byte it should not");
    }
    hold(p == plan.programs.size(), "program offsets out of order or past the end");
    CheckResult exact = check_conversion(file, table, std::span<const std::uint8_t>(sink.bytes));
    hold(exact.verdict == Verdict::EXACT, "the exact copy does not check out as exact");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PatchTable table;
    std::size_t used = take_fuzz_map(data, size, table);
    if (used == 0)
        return 0;
    std::span<const std::uint8_t> file(data + used, size - used);
    check_labels(file);
    check_prediction(file, table);
    check_exact_copy(file, table);
    return 0;
}
