// SPDX-License-Identifier: GPL-2.0-or-later
#include "check_report.hpp"

#include "device_words.hpp"
#include "own_sounds.hpp"
#include "report_places.hpp"
#include "words.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// Builds a short piece of text with snprintf in a fixed buffer. The values pass through C's
// variable arguments, so a std::string or string_view cannot be given as it is: callers pass
// numbers or a c_str(). Text longer than 255 bytes is cut, which is why names from the user are
// added with + instead of going through here.
std::string format(const char* pattern, auto... values)
{
    char text[256];
    int length = std::snprintf(text, sizeof text, pattern, values...);
    // snprintf returns the length the whole text would have had, or a negative number on an error.
    // The clamp turns 300 into 255, the last byte of the buffer being the terminating zero, and -1
    // into 0, which gives an empty string.
    return std::string(text, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

std::string hex(std::uint8_t byte) { return format("0x%02X", static_cast<unsigned>(byte)); }

std::string_view part_name(const CheckResult& result)
{
    return result.structure.format == MusicFormat::XMI ? "song" : "track";
}

// The sign is dropped, as the caller's words carry it ("later" or "earlier", "longer" or "less").
// So 1 and -1 both give "1 tick", and 0 gives "0 ticks".
std::string ticks(std::int64_t n)
{
    std::int64_t size = n < 0 ? -n : n;
    return std::to_string(size) + (size == 1 ? " tick" : " ticks");
}

// "timbre A 20", "memory timbre 3 \"Brass 1\"", "rhythm timbre 40"
std::string timbre_words(const ProgramDecision& decision)
{
    // A group that is none of the three tested here is worded as rhythm, so a new TimbreGroup
    // would need a branch of its own.
    TimbreGroup group = decision.sound.group;
    std::string text = group == TimbreGroup::A        ? "timbre A "
                       : group == TimbreGroup::B      ? "timbre B "
                       : group == TimbreGroup::MEMORY ? "memory timbre "
                                                      : "rhythm timbre ";
    // The timbre is kept counted from 0 and shown counted from 1: a stored 19 reads "timbre A 20".
    text += std::to_string(decision.sound.timbre + 1u);
    if (!decision.name.empty())
        text += " \"" + decision.name + "\"";
    return text;
}

// What the file's own set-up makes of a program change, or "".
std::string set_up_words(const std::optional<ProgramDecision>& set_up, std::uint8_t program, std::uint8_t kalven,
                         std::uint8_t intended)
{
    // The empty string tells the callers that there is no set-up to speak of; change_line and
    // taken_line test for it so as to leave out the brackets or the separator around these words.
    if (!set_up)
        return "";
    // Programs are bytes counted from 0 and shown from 1. Adding 1u also makes the sum unsigned,
    // as %u requires.
    std::string text = format("program %u is set up by the file as ", program + 1u) + timbre_words(*set_up);
    // Only a decision without a chosen program ends here. One with NO_FACTORY_LINE that did get a
    // program goes on to the comparison of KALVEN's result with the intended one.
    if (set_up->decided == Decided::NO_FACTORY_LINE && !set_up->choice.program) {
        if (set_up->sound.group == TimbreGroup::MEMORY && !set_up->name.empty())
            return text + ", whose name says nothing of an instrument: its own line maps it";
        return text + ", which has no factory line: its own line maps it";
    }
    if (set_up->decided == Decided::FACTORY)
        return text + " again (a reset put the factory set-up back)";
    // Both values are stored from 0. With kalven and intended both 47 the text is ": GM 48, as
    // KALVEN gives"; with 47 and 50 it names GM 48 and GM 51.
    if (kalven == intended)
        return text + format(": GM %u, as KALVEN gives", intended + 1u);
    return text + format(": KALVEN gives GM %u, the file's own set-up calls for GM %u", kalven + 1u, intended + 1u);
}

} // namespace

// Words one changed byte as its place, what it was and became, and what that does to the music. A
// program change is finished inside the first block, so the switch further down deals with the
// other roles alone.
std::string change_line(const CheckResult& result, const ByteChange& change)
{
    std::string line = place(result, change.offset, change.track, change.tick) + ": ";
    if (change.role == Role::PROGRAM) {
        // Channel and both programs are shown counted from 1, so a byte going from 0 to 5 on
        // channel 0 reads "channel 1, 1 -> 6".
        line += format("program change on channel %u, %u -> %u", change.channel + 1u, change.from + 1u,
                       change.to + 1u);
        std::string set_up = set_up_words(change.set_up, change.from, change.to, change.intended);
        // The set-up is a remark in brackets when the result is right, and the explanation itself
        // when it is wrong. Without a set-up the intended program comes from the map, which the
        // last return names.
        if (change.effect == Effect::MAPPED)
            return line + ", mapped as intended" + (set_up.empty() ? "" : " (" + set_up + ")");
        if (!set_up.empty())
            return line + ", data: " + set_up;
        return line + format(", data: the map gives %u", change.intended + 1u);
    }
    // Bytes of other roles are shown raw in hexadecimal, without the one added to programs.
    line += std::string(role_name(change.role)) + " " + hex(change.from) + " -> " + hex(change.to) + ", " +
            std::string(effect_name(change.effect));
    switch (change.effect) {
    case Effect::TIMING:
        // Several bytes of one number can change while the number shifts the music just once. A
        // shift of 0 marks a byte whose share is already told at another line, so no tick count is
        // printed for it.
        if (change.shift_ticks == 0)
            return line + ": part of the number whose shift is given above";
        // A changed duration alters the length of one note and moves no later event, so it must be
        // caught before the general wording, which counts the events moved.
        if (change.role == Role::XMI_DURATION)
            return line + ": the note lasts " + ticks(change.shift_ticks) +
                   (change.shift_ticks > 0 ? " longer" : " less") + format(" (%+.3f s)", change.shift_seconds);
        // ticks() drops the sign and the word after it restores the direction, while %+.3f keeps
        // the sign in the seconds: -3 ticks read "3 ticks earlier" with a negative time. part_name
        // gives a string_view, which need not end in a zero byte, so it is copied into a
        // std::string for %s; that temporary lives until the return expression is done.
        return line + ": " + ticks(change.shift_ticks) + (change.shift_ticks > 0 ? " later" : " earlier") +
               format(" (%+.3f s); moves the last %u of the %s's %u events (%.3f s of music)",
                      change.shift_seconds, change.events_moved, std::string(part_name(result)).c_str(),
                      change.events_in_track, change.seconds_moved);
    case Effect::STRUCTURE:
        // These three roles are numbers whose own bytes mark where they end. A change to that mark
        // shifts the start of what follows, so the damage reaches past the byte itself.
        if (change.role == Role::DELTA_TIME || change.role == Role::XMI_INTERVAL ||
            change.role == Role::XMI_DURATION)
            return line + ": the number no longer ends where it did, so the rest of the " +
                   std::string(part_name(result)) + " is read differently";
        return line + ": players may refuse the file";
    // Both need no more words than the effect's name already added. They are listed instead of a
    // default, so that a compiler warning about unhandled enum values can point here when an
    // Effect is added.
    case Effect::DATA:
    case Effect::MAPPED:
        break;
    }
    return line;
}

// Words a byte that was taken for a program number but keeps its value under this map. That is why
// a program change shows the same number on both sides of the arrow.
std::string taken_line(const CheckResult& result, const TakenByte& taken)
{
    if (taken.role == Role::PROGRAM) {
        std::string line = place(result, taken.offset, taken.track, taken.tick) +
                           format(": program change on channel %u, %u -> %u", taken.channel + 1u, taken.value + 1u,
                                  taken.value + 1u);
        // The value goes in twice, as the program in the file and as what KALVEN gives, because
        // the byte stays as it is. Only the intended program can differ from it.
        std::string set_up = set_up_words(taken.set_up, taken.value, taken.value, taken.intended);
        if (taken.effect == Effect::DATA)
            return line + ", data: " + set_up;
        return line + ", mapped as intended (the map keeps it" + (set_up.empty() ? "" : "; " + set_up) + ")";
    }
    return place(result, taken.offset, taken.track, taken.tick) + ": " + std::string(role_name(taken.role)) +
           " " + hex(taken.value) + " taken for a program number; this map leaves it as it is";
}

// Words a real program change that was not mapped. Its byte keeps its value, so the set-up's words
// get the same program as the file's and as KALVEN's. The remark "(the map keeps it)" marks a miss
// without consequence, which verdict_line leaves out of its count.
std::string missed_line(const CheckResult& result, const MissedProgram& missed)
{
    return place(result, missed.offset, missed.track, missed.tick) +
           format(": program change on channel %u to %u not mapped", missed.channel + 1u, missed.program + 1u) +
           (missed.map_changes_it ? "" : " (the map keeps it)") + ": " + std::string(miss_text(missed.why)) +
           (missed.set_up ? "; " + set_up_words(missed.set_up, missed.program, missed.program, missed.intended)
                          : "");
}

namespace {

// Where a line of the report's detail comes from; its words are made only
// where the line is shown.
struct LineSource {
    // The key by which the lines of the four lists are merged into one order.
    std::uint64_t offset;
    enum Kind : std::uint8_t { CHANGE, TAKEN, MISSED, UNPARSED } kind;
    // Position in the list of the CheckResult that `kind` names. The entry holds no copy, so the
    // same result, with its lists unchanged, must be given to line_text later.
    std::size_t index;
};

// The detail's lines in the order of the file; of one place, changes, then
// bytes taken, then missed programs, then what could not be read.
std::vector<LineSource> detail_lines(const CheckResult& result)
{
    std::vector<LineSource> lines;
    lines.reserve(result.changes.size() + result.taken.size() + result.missed.size() +
                  result.structure.irregularities.size());
    // The order of these four loops decides which line comes first where offsets are equal, since
    // the sort below keeps the order of insertion.
    for (std::size_t i = 0; i < result.changes.size(); ++i)
        lines.push_back({result.changes[i].offset, LineSource::CHANGE, i});
    for (std::size_t i = 0; i < result.taken.size(); ++i)
        lines.push_back({result.taken[i].offset, LineSource::TAKEN, i});
    for (std::size_t i = 0; i < result.missed.size(); ++i)
        lines.push_back({result.missed[i].offset, LineSource::MISSED, i});
    for (std::size_t i = 0; i < result.structure.irregularities.size(); ++i)
        lines.push_back({result.structure.irregularities[i].offset, LineSource::UNPARSED, i});
    // It must be a stable sort: with a change and a missed program both at offset 22, std::sort
    // could put either first, while this keeps the change ahead.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const LineSource& a, const LineSource& b) { return a.offset < b.offset; });
    return lines;
}

std::string line_text(const CheckResult& result, const LineSource& line)
{
    switch (line.kind) {
    case LineSource::CHANGE: return change_line(result, result.changes[line.index]);
    case LineSource::TAKEN: return taken_line(result, result.taken[line.index]);
    case LineSource::MISSED: return missed_line(result, result.missed[line.index]);
    // Leaves the switch for the code below it, which therefore also gives the function a return on
    // each path.
    case LineSource::UNPARSED: break;
    }
    // `end` is one past the last byte, while the text names the last byte itself: offset 100 and
    // end 110 read "bytes 100 to 109". An end of 0 has no byte before it, so it is shown as 0
    // instead of being counted down.
    const Irregularity& part = result.structure.irregularities[line.index];
    return "bytes " + std::to_string(part.offset) + " to " + std::to_string(part.end == 0 ? 0 : part.end - 1) +
           ": unparsed: " + std::string(irregularity_words(part.what));
}

// The place of a message: "byte 22 (track 1, tick 0)", or in the set-up file.
std::string message_place(const CheckResult& result, const DeviceMessage& message)
{
    // Messages of the set-up file and of the music share one offset field, told apart by
    // in_setup_file. This test must come first, because a place in the set-up file has no track or
    // tick of the music.
    if (in_setup_file(message.at.offset))
        return setup_place_words(result, message.at.offset);
    return place(result, message.at.offset, message.at.track, message.at.tick);
}

// The MT-32 set-up a file makes, a line a thing it sets, in the order of the
// music; and the MT-32 messages the MT-32 ignores. Each line goes to `each`
// as a function that makes its words, so that lines not shown cost little;
// the lines stop where `each` returns false.
template <class Each>
void set_up_lines(const CheckResult& result, Each each)
{
    // Pointers suffice, as the messages stay in `result` for the whole call. Those of the set-up
    // file go in first, because they take effect before the music's own.
    std::vector<const DeviceMessage*> messages;
    if (result.devices.sounds.setup)
        for (const DeviceMessage& message : *result.devices.sounds.setup)
            messages.push_back(&message);
    for (const DeviceMessage& message : result.devices.messages)
        messages.push_back(&message);
    for (const DeviceMessage* each_message : messages) {
        const DeviceMessage& message = *each_message;
        if (!message.mt32)
            continue;
        // A message with a problem gives one line and goes no further, so what it would have set
        // is not listed as set.
        if (message.problem != MessageProblem::NONE) {
            if (!each([&] {
                    return message_place(result, message) + ": " + message_what(message) + " (" +
                           problem_words(message) + "): the MT-32 ignores it";
                }))
                return;
            continue;
        }
        if (!message.mt32->writes)
            continue;
        // A write with a wrong checksum also sets nothing, so it gets a single line and set_words
        // is not asked about it.
        if (!message.mt32->checksum_right) {
            // The decoder's words say so already.
            if (!each([&] {
                    return message_place(result, message) + ": " + message_what(message) + ", and so does the check";
                }))
                return;
            continue;
        }
        // One message can set several things and then gives several lines, all with the same
        // place. The function handed to `each` refers to `what` and `message`, which end with the
        // loop's round, so `each` must call it at once or not at all, and never keep it.
        for (const std::string& what : set_words(*message.mt32))
            if (!each([&] { return message_place(result, message) + ": " + what; }))
                return;
    }
}

// The result never exceeds `count`, so callers can subtract it from `count` to get the hidden
// lines without the unsigned difference wrapping around.
std::size_t lines_shown(std::size_t count, bool every_line)
{
    return every_line ? count : std::min(count, report_lines_shown);
}

// Adds nothing when no line is hidden, so callers need not test for it.
void add_hidden_lines(std::string& text, std::size_t hidden)
{
    if (hidden > 0)
        text += "  ... and " + plural(hidden, "more line", "more lines") + " (--all shows every line)\n";
}

// Adds the first lines of `count`, or all of them, each made by `line`,
// and says how many more there are.
template <class Line>
void add_cut_lines(std::string& text, std::size_t count, bool every_line, Line line)
{
    // `line` is called only for indexes below `shown`; the words of hidden lines are never made.
    std::size_t shown = lines_shown(count, every_line);
    for (std::size_t i = 0; i < shown; ++i)
        text += "  " + line(i) + "\n";
    add_hidden_lines(text, count - shown);
}

// The names as a text line shows them.
ReportNames shown_names(const ReportNames& names)
{
    // The whole struct is copied first, so that members other than these three come through
    // unchanged.
    ReportNames shown = names;
    shown.source = escaped_name(names.source);
    shown.copy = escaped_name(names.copy);
    shown.map = escaped_name(names.map);
    return shown;
}

} // namespace

// Gives the result in one sentence. The names come in raw and are escaped here, so a caller must
// not escape them beforehand or they would be escaped twice.
std::string verdict_line(const CheckResult& result, const ReportNames& report_names)
{
    ReportNames names = shown_names(report_names);
    // A checked copy is the subject and the source its object: "copy.mid: converts song.mid
    // exactly". Without a copy the source is the subject and `whom` stays empty, its leading space
    // included, so that the sentence closes up.
    const std::string& subject = result.verified ? names.copy : names.source;
    const std::string whom = result.verified ? " " + names.source : "";
    if (result.verdict == Verdict::UNREADABLE) {
        std::string why = "it is neither a Standard MIDI nor an XMI file";
        // A file whose format was recognised gets the first irregularity and its byte as the
        // reason. The general reason above stands when there is no format or nothing irregular was
        // recorded.
        if (result.structure.format != MusicFormat::NONE && !result.structure.irregularities.empty()) {
            const Irregularity& first = result.structure.irregularities.front();
            why = std::string(irregularity_words(first.what)) + " at byte " + std::to_string(first.offset);
        }
        if (result.kalven_refuses)
            why += "; KALVEN refuses it and leaves just its first four bytes in the copy";
        return names.source + ": cannot be checked: " + why + ".";
    }
    if (result.verdict == Verdict::EXACT)
        return subject + ": converts" + whom + " exactly: " +
               plural(result.programs_mapped, "program change", "program changes") +
               " mapped, no other byte changes.";
    // Each kind of difference adds its part only when it occurred, and the parts are joined with
    // commas at the end.
    std::vector<std::string> parts;
    if (result.timing_changes > 0)
        parts.push_back(format("timing off by up to %.3f s", result.largest_shift_seconds) + " (" +
                        plural(result.timing_changes, "timing change", "timing changes") + ")");
    if (result.data_changes > 0)
        parts.push_back(plural(result.data_changes, "data change", "data changes"));
    if (result.structure_changes > 0)
        parts.push_back(plural(result.structure_changes, "structure change", "structure changes"));
    // A missed program counts against the conversion only if the map would have changed it; one
    // the map keeps has the right value anyway. With three missed and one of them kept by the map,
    // the sentence says two.
    std::size_t missed = static_cast<std::size_t>(std::count_if(
        result.missed.begin(), result.missed.end(), [](const MissedProgram& m) { return m.map_changes_it; }));
    if (missed > 0)
        parts.push_back(plural(missed, "program change missed", "program changes missed"));
    if (!result.structure.irregularities.empty())
        parts.push_back("the structure cannot be read at byte " +
                        std::to_string(result.structure.irregularities.front().offset));
    // Lengths are compared only when a copy was checked; otherwise there is no second file to
    // measure.
    if (result.verified && result.copy_length != result.source_length)
        parts.push_back("the copy is " + std::to_string(result.copy_length) + " bytes long, the source " +
                        std::to_string(result.source_length));
    std::string line = subject + ": does not convert" + whom + " exactly: ";
    for (std::size_t i = 0; i < parts.size(); ++i)
        line += (i ? ", " : "") + parts[i];
    return line + ".";
}

// Returns an empty string when there is nothing to warn of, which text_report tests before adding
// a line. The name is expected raw and is escaped here.
std::string device_warning(const DeviceReport& devices, const std::string& name)
{
    if (!not_for_mt32(devices))
        return "";
    return escaped_name(name) + (devices.written_for.likely ? " was likely written for " : " was written for ") +
           std::string(device_names(devices.written_for.device).long_name) +
           ", not the MT-32: the conversion changes instruments that were already right.";
}

namespace {

// MT-32 messages to another unit number than the one followed.
std::size_t foreign_messages(const DeviceReport& devices)
{
    auto foreign = [](const DeviceMessage& message) { return message.kind == MessageKind::MT32_MODEL_ELSEWHERE; };
    auto in = [&](const std::vector<DeviceMessage>& messages) {
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), foreign));
    };
    // The set-up file's messages count as well as the music's, since both are followed under the
    // same unit number.
    return in(devices.messages) + (devices.sounds.setup ? in(*devices.sounds.setup) : 0);
}

} // namespace

std::string written_for_line(const CheckResult& result)
{
    const DeviceReport& devices = result.devices;
    std::string text = "written for: " + std::string(device_names(devices.written_for.device).long_name);
    if (devices.written_for.likely)
        text += ", likely";
    if (devices.written_for.by_setup_file)
        text += ", by the set-up file " + escaped_name(devices.sounds.setup_name);
    std::vector<std::string> evidence = evidence_words(devices);
    // The first item opens the bracket and the later ones add a semicolon; the bracket is closed
    // below only if there was an item, so no evidence leaves no empty "()".
    for (std::size_t i = 0; i < evidence.size(); ++i)
        text += (i ? "; " : " (") + evidence[i];
    text += evidence.empty() ? "" : ")";
    // The count is made and tested in one step: 0 adds no clause. The braces in unsigned{...}
    // convert the id to what %X expects and would not compile for a type that could lose its
    // value.
    if (std::size_t foreign = foreign_messages(devices))
        text += "; " + plural(foreign, "MT-32 message", "MT-32 messages") +
                format(" to another unit number than 0x%02X not followed", unsigned{devices.sounds.device_id});
    return text;
}

// The overload for lines whose words are already made; it hands the template above a function that
// picks them by index.
void add_cut_lines(std::string& text, const std::vector<std::string>& lines, bool every_line)
{
    add_cut_lines(text, lines.size(), every_line, [&](std::size_t i) { return lines[i]; });
}

std::string installed_map_note(const std::string& map_name)
{
    return "using the installed map " + map_name + " (no patchcnv.txt in the current folder)";
}

// Words one problem of the map. A SPLIT line returns early, as it concerns a range of programs;
// the rest is about a single value out of range.
std::string map_warning(const MapLineProblem& problem, const std::string& map_name)
{
    std::string where = "the map " + escaped_name(map_name) + ", line " + std::to_string(problem.line);
    // The last program is the first plus the entries less one: 2 entries from program 5 on are
    // "programs 5 to 6".
    if (problem.problem == MapProblem::SPLIT)
        return where + format(", is read as %zu entries (programs %zu to %zu): KALVEN reads a line in pieces "
                              "of five characters, its line feed included, so each later line maps a later program",
                              problem.entries, problem.program, problem.program + problem.entries - 1);
    // KALVEN stores the number less one in a byte and shows the byte plus one.
    unsigned written = static_cast<unsigned>((problem.value - 1) & 0xFF) + 1;
    // The byte wraps at 256, as these values show: 300 is stored as 299 & 0xFF = 43 and written as
    // 44; 200 stays 200; 0 is stored as 255 and written as 256.
    std::string text = where + format(": program %zu gets %d, outside 1 to 128; KALVEN writes it as %u",
                                      problem.program, problem.value, written);
    // Above 128 the stored byte is 128 or more, which has the top bit set and so is no MIDI data
    // byte. At 128 or below it is a valid program, though not the one the map names.
    return text + (written > 128 ? ", a byte no player reads as a program" : ", another program than it says");
}

// Puts the text report together from the general to the particular: verdict, warning, comparison
// with KALVEN, device, set-up, sounds, counts and then single places. `names` are passed on raw to
// the functions that escape them, and escaped here where they are added directly.
std::string text_report(const CheckResult& result, const ReportNames& names, bool every_line)
{
    std::string text = verdict_line(result, names) + "\n";
    if (std::string warning = device_warning(result.devices, names.source); !warning.empty())
        text += warning + "\n";
    if (result.verified) {
        std::string copy = escaped_name(names.copy);
        std::string source = escaped_name(names.source);
        if (result.same_as_kalven)
            text += copy + " is exactly what KALVEN makes of " + source + " with this map.\n";
        else
            text += copy + " is not what KALVEN makes of " + source + " with this map: " +
                    plural(result.differs_from_kalven, "byte differs", "bytes differ") + ".\n";
    }
    // Without a known format there is no music to describe. An unreadable file whose format was
    // recognised goes on, so that its irregularities are listed.
    if (result.verdict == Verdict::UNREADABLE && result.structure.format == MusicFormat::NONE)
        return text;
    text += written_for_line(result) + "\n";
    std::size_t set_up = 0;
    // The first of two passes over the same lines. It counts them and never calls the function it
    // is given, so the words are not put together; the count decides whether there is a heading
    // and how many lines are hidden.
    set_up_lines(result, [&](auto) {
        ++set_up;
        return true;
    });
    if (set_up > 0) {
        const SoundOptions& sounds = result.devices.sounds;
        text += (sounds.setup ? "The MT-32 set-up, " + escaped_name(sounds.setup_name) + "'s and then the file's own"
                              : std::string("The file's own MT-32 set-up")) +
                std::string(result.follows_setup ? ", which the exact copy follows:\n"
                                                 : " (--factory-patches: programs are mapped by their own lines):\n");
        std::size_t shown = lines_shown(set_up, every_line);
        std::size_t at = 0;
        set_up_lines(result, [&](auto words) {
            if (at++ == shown)
                return false;
            text += "  " + words() + "\n";
            return true;
        });
        add_hidden_lines(text, set_up - shown);
    }
    std::vector<std::string> sounds = own_sound_lines(result);
    if (!sounds.empty()) {
        text += "The file's own sounds:\n";
        add_cut_lines(text, sounds, every_line);
    }
    text += plural(result.programs, "real program change", "real program changes") + ", " +
            std::to_string(result.programs_mapped) + " of them mapped as the map says.\n";
    // Only places and indexes are gathered and sorted here; line_text makes the words for those
    // lines that are shown.
    std::vector<LineSource> lines = detail_lines(result);
    add_cut_lines(text, lines.size(), every_line, [&](std::size_t i) { return line_text(result, lines[i]); });
    return text;
}

namespace {

// A name that is no UTF-8 shows with its bytes exactly beside it.
void put_source(nlohmann::ordered_json& document, const std::string& source)
{
    // The name goes in raw. Bytes that are no UTF-8 are replaced when dump writes the document, so
    // source_bytes is what still tells two such names apart.
    document["source"] = source;
    if (!is_utf8(source))
        document["source_bytes"] = hex_bytes(source);
}

// A name that is not UTF-8 is shown with replacement characters rather
// than stopping the report.
std::string dump(const nlohmann::ordered_json& document, JsonLayout layout)
{
    return document.dump(layout == JsonLayout::PRETTY ? 2 : -1, ' ', false,
                         nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

using nlohmann::ordered_json;

} // namespace

// The message that decided a program's line, where the file's own set-up did.
namespace {

void add_set_up_by(ordered_json& entry, const std::optional<ProgramDecision>& set_up, const DeviceReport& devices)
{
    // Two things can be absent: the set-up as a whole, and the message that decided it. In both
    // cases the key is left out instead of being written as null.
    if (set_up && set_up->set_up_by)
        entry["set_up_by"] = place_value(devices, *set_up->set_up_by);
}

// `part` is "track" or "song".
void locate(ordered_json& entry, const char* part, std::int32_t track, std::int64_t tick)
{
    // A negative track or tick means that none is known, and its key is then left out, so that a
    // reader is not given a false number. Tracks count from 1 in the report: track 0 is written as
    // 1. Ticks stay as they are, 0 included.
    if (track >= 0)
        entry[part] = track + 1;
    if (tick >= 0)
        entry["tick"] = tick;
}

ordered_json change_entries(const std::vector<ByteChange>& changes, const char* part, const DeviceReport& devices)
{
    // Made an array explicitly, since a default ordered_json is null and a file without changes
    // would then give null instead of []. The other lists of the report are made in the same way.
    ordered_json entries = ordered_json::array();
    for (const ByteChange& change : changes) {
        ordered_json entry;
        entry["offset"] = change.offset;
        entry["role"] = std::string(role_name(change.role));
        // `from`, `to` and `intended` are byte values as stored, counted from 0, while the channel
        // below counts from 1. The text report shows programs one higher.
        entry["from"] = change.from;
        entry["to"] = change.to;
        entry["effect"] = std::string(effect_name(change.effect));
        locate(entry, part, change.track, change.tick);
        if (change.role == Role::PROGRAM) {
            entry["channel"] = change.channel + 1;
            entry["intended"] = change.intended;
            add_set_up_by(entry, change.set_up, devices);
        }
        // The shift has a meaning for timing changes alone, so other entries lack both keys
        // instead of showing 0.
        if (change.effect == Effect::TIMING) {
            entry["shift_ticks"] = change.shift_ticks;
            entry["shift_seconds"] = to_microseconds(change.shift_seconds);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

ordered_json missed_entries(const std::vector<MissedProgram>& missed, const char* part, const DeviceReport& devices)
{
    ordered_json entries = ordered_json::array();
    for (const MissedProgram& program : missed) {
        ordered_json entry;
        entry["offset"] = program.offset;
        entry["channel"] = program.channel + 1;
        // Counted from 1, unlike the raw bytes in the entries of change_entries and taken_entries.
        // Programs that read the report depend on the difference.
        entry["program"] = program.program + 1;
        entry["why"] = std::string(miss_code(program.why));
        entry["map_changes_it"] = program.map_changes_it;
        locate(entry, part, program.track, program.tick);
        add_set_up_by(entry, program.set_up, devices);
        entries.push_back(std::move(entry));
    }
    return entries;
}

ordered_json taken_entries(const std::vector<TakenByte>& taken, const char* part, const DeviceReport& devices)
{
    ordered_json entries = ordered_json::array();
    for (const TakenByte& byte : taken) {
        ordered_json entry;
        entry["offset"] = byte.offset;
        entry["role"] = std::string(role_name(byte.role));
        entry["value"] = byte.value;
        // Channel, intended program and effect are given only where the byte really is a program;
        // for other roles `role` and `value` say what was taken.
        if (byte.role == Role::PROGRAM) {
            entry["channel"] = byte.channel + 1;
            entry["intended"] = byte.intended;
            entry["effect"] = std::string(effect_name(byte.effect));
            add_set_up_by(entry, byte.set_up, devices);
        }
        locate(entry, part, byte.track, byte.tick);
        entries.push_back(std::move(entry));
    }
    return entries;
}

ordered_json message_entry(const DeviceMessage& message, const char* part, const DeviceReport& devices)
{
    ordered_json entry;
    // A message of the set-up file is placed by that file's name and a byte within it, one of the
    // music by offset, track and tick. The keys differ, so a reader can tell the two kinds apart.
    if (in_setup_file(message.at.offset)) {
        entry["setup"] = devices.sounds.setup_name;
        entry["byte"] = setup_byte(message.at.offset);
    } else {
        entry["offset"] = message.at.offset;
        locate(entry, part, message.at.track, message.at.tick);
    }
    // Two hexadecimal digits as a string, without the 0x: a byte of 0x41 is written "41".
    entry["maker"] = format("%02X", unsigned{message.manufacturer});
    entry["device"] = std::string(device_names(message.device).json);
    entry["what"] = message_what(message);
    if (message.problem != MessageProblem::NONE)
        entry["problem"] = problem_words(message);
    if (message.mt32) {
        const Mt32Message& mt32 = *message.mt32;
        // The three address bytes are joined into six digits: 0x08, 0x00 and 0x10 give "080010".
        // The leading zeros keep the length fixed.
        entry["address"] =
            format("%02X%02X%02X", unsigned{mt32.address[0]}, unsigned{mt32.address[1]}, unsigned{mt32.address[2]});
        entry["area"] = std::string(area_name(mt32.area));
        entry["checksum_ok"] = mt32.checksum_right;
        // The things set are joined into one string with semicolons, and the string is empty if
        // there are none. It is written even when checksum_ok is false, so both keys must be read
        // together.
        std::vector<std::string> texts = set_words(mt32);
        std::string sets;
        for (std::size_t i = 0; i < texts.size(); ++i)
            sets += (i ? "; " : "") + texts[i];
        entry["sets"] = sets;
    }
    return entry;
}

ordered_json pointing_entries(const std::vector<PatchPointing>& pointings, const DeviceReport& devices)
{
    ordered_json entries = ordered_json::array();
    for (const PatchPointing& pointing : pointings) {
        ordered_json entry;
        entry["program"] = pointing.program;
        entry["group"] = std::string(group_name(pointing.group));
        entry["timbre"] = pointing.timbre;
        if (!pointing.name.empty())
            entry["name"] = pointing.name;
        entry["from_offset"] = place_value(devices, pointing.at.offset);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// What the music was written for, its messages and the set-up they make.
void add_devices(ordered_json& document, const CheckResult& result, const char* part)
{
    const DeviceReport& devices = result.devices;
    document["written_for"] = std::string(device_names(devices.written_for.device).json);
    document["written_for_likely"] = devices.written_for.likely;
    document["written_for_evidence"] = evidence_words(devices);
    document["follows_setup"] = result.follows_setup;
    // Same order as in the text report, the set-up file's messages before the music's. All are
    // listed here, those without an MT-32 part included.
    ordered_json messages = ordered_json::array();
    if (devices.sounds.setup)
        for (const DeviceMessage& message : *devices.sounds.setup)
            messages.push_back(message_entry(message, part, devices));
    for (const DeviceMessage& message : devices.messages)
        messages.push_back(message_entry(message, part, devices));
    document["device_messages"] = std::move(messages);
    document["foreign_device_messages"] = foreign_messages(devices);
    document["patch_setup"] = pointing_entries(devices.patch_setup, devices);
    document["timbres"] = timbre_entries(result);
}

} // namespace

// Builds the whole report as one document. ordered_json keeps its keys in the order they are
// added, so moving a statement here or in the helpers changes the output. Names are given raw, not
// escaped as in the text report, as the JSON library does its own quoting.
std::string json_report(const CheckResult& result, const ReportNames& names, JsonLayout layout)
{
    // Serves as the key under which locate writes the track number, so entries of an XMI file have
    // "song" where others have "track".
    const char* part = result.structure.format == MusicFormat::XMI ? "song" : "track";
    ordered_json document;
    put_source(document, names.source);
    if (result.verified)
        document["converted"] = names.copy;
    document["map"] = names.map;
    document["map_warnings"] = names.map_warnings;
    constexpr const char* formats[] = {"none", "smf", "xmi"};
    // The array is indexed by the enum's value, so its order must match that of MusicFormat, and a
    // new format needs its name here or the index would run past the end.
    document["format"] = formats[static_cast<std::size_t>(result.structure.format)];
    document["verdict"] = std::string(verdict_name(result.verdict));
    document["largest_shift_seconds"] = to_microseconds(result.largest_shift_seconds);
    document["kalven_refuses"] = result.kalven_refuses;
    if (result.verified) {
        document["same_as_kalven"] = result.same_as_kalven;
        document["source_length"] = result.source_length;
        document["converted_length"] = result.copy_length;
    }
    document["programs"] = result.programs;
    document["programs_mapped"] = result.programs_mapped;
    document["changes"] = change_entries(result.changes, part, result.devices);
    document["missed"] = missed_entries(result.missed, part, result.devices);
    document["taken"] = taken_entries(result.taken, part, result.devices);
    add_devices(document, result, part);
    ordered_json unparsed = ordered_json::array();
    // `end` is written as kept, one past the last byte, while the text report shows the last byte
    // itself: offset 100 and end 110 appear here as 100 and 110.
    for (const Irregularity& irregular : result.structure.irregularities)
        unparsed.push_back({{"offset", irregular.offset}, {"end", irregular.end}, {"what", irregularity_words(irregular.what)}});
    document["unparsed"] = std::move(unparsed);
    return dump(document, layout);
}

// The document for a file that could not be dealt with. An empty `copy` means there is no
// converted file to name, and its key is left out.
std::string json_error(const std::string& source, const std::string& copy, const std::string& error,
                       JsonLayout layout)
{
    nlohmann::ordered_json document;
    put_source(document, source);
    if (!copy.empty())
        document["converted"] = copy;
    document["error"] = error;
    return dump(document, layout);
}

std::string json_note(const std::string& source, const std::string& key, const std::string& text,
                      JsonLayout layout)
{
    nlohmann::ordered_json document;
    put_source(document, source);
    // The caller chooses the key. It must not be "source" or "source_bytes", or the text would
    // replace what put_source has just written.
    document[key] = text;
    return dump(document, layout);
}

// Lists the files written from one source, each with its rendering counts and loops. A file with
// sound gets further keys about that sound; the other kind ends its round of the loop early.
std::string json_written(const std::string& source, const std::string& map, const std::string& format,
                         const std::vector<WrittenFile>& written, const std::vector<std::string>& remarks,
                         JsonLayout layout)
{
    using nlohmann::ordered_json;
    ordered_json document;
    put_source(document, source);
    document["map"] = map;
    document["format"] = format;
    ordered_json files = ordered_json::array();
    for (const WrittenFile& file : written) {
        const RenderCounts& made = file.rendering;
        ordered_json library = ordered_json::array();
        // Channel and program are written counted from 1, the bank as stored. The text in
        // rendering_clause counts the same way.
        for (const auto& [channel, bank, program] : made.library_timbres)
            library.push_back({{"channel", channel + 1}, {"bank", bank}, {"program", program + 1}});
        // A braced list becomes an object when each of its items is a pair beginning with a
        // string. That is why notes_left_out has double braces around its single pair: with one
        // pair of braces it would become an array of two values.
        ordered_json rendering = {
            {"programs_at_start", made.programs_at_start},
            {"pans_at_start", made.pans_at_start},
            {"bend_ranges", made.bend_ranges},
            {"pans_mirrored", made.pans_mirrored},
            {"notes_transposed", made.notes_transposed},
            {"fine_tunes", made.fine_tunes},
            {"volumes", made.volumes},
            {"rhythm_keys_moved", made.rhythm_keys_moved},
            {"rhythm_keys_kept", made.rhythm_keys_kept},
            {"master_volumes", made.master_volumes},
            {"reverbs", made.reverbs},
            {"notes_folded", made.notes_folded},
            {"not_received", made.not_received},
            {"resets_left_out", made.resets_left_out},
            {"notes_left_out", {{"channel_not_received", made.notes_not_received}}},
            {"library_timbres", library},
            {"as_it_is", file.as_it_is}};
        ordered_json loops = ordered_json::array();
        for (const WrittenLoop& loop : file.loops)
            loops.push_back({{"start_seconds", to_microseconds(loop.start)},
                             {"end_seconds", to_microseconds(loop.end)},
                             {"passes", loop.passes},
                             {"endless", loop.endless},
                             {"written_out", loop.written_out}});
        // Without sound, "seconds" is the length of the music. With sound, "seconds" is the length
        // of the sound, fade or dying away included, and the music's length moves to
        // "music_seconds".
        if (!file.sound) {
            files.push_back({{"file", file.file},
                             {"song", file.song},
                             {"seconds", to_microseconds(file.seconds)},
                             {"notes", file.notes},
                             {"rendering", std::move(rendering)},
                             {"loops", std::move(loops)}});
            continue;
        }
        const SoundMade& sound = *file.sound;
        std::string_view ending = sound.ending == SoundEnding::FADED      ? "faded"
                                  : sound.ending == SoundEnding::TAIL_CUT ? "tail_cut"
                                                                          : "died_away";
        // The gain is rounded to six decimals (0.12345678 gives 0.123457) and the lowering to two
        // (1.2345 gives 1.23). fade_seconds is 0 unless the sound was faded, so a length that was
        // not used does not show.
        files.push_back({{"file", file.file},
                         {"song", file.song},
                         {"seconds", to_microseconds(sound.seconds)},
                         {"music_seconds", to_microseconds(file.seconds)},
                         {"sample_rate", sound.sample_rate},
                         {"soundfont", sound.sound_font},
                         {"gain", std::round(sound.gain * 1e6) / 1e6},
                         {"lowered_by_db", std::round(sound.lowered_by_db * 100) / 100},
                         {"ending", ending},
                         {"fade_seconds", sound.ending == SoundEnding::FADED ? sound.fade_seconds : 0.0},
                         {"notes", file.notes},
                         {"rendering", std::move(rendering)},
                         {"loops", std::move(loops)}});
    }
    document["written"] = std::move(files);
    document["remarks"] = remarks;
    return dump(document, layout);
}

// Returns a clause that begins with its own semicolon, or nothing, so that it can be added to a
// line about the file without a test.
std::string loops_clause(const WrittenFile& file)
{
    if (file.loops.empty())
        return "";
    std::string text = file.loops.size() == 1 ? "; a loop " : "; " + std::to_string(file.loops.size()) + " loops: ";
    for (std::size_t i = 0; i < file.loops.size(); ++i) {
        const WrittenLoop& loop = file.loops[i];
        char times[64];
        std::snprintf(times, sizeof times, "from %.3f to %.3f s", loop.start, loop.end);
        text += (i == 0 ? "" : "; ") + std::string(times);
        // An endless loop that was not written out has no number of passes to tell, so it gets
        // neither wording. An endless one written out twice reads "2 passes written out, endless,
        // the song ending after them".
        if (loop.written_out)
            text += ", " + plural(loop.passes, "pass", "passes") + " written out";
        else if (!loop.endless)
            text += ", " + plural(loop.passes, "pass", "passes");
        if (loop.endless)
            text += loop.written_out ? ", endless, the song ending after them" : ", endless, the song ending at its end";
    }
    return text;
}

std::string default_sound_font_note(const std::string& path)
{
    return "using the SoundFont " + escaped_name(path) + " (none named by --soundfont)";
}

std::string sound_failure_words(SoundFailure failure)
{
    switch (failure) {
    case SoundFailure::SOUND_FONT:
        return "FluidSynth could not load the SoundFont";
    case SoundFailure::MIDI:
        return "its rendering is no Standard MIDI file FluidSynth plays";
    case SoundFailure::SYNTH:
        return "FluidSynth could not be set up";
    case SoundFailure::TEMPORARY:
        return "the temporary file for its samples failed";
    case SoundFailure::ENCODER:
        return "libsndfile could not encode it";
    case SoundFailure::WRITE:
        return "writing the encoded sound failed";
    }
    // Reached only for a value outside the enumerators above; the switch has no default, so that a
    // compiler can warn when a new failure lacks its words.
    return "";
}

// Cuts at the last slash or backslash, so both styles of path work on any system: "fonts\a.sf2"
// gives "a.sf2". A path without either comes back whole, and one ending in a separator gives an
// empty name.
std::string base_name(const std::string& path)
{
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string sound_clause(const WrittenFile& file, const SoundMade& sound)
{
    // One buffer serves for each numeric piece in turn, so each must be added to `said` before the
    // next snprintf overwrites it. The font's name is added as a string and so is not cut by the
    // buffer's size.
    char text[160];
    std::snprintf(text, sizeof text, "%.3f s of sound (%.3f s of music, then ", sound.seconds, file.seconds);
    std::string said = text;
    if (sound.ending == SoundEnding::FADED) {
        // %g leaves out needless decimals: 2 reads "2 s of fade" and 2.5 reads "2.5 s of fade".
        std::snprintf(text, sizeof text, "%g s of fade", sound.fade_seconds);
        said += text;
    } else {
        said += sound.ending == SoundEnding::TAIL_CUT ? "its sound cut where it still rang" : "its sound dying away";
    }
    std::snprintf(text, sizeof text, "), %d Hz, ", sound.sample_rate);
    said += text + plural(file.notes, "note", "notes") + ", SoundFont " + escaped_name(base_name(sound.sound_font));
    std::snprintf(text, sizeof text, " at gain %.3f", sound.gain);
    said += text;
    if (sound.lowered_by_db > 0) {
        std::snprintf(text, sizeof text, ", lowered by %.1f dB so as not to clip", sound.lowered_by_db);
        said += text;
    }
    return said;
}

std::string rendering_clause(const WrittenFile& file)
{
    // A file written as it is has no changes to list, so the counts are not looked at.
    if (file.as_it_is)
        return "; written as it is, for " + std::string(device_names(file.device).long_name);
    const RenderCounts& made = file.rendering;
    std::vector<std::string> said;
    // Adds a phrase only for a count above 0, so the clause names just what was done. The order of
    // the calls below is the order of the words.
    auto count = [&](std::size_t n, const char* one, const char* many) {
        if (n > 0)
            said.push_back(plural(n, one, many));
    };
    count(made.programs_at_start, "power-on program set", "power-on programs set");
    count(made.pans_at_start, "power-on pan set", "power-on pans set");
    if (made.bend_channels) {
        // bend_channels has a bit for each channel, so the number of set bits is the number of
        // channels: binary 101 means 2 channels.
        std::size_t channels = static_cast<std::size_t>(std::popcount(made.bend_channels));
        said.push_back((made.several_bend_ranges ? std::string("bend ranges")
                                                 : "bend range " + std::to_string(made.bend_range)) +
                       " on " + plural(channels, "channel", "channels"));
    }
    count(made.pans_mirrored, "pan mirrored", "pans mirrored");
    count(made.notes_transposed, "note transposed", "notes transposed");
    count(made.fine_tunes, "fine tune", "fine tunes");
    count(made.volumes, "part volume", "part volumes");
    count(made.rhythm_keys_moved, "rhythm note moved to its drum's key", "rhythm notes moved to their drums' keys");
    count(made.rhythm_keys_kept, "rhythm note on a memory timbre kept its key",
          "rhythm notes on memory timbres kept their keys");
    count(made.master_volumes, "master volume", "master volumes");
    count(made.reverbs, "reverb level", "reverb levels");
    if (made.notes_not_received > 0) {
        // The mask of channels, not the number of notes, decides between "it" and "them": five
        // notes on one channel still end in "receives it".
        bool one = std::popcount(made.channels_not_received) == 1;
        said.push_back(plural(made.notes_not_received, "note", "notes") + " on " +
                       channel_list(made.channels_not_received) + " left out (no MT-32 part receives " +
                       (one ? "it)" : "them)"));
    }
    count(made.notes_folded, "note folded by octaves into 12 to 108", "notes folded by octaves into 12 to 108");
    count(made.not_received, "message the MT-32 does not receive left out",
          "messages the MT-32 does not receive left out");
    count(made.resets_left_out, "General MIDI, GS or XG reset left out (the MT-32 ignores it)",
          "General MIDI, GS or XG resets left out (the MT-32 ignores them)");
    if (!made.library_timbres.empty()) {
        std::string which;
        // `which` is empty only for the first entry, so the comma comes before the later ones.
        // Each entry is formatted alone, which keeps a long list from being cut at the buffer size
        // of format.
        for (const auto& [channel, bank, program] : made.library_timbres)
            which += format("%schannel %u bank %u program %u", which.empty() ? "" : ", ", channel + 1u, unsigned{bank},
                            program + 1u);
        said.push_back(plural(made.library_timbres.size(), "program", "programs") +
                       " calling up a timbre of the game's library, which the file does not hold (" + which + ")");
    }
    // With nothing to tell, the heading about a General MIDI device is left out as well.
    if (said.empty())
        return "";
    std::string text = "; on a General MIDI device: ";
    for (std::size_t i = 0; i < said.size(); ++i)
        text += (i ? ", " : "") + said[i];
    return text;
}
