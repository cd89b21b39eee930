// SPDX-License-Identifier: GPL-2.0-or-later
// The page's way into the pure libraries: the map, the check, and the three
// copies (KALVEN's, the exact one, the Standard MIDI files of an XMI), each
// from bytes the page hands over. The messages are those kalven-check gives
// for the same file, so that the page and the command line read alike.
#include "check.hpp"
#include "copies.hpp"
#include "check_report.hpp"
#include "collection_report.hpp"
#include "device_words.hpp"
#include "console.hpp"
#include "failure_words.hpp"
#include "file_form.hpp"
#include "inputs.hpp"
#include "patch_map.hpp"
#include "scanner.hpp"
#include "smf_writer.hpp"
#include "structure.hpp"
#include "structure_parse.hpp"
#include "timbre_names.hpp"

#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> bytes_of(const std::string& data)
{
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// The file being checked or copied. The page writes it straight into this
// room, a memory copy, where handing it over as an argument would copy it a
// byte at a time.
Bytes held;

emscripten::val hold(std::size_t size)
{
    Bytes(size).swap(held);
    return emscripten::val(emscripten::typed_memory_view(held.size(), held.data()));
}

void release_held() { Bytes().swap(held); }

std::span<const std::uint8_t> held_bytes() { return held; }

// The map every check and copy goes by, and what the check's warnings call it.
struct PageMap {
    bool ready = false;
    PatchTable table{};
    std::string name = "patchcnv.txt";
    std::vector<std::string> warnings;
};

PageMap page_map;

// The timbre map and the set-up file the page was given, as --timbres and
// --setup give them; a bad one stops every check and copy, as it stops
// the command line, with its words.
struct PageSounds {
    SoundOptions sounds;
    std::string timbres_message;
    std::string setup_message;
};

PageSounds page_sounds;

// The page's options as kalven-check's for one file of the form asked.
FormOptions form_options(const emscripten::val& options, FileForm form)
{
    FormOptions mapped;
    mapped.form = form;
    mapped.all = options["everyLine"].as<bool>();
    mapped.factory_patches = options["factoryPatches"].as<bool>();
    mapped.any_device = options["anyDevice"].as<bool>();
    mapped.map = page_map.name;
    mapped.map_warnings = page_map.warnings;
    mapped.sounds = page_sounds.sounds;
    return mapped;
}

// The file held, as the command line reads a source.
FileInput held_input(const std::string& name, const std::string& destination = "")
{
    return {name, held, static_cast<std::int64_t>(held.size()), "", {}, destination};
}

// Reads `text` as KALVEN reads patchcnv.txt. The answer carries the message
// kalven-check stops with for a short map, or the table and its suspect lines.
std::string load_map(const std::string& text, const std::string& name)
{
    json answer;
    MapInput map;
    if (Failure failure = load_map_input(bytes_of(text), false, name, map)) {
        page_map.ready = false;
        page_map.name = name;
        answer["message"] = failure_words(failure);
        return answer.dump();
    }
    json suspects = json::array();
    for (std::size_t i = 0; i < map.suspects.size(); ++i) {
        const MapLineProblem& problem = map.suspects[i];
        suspects.push_back({{"line", problem.line},
                            {"program", problem.program},
                            {"entries", problem.entries},
                            {"value", problem.value},
                            {"split", problem.problem == MapProblem::SPLIT},
                            {"warning", map.warnings[i]}});
    }
    page_map = {true, map.table, name, std::move(map.warnings)};
    answer["table"] = page_map.table;
    answer["suspects"] = suspects;
    return answer.dump();
}

std::string map_message()
{
    if (!page_map.ready)
        return failure_words({FailureKind::MAP_TOO_SHORT, page_map.name});
    return !page_sounds.timbres_message.empty() ? page_sounds.timbres_message : page_sounds.setup_message;
}

// The timbre map's text, as --timbres FILE reads it; "" for none. The
// answer carries the message of a bad line, or the lines read.
std::string load_timbres(const std::string& text, const std::string& name)
{
    json answer = json::object();
    page_sounds.timbres_message.clear();
    page_sounds.sounds.timbres.reset();
    if (name.empty())
        return answer.dump();
    if (Failure failure = load_timbres_input(bytes_of(text), name, page_sounds.sounds.timbres)) {
        page_sounds.timbres_message = failure_words(failure);
        answer["message"] = page_sounds.timbres_message;
        answer["line"] = failure.number;
        return answer.dump();
    }
    json lines = json::array();
    for (const TimbreMapLine& line : page_sounds.sounds.timbres->lines)
        lines.push_back({{"name", line.name}, {"program", line.program + 1}, {"line", line.line}});
    answer["lines"] = lines;
    return answer.dump();
}

// The set-up file's bytes, as --setup FILE reads them; no name for none.
std::string load_setup(const std::string& bytes, const std::string& name)
{
    json answer = json::object();
    page_sounds.setup_message.clear();
    page_sounds.sounds.setup.reset();
    page_sounds.sounds.setup_name.clear();
    if (name.empty())
        return answer.dump();
    // Every song's messages. The page has no --device-id: a set-up message
    // is the MT-32's whatever unit number it names.
    if (Failure failure = load_setup_input(bytes_of(bytes), name, 0, std::nullopt, page_sounds.sounds)) {
        page_sounds.setup_message = failure_words(failure);
        answer["message"] = page_sounds.setup_message;
        return answer.dump();
    }
    answer["messages"] = page_sounds.sounds.setup->size();
    return answer.dump();
}

// The memory timbres the held file uploads, as --json's "timbres" lists
// them, for the timbre map's editor.
std::string timbres_of(const std::string& name, const emscripten::val& options)
{
    if (!map_message().empty())
        return "[]";
    FileOutcome outcome = work_on_file(form_options(options, FileForm::CHECK), held_input(name), page_map.table);
    json document = json::parse(json_report(outcome.result, {name, "", page_map.name, {}}), nullptr, false);
    return document.is_object() && document.contains("timbres") ? document["timbres"].dump() : "[]";
}

// The marks of the picture; the page's legend and colours go by these numbers.
enum class Mark : std::uint8_t { MAPPED, DATA, TIMING, STRUCTURE, MISSED, KEPT };

Mark mark_of(Effect effect)
{
    switch (effect) {
    case Effect::MAPPED:
        return Mark::MAPPED;
    case Effect::DATA:
        return Mark::DATA;
    case Effect::TIMING:
        return Mark::TIMING;
    case Effect::STRUCTURE:
        break;
    }
    return Mark::STRUCTURE;
}

// Of the marks in one cell, the one shown: what the pass changes, the worst
// first, then a program change it misses, then one the map keeps.
int rank_of(Mark mark)
{
    switch (mark) {
    case Mark::KEPT:
        return 0;
    case Mark::MISSED:
        return 1;
    case Mark::MAPPED:
        return 2;
    case Mark::DATA:
        return 3;
    case Mark::TIMING:
        return 4;
    case Mark::STRUCTURE:
        break;
    }
    return 5;
}

// Where a mark comes from, so that its cell can carry the report's line.
struct MarkSource {
    enum Kind : std::uint8_t { CHANGE, TAKEN, MISSED } kind = CHANGE;
    std::size_t index = 0;
};

struct PictureCell {
    int mark = -1; // -1 for none, else a Mark
    std::size_t count = 0;
    MarkSource source;
};

// A picture's row: a track or song against time, or the bytes outside every
// track against their place in the file. Each of its cells keeps the mark
// ranked highest that falls in it, and counts the notes that start there.
struct PictureRow {
    double seconds = 0;
    std::vector<PictureCell> cells;
    std::vector<std::uint32_t> notes;
};

constexpr std::size_t picture_cells = 480;

std::string source_line(const CheckResult& result, const MarkSource& source)
{
    switch (source.kind) {
    case MarkSource::CHANGE:
        return change_line(result, result.changes[source.index]);
    case MarkSource::TAKEN:
        return taken_line(result, result.taken[source.index]);
    case MarkSource::MISSED:
        break;
    }
    return missed_line(result, result.missed[source.index]);
}

json marks_of(const CheckResult& result, const PictureRow& row)
{
    json marks = json::array();
    for (std::size_t i = 0; i < row.cells.size(); ++i)
        if (const PictureCell& cell = row.cells[i]; cell.mark >= 0)
            marks.push_back({i, cell.mark, cell.count, source_line(result, cell.source)});
    return marks;
}

json notes_of(const PictureRow& row)
{
    json notes = json::array();
    for (std::size_t i = 0; i < row.notes.size(); ++i)
        if (row.notes[i] > 0)
            notes.push_back({i, row.notes[i]});
    return notes;
}

// The rows of a picture, and where each mark falls.
struct Picture {
    const CheckResult& result;
    std::vector<PictureRow> rows;
    PictureRow outside;
    double longest = 0;
    bool any_outside = false;

    explicit Picture(const CheckResult& checked) : result(checked), rows(checked.structure.tracks.size())
    {
        const Structure& structure = result.structure;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].seconds = seconds_at(structure, structure.tracks[i].end_tick);
            longest = std::max(longest, rows[i].seconds);
        }
        outside.cells.assign(picture_cells, {});
        for (PictureRow& row : rows) {
            row.cells.assign(picture_cells, {});
            row.notes.assign(picture_cells, 0);
        }
    }

    static std::size_t cell_at(double where, double whole)
    {
        if (whole <= 0)
            return 0;
        return std::min(picture_cells - 1, static_cast<std::size_t>(where / whole * picture_cells));
    }

    bool in_track(std::int32_t track, std::int64_t tick) const
    {
        return track >= 0 && static_cast<std::size_t>(track) < rows.size() && tick >= 0;
    }

    void put(std::int32_t track, std::int64_t tick, std::uint64_t offset, Mark mark, MarkSource source)
    {
        bool inside = in_track(track, tick);
        any_outside = any_outside || !inside;
        PictureRow& row = inside ? rows[static_cast<std::size_t>(track)] : outside;
        std::size_t at = inside ? cell_at(seconds_at(result.structure, tick), longest)
                                : cell_at(static_cast<double>(offset), static_cast<double>(result.source_length));
        PictureCell& cell = row.cells[at];
        ++cell.count;
        if (cell.mark < 0 || rank_of(mark) > rank_of(static_cast<Mark>(cell.mark))) {
            cell.mark = static_cast<int>(mark);
            cell.source = source;
        }
    }

    // The structure parse's visitor: only the notes, no span.
    struct NoteCounter {
        static constexpr RoleSet roles = 0;
        Picture& picture;
        void span(const Span&) {}
        void event(const TrackEvent& event)
        {
            if (event.is_note_on() && picture.in_track(event.track, event.tick))
                ++picture.rows[static_cast<std::size_t>(event.track)]
                      .notes[cell_at(seconds_at(picture.result.structure, event.tick), picture.longest)];
        }
    };

    void count_notes(std::span<const std::uint8_t> file)
    {
        NoteCounter counter{*this};
        parse_events(file, counter);
    }
};

// The changes of a check as rows of marks, at most `picture_cells` a row,
// so that a file of a million changes draws as fast as one of five; each
// mark with the report's line for it, and the rows' notes by cell, so that
// a file the conversion leaves alone still shows its music.
json picture(const CheckResult& result, std::span<const std::uint8_t> file)
{
    Picture drawn(result);
    for (std::size_t i = 0; i < result.changes.size(); ++i) {
        const ByteChange& change = result.changes[i];
        drawn.put(change.track, change.tick, change.offset, mark_of(change.effect), {MarkSource::CHANGE, i});
    }
    for (std::size_t i = 0; i < result.taken.size(); ++i) {
        const TakenByte& taken = result.taken[i];
        if (taken.role == Role::PROGRAM && taken.effect == Effect::MAPPED)
            drawn.put(taken.track, taken.tick, taken.offset, Mark::KEPT, {MarkSource::TAKEN, i});
    }
    for (std::size_t i = 0; i < result.missed.size(); ++i) {
        const MissedProgram& missed = result.missed[i];
        if (missed.map_changes_it)
            drawn.put(missed.track, missed.tick, missed.offset, Mark::MISSED, {MarkSource::MISSED, i});
    }
    drawn.count_notes(file);
    json tracks = json::array();
    for (const PictureRow& row : drawn.rows)
        tracks.push_back({{"seconds", row.seconds}, {"marks", marks_of(result, row)}, {"notes", notes_of(row)}});
    json answer = {{"cells", picture_cells}, {"seconds", drawn.longest}, {"tracks", tracks}};
    if (drawn.any_outside)
        answer["outside"] = marks_of(result, drawn.outside);
    return answer;
}

// Why a writing form refuses the file held, in the command line's words; ""
// when it writes it, or refuses it only for the device it was written for,
// which the page words by its checkbox.
std::string refusal_of(const std::string& name, const emscripten::val& options, FileForm form)
{
    FileOutcome outcome = work_on_file(form_options(options, form), held_input(name, "refused"), page_map.table);
    if (!outcome.failure || outcome.failure.kind == FailureKind::DEVICE_REFUSED)
        return "";
    return failure_words(outcome.failure);
}

// What the page shows of a file: the command line's verdict line, what the
// music was written for, the text report, the JSON verdict and the picture;
// or the message the check stops with.
std::string check_file(const std::string& name, const emscripten::val& options)
{
    json answer;
    if (std::string message = map_message(); !message.empty()) {
        answer["message"] = message;
        return answer.dump();
    }
    FileOutcome outcome = work_on_file(form_options(options, FileForm::CHECK), held_input(name), page_map.table);
    const CheckResult& result = outcome.result;
    ReportNames names{name, "", page_map.name, page_map.warnings};
    answer["verdict"] = verdict_name(result.verdict);
    answer["verdict_line"] = verdict_line(result, names);
    // What a folder's line adds behind it; a folder skips a file that is not
    // music by its first bytes, so such a file has no mark.
    answer["verdict_mark"] = result.structure.format == MusicFormat::NONE ? "" : device_mark(result.devices);
    answer["written_for"] = device_names(result.devices.written_for.device).json;
    answer["written_for_likely"] = result.devices.written_for.likely;
    // Where the structure stops being readable: nothing is written anew from there.
    if (!result.structure.irregularities.empty())
        answer["damaged_at"] = result.structure.irregularities.front().offset;
    answer["written_for_line"] = written_for_line(result);
    answer["format"] = result.structure.format == MusicFormat::SMF   ? "smf"
                       : result.structure.format == MusicFormat::XMI ? "xmi"
                                                                     : "none";
    answer["report"] = outcome.out;
    answer["kalven_refuses"] = result.kalven_refuses;
    // Music for another device by its own messages: the exact copy is refused;
    // that and music likely for General MIDI are written as Standard MIDI as
    // they are, unless the page says otherwise.
    answer["for_another_device"] = not_for_mt32(result.devices) && !result.devices.written_for.likely;
    answer["smf_as_it_is"] = not_for_mt32(result.devices);
    answer["picture"] = picture(result, held_bytes());
    // The downloads that would be refused, so that their buttons say why
    // before a click. A Standard MIDI file that reads to the end gives both.
    if (result.structure.format != MusicFormat::SMF || !result.structure.complete()) {
        for (const WritingForm& row : writing_forms())
            // The page plays its rendering itself; it writes no sound.
            if (row.form != FileForm::WRITE_AUDIO)
                answer[std::string(row.key) + "_refusal"] = refusal_of(name, options, row.form);
    }
    return answer.dump();
}

struct VectorSink final : ByteSink {
    Bytes bytes;
    bool write(std::span<const std::uint8_t> more) override
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return true;
    }
};

struct SpanSource final : ByteSource {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
    std::ptrdiff_t read(std::span<std::uint8_t> block) override
    {
        std::size_t take = std::min(block.size(), data.size() - at);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), take, block.begin());
        at += take;
        return static_cast<std::ptrdiff_t>(take);
    }
};

struct SilentConsole final : ConsoleSink {
    void put(std::string_view) override {}
};

// The bytes of the last copy made, until the page has taken them.
Bytes made;

emscripten::val made_bytes()
{
    return emscripten::val(emscripten::typed_memory_view(made.size(), made.data()));
}

void release_made() { Bytes().swap(made); }

// KALVEN's scan over the file held, its copy into `copy`.
ConvertResult convert_held(const std::string& name, Bytes& copy)
{
    SpanSource source;
    source.data = held_bytes();
    VectorSink sink;
    SilentConsole silent;
    auto console = std::make_unique<Console>();
    console->sink = &silent;
    ConvertResult result = convert_stream(source, sink, page_map.table, name, *console);
    copy = std::move(sink.bytes);
    return result;
}

// What `KALVEN SOURCE DESTINATION` writes: the scan itself over the bytes.
// The answer's status is KALVEN's exit status.
std::string kalven_copy(const std::string& name)
{
    json answer;
    if (std::string message = map_message(); !message.empty()) {
        answer["message"] = message;
        return answer.dump();
    }
    ConvertResult result = convert_held(name, made);
    answer["status"] = static_cast<int>(result.status);
    return answer.dump();
}

// The warnings every writing form says first: the map's suspect lines, then
// the source's device.
json warnings_of(const FileOutcome& outcome)
{
    json warnings = json::array();
    for (const std::string& warning : page_map.warnings)
        warnings.push_back("warning: " + warning);
    for (const std::string& warning : outcome.warnings)
        warnings.push_back("warning: " + warning);
    return warnings;
}

// The files a writing form planned, one after the other in `made`.
json make_files(const std::vector<PlannedFile>& files)
{
    made.clear();
    json listed = json::array();
    for (const PlannedFile& file : files) {
        std::size_t before = made.size();
        if (file.write) {
            VectorSink sink;
            file.write(sink);
            made.insert(made.end(), sink.bytes.begin(), sink.bytes.end());
        } else {
            made.insert(made.end(), file.bytes.begin(), file.bytes.end());
        }
        listed.push_back({{"file", file.name}, {"length", made.size() - before}});
    }
    return listed;
}

// What `kalven-check --write-exact DESTINATION SOURCE` or `--write-smf` writes,
// or its refusal.
std::string written(const std::string& name, const std::string& destination, const emscripten::val& options,
                    FileForm form)
{
    json answer;
    if (std::string message = map_message(); !message.empty()) {
        answer["message"] = message;
        return answer.dump();
    }
    FileOutcome outcome = work_on_file(form_options(options, form), held_input(name, destination), page_map.table);
    if (outcome.failure) {
        answer["message"] = failure_words(outcome.failure);
        answer["device_refused"] = outcome.failure.kind == FailureKind::DEVICE_REFUSED;
        return answer.dump();
    }
    answer["files"] = make_files(outcome.files);
    answer["warnings"] = warnings_of(outcome);
    answer["said"] = outcome.out;
    return answer.dump();
}

std::string exact_copy(const std::string& name, const std::string& destination, const emscripten::val& options)
{
    return written(name, destination, options, FileForm::WRITE_EXACT);
}

// Of an XMI file, its songs, with their names and lengths.
std::string smf_files(const std::string& name, const std::string& destination, const emscripten::val& options)
{
    return written(name, destination, options, FileForm::WRITE_SMF);
}

// One song of the file held as a Standard MIDI file for a General MIDI
// device to play, into `made`: "source" the file as it is, "kalven"
// KALVEN's copy of it, an XMI's song in either timed as --write-smf times
// it with its programs as they stand; "rendered" what --write-smf writes.
// `song` counts from 1.
std::string playable(const std::string& name, const std::string& version, std::size_t song,
                     const emscripten::val& options)
{
    json answer = json::object();
    if (std::string message = map_message(); !message.empty()) {
        answer["message"] = message;
        return answer.dump();
    }
    if (version == "rendered") {
        FormOptions form = form_options(options, FileForm::WRITE_SMF);
        form.song = song;
        FileOutcome outcome = work_on_file(form, held_input(name, "play.mid"), page_map.table);
        if (outcome.failure) {
            answer["message"] = failure_words(outcome.failure);
            return answer.dump();
        }
        make_files(outcome.files);
        return answer.dump();
    }
    Bytes music;
    if (version == "kalven")
        convert_held(name, music);
    else
        music.assign(held.begin(), held.end());
    if (music_format_of(music) != MusicFormat::XMI) {
        made = std::move(music);
        return answer.dump();
    }
    SmfConversion songs = xmi_as_it_is(music, page_map.table);
    if (songs.status != SmfStatus::DONE)
        answer["message"] = failure_words(
            {.kind = FailureKind::SMF_UNREADABLE, .name = name, .problem = songs.problem, .number = songs.problem_offset});
    else if (song < 1 || song > songs.songs.size())
        answer["message"] = failure_words(
            {.kind = FailureKind::SONG_NOT_IN_XMI, .name = name, .number = song, .count = songs.songs.size()});
    else
        made = std::move(songs.songs[song - 1].bytes);
    return answer.dump();
}

// The words of the failures the page meets before the module reads a file.
std::string read_failure(const std::string& name, const std::string& why)
{
    return failure_words({.kind = FailureKind::CANNOT_READ, .name = name, .why = why});
}

std::string too_large(const std::string& name)
{
    return failure_words({.kind = FailureKind::TOO_LARGE, .name = name, .number = default_max_size});
}

std::string no_memory(const std::string& name) { return failure_words({FailureKind::NO_MEMORY, name}); }

// "smf", "xmi" or "none" for a file's first bytes, as a folder is sorted.
std::string format_of(const std::string& first_bytes)
{
    switch (music_format_of(bytes_of(first_bytes))) {
    case MusicFormat::SMF:
        return "smf";
    case MusicFormat::XMI:
        return "xmi";
    case MusicFormat::NONE:
        break;
    }
    return "none";
}

} // namespace

EMSCRIPTEN_BINDINGS(kalven)
{
    emscripten::function("hold", &hold);
    emscripten::function("releaseHeld", &release_held);
    emscripten::function("loadMap", &load_map);
    emscripten::function("loadTimbres", &load_timbres);
    emscripten::function("loadSetup", &load_setup);
    emscripten::function("timbresOf", &timbres_of);
    emscripten::function("checkFile", &check_file);
    emscripten::function("kalvenCopy", &kalven_copy);
    emscripten::function("exactCopy", &exact_copy);
    emscripten::function("smfFiles", &smf_files);
    emscripten::function("madeBytes", &made_bytes);
    emscripten::function("releaseMade", &release_made);
    emscripten::function("playable", &playable);
    emscripten::function("formatOf", &format_of);
    emscripten::function("readFailure", &read_failure);
    emscripten::function("tooLarge", &too_large);
    emscripten::function("noMemory", &no_memory);
    emscripten::constant("maxSize", static_cast<double>(default_max_size));
    emscripten::constant("formatProbeSize", static_cast<int>(format_probe_size));
}
