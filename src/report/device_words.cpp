// SPDX-License-Identifier: GPL-2.0-or-later
#include "device_words.hpp"
#include "words.hpp"

#include <algorithm>
#include <cstdio>
#include <span>

namespace {

// Puts into words what was found in a file's device messages and structure: what a message is,
// what it sets in an MT-32, what speaks for the device a file was written for, and what is wrong
// with a message or chunk. For the settings, set_words has runs_of group the written bytes by area
// and entry, and add_run_words then turns one or several runs into text and says where to go on.
// The evidence sentences look up their messages by index in the report. Several name tables are
// indexed by an enum's value and so depend on its order.
template <class... Values>
std::string format(const char* pattern, Values... values)
{
    char text[160];
    // The values go through C's variable arguments, so each must have the type its conversion
    // expects, and a std::string cannot be passed.
    int length = std::snprintf(text, sizeof text, pattern, values...);
    // snprintf returns the length the whole text would have had, or a negative number on failure.
    // The clamp turns these into at most 159 characters, the rest cut off, or an empty string.
    return std::string(text, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

std::string address_text(std::uint32_t linear)
{
    // Takes the address apart into three groups of seven bits, the highest first: 0x40000 shifted
    // right by 14 is 0x10 and the other groups are 0, which gives "10 00 00".
    return format("%02X %02X %02X", linear >> 14 & 0x7Fu, linear >> 7 & 0x7Fu, linear & 0x7Fu);
}

std::string group_text(std::uint8_t group)
{
    // The test comes before the cast because group_name indexes a table of four names without
    // looking at the range.
    return group <= 3 ? std::string(group_name(static_cast<TimbreGroup>(group)))
                      : format("group %u (out of range)", unsigned{group});
}

std::string number_text(std::uint8_t timbre)
{
    // Stored from 0 and shown from 1: 0 is "1", 63 is "64", and 64 is "65 (out of range)".
    return timbre <= 63 ? format("%u", timbre + 1u) : format("%u (out of range)", timbre + 1u);
}

std::string signed_text(int value) { return format("%+d", value); }

std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts)
        all += (all.empty() ? "" : ", ") + text;
    return all;
}

std::string part_name(std::uint32_t entry)
{
    // Entries count from 0 and parts from 1, so entry 0 is "part 1"; the rhythm part has a name in
    // place of a number.
    return entry == rhythm_part ? std::string("rhythm part") : format("part %u", entry + 1);
}

// The bytes one message writes to one entry of an area.
struct Run {
    // Only a view of the message's settings: the vector must outlive the run and stay unchanged.
    // It must hold at least one byte, as first() reads the front without a test; runs_of makes no
    // empty run.
    std::span<const Mt32Setting> bytes;

    const Mt32Setting& first() const { return bytes.front(); }
    // A pointer, so that a field the message does not write (null) can be told from one written as
    // 0. It points into the viewed settings.
    const std::uint8_t* field(std::uint8_t which) const
    {
        for (const Mt32Setting& byte : bytes)
            if (byte.field == which)
                return &byte.value;
        return nullptr;
    }
};

std::vector<Run> runs_of(const std::vector<Mt32Setting>& sets)
{
    std::vector<Run> runs;
    std::size_t start = 0;
    // Goes one step past the last setting so that the final run is closed too; the size test must
    // stand first, as sets[i] does not exist there. Entries 0, 0, 1 give a run of two at i = 2 and
    // a run of one at i = 3. An empty list never enters the loop and gives no runs. Only
    // neighbours are joined: an entry that comes back later begins a new run.
    for (std::size_t i = 1; i <= sets.size(); ++i)
        if (i == sets.size() || sets[i].area != sets[start].area || sets[i].entry != sets[start].entry) {
            runs.push_back({std::span<const Mt32Setting>(sets).subspan(start, i - start)});
            start = i;
        }
    return runs;
}

// The fields patch memory and the patch temporary area share.
std::vector<std::string> patch_fields(const Run& run)
{
    std::vector<std::string> texts;
    // Group and number together name one timbre, so they are looked up ahead of the loop and told
    // as one text when both are written, or singly when only one is.
    const std::uint8_t* group = run.field(patch_field::group);
    const std::uint8_t* timbre = run.field(patch_field::timbre);
    if (group && timbre)
        texts.push_back("timbre " + group_text(*group) + " " + number_text(*timbre));
    else if (group)
        texts.push_back("timbre group " + group_text(*group));
    else if (timbre)
        texts.push_back("timbre number " + number_text(*timbre));
    for (const Mt32Setting& byte : run.bytes) {
        unsigned value = byte.value;
        switch (byte.field) {
        // Stored with 24 as the middle: 12 reads "-12", 24 "+0" and 36 "+12". The subtraction uses
        // byte.value, which is promoted to a signed int; the unsigned `value` would wrap below 24.
        // The fine tune does the same around 50.
        case patch_field::key_shift: texts.push_back("key shift " + signed_text(byte.value - 24)); break;
        case patch_field::fine_tune: texts.push_back("fine tune " + signed_text(byte.value - 50)); break;
        case patch_field::bender_range:
            texts.push_back(value <= 24 ? format("bender range %u", value)
                                        : format("bender range %u (out of range)", value));
            break;
        case patch_field::assign_mode: texts.push_back(format("assign mode %u", value)); break;
        case patch_field::reverb: texts.push_back(value ? "reverb on" : "reverb off"); break;
        case patch_field::output_level: texts.push_back(format("output level %u", value)); break;
        case patch_field::pan: texts.push_back(format("pan %u", value)); break;
        // Group and timbre number land here, having been told above, as do fields that have no
        // words. A run of only such wordless fields leaves the list empty, which add_run_words
        // tests for.
        default: break;
        }
    }
    return texts;
}

std::string timbre_write(const std::string& whose, const Run& run)
{
    // Filled with blanks and written by field number, so each character lands in its own place
    // whatever part of the name the message covers.
    std::vector<std::uint8_t> name(timbre_name_length, ' ');
    std::size_t name_bytes = 0;
    for (const Mt32Setting& byte : run.bytes)
        if (byte.field < timbre_name_length) {
            name[byte.field] = byte.value;
            ++name_bytes;
        }
    std::string bytes = plural(run.bytes.size(), "byte", "bytes");
    // The name is quoted only when the message writes all of it; otherwise the blanks filled in
    // above would pass for characters of the name. The byte count covers the whole run, name and
    // sound together.
    if (name_bytes == timbre_name_length)
        return whose + " \"" + trimmed_text(name) + "\" (" + bytes + ")";
    if (name_bytes > 0)
        return whose + ", part of its name (" + bytes + ")";
    return whose + ", " + bytes + " of its sound";
}

std::string channel_text(std::uint32_t part, std::uint8_t value)
{
    // Values below channel_off are channels counted from 0, so 1 reads "on channel 2". channel_off
    // itself means off, and what lies above it is shown as the raw value, without adding one.
    if (value < channel_off)
        return part_name(part) + format(" on channel %u", value + 1u);
    if (value == channel_off)
        return part_name(part) + " off";
    return part_name(part) + format(" on channel value %u (out of range)", unsigned{value});
}

std::vector<std::string> system_fields(const Run& run)
{
    std::vector<std::string> texts;
    bool reserve = false;
    for (const Mt32Setting& byte : run.bytes) {
        unsigned value = byte.value;
        // The reserve takes a range of fields, one after another, and is told once for the whole
        // run, however many of its bytes are written.
        if (byte.field >= system_field::partial_reserve && byte.field < system_field::first_channel) {
            if (!reserve)
                texts.push_back("partial reserve");
            reserve = true;
        } else if (byte.field == system_field::master_tune) {
            texts.push_back(format("master tune %u", value));
        } else if (byte.field == system_field::reverb_mode) {
            texts.push_back(format("reverb mode %u", value));
        } else if (byte.field == system_field::reverb_time) {
            texts.push_back(format("reverb time %u", value));
        } else if (byte.field == system_field::reverb_level) {
            // Reached only when the reserve and the single fields are ruled out, so what is left
            // below master_volume is taken for a channel, and the rest for the master volume. The
            // order of these tests therefore matters: moved to the front, this one would also
            // catch the lower-numbered fields.
            texts.push_back(format("reverb level %u", value));
        } else if (byte.field < system_field::master_volume) {
            texts.push_back(channel_text(byte.field - system_field::first_channel, byte.value));
        } else {
            texts.push_back(format("master volume %u", value));
        }
    }
    return texts;
}

// The last of the runs from `i` on that lie in `area`.
std::size_t last_in(const std::vector<Run>& runs, std::size_t i, Mt32Area area)
{
    // Looks only at the runs after `i`; that run `i` itself lies in the area is for the caller to
    // know. If the next run lies elsewhere, `i` comes back unchanged.
    while (i + 1 < runs.size() && runs[i + 1].first().area == area)
        ++i;
    return i;
}

std::string rhythm_keys(const Run& first, const Run& last)
{
    // Only the first and the last entry are read. The text gives the range between them and does
    // not tell whether each key in it is written.
    std::uint32_t key = first_rhythm_key + first.first().entry;
    std::uint32_t last_key = first_rhythm_key + last.first().entry;
    return key == last_key ? format("rhythm set-up of key %u", key)
                           : format("rhythm set-up of keys %u to %u", key, last_key);
}

std::string outside_known_areas(const std::vector<Run>& runs, std::size_t first, std::size_t last)
{
    std::size_t count = 0;
    // `last` is included. The byte counts of all the runs are summed, while the address told is
    // that of the first byte of the first run.
    for (std::size_t j = first; j <= last; ++j)
        count += runs[j].bytes.size();
    return plural(count, "byte", "bytes") + " at " + address_text(runs[first].first().address) +
           ", outside the known areas";
}

// Adds the texts of the run at `i`, or of the runs it begins that read as
// one; returns the next run's index.
std::size_t add_run_words(const std::vector<Run>& runs, std::size_t i, std::vector<std::string>& texts)
{
    // Each way out returns an index greater than `i`; set_words relies on this to reach the end of
    // the runs.
    const Run& run = runs[i];
    std::uint32_t entry = run.first().entry;
    switch (run.first().area) {
    case Mt32Area::PATCH:
    case Mt32Area::PATCH_TEMP:
        // A run without a field that has words adds no text, not even its heading. Entry 4 of
        // patch memory with group 0 and timbre 9 reads "program 5: timbre A 10".
        if (std::vector<std::string> fields = patch_fields(run); !fields.empty())
            texts.push_back((run.first().area == Mt32Area::PATCH ? format("program %u: ", entry + 1)
                                                                 : part_name(entry) + " now: ") +
                            joined(fields));
        return i + 1;
    case Mt32Area::TIMBRE: texts.push_back(timbre_write(format("memory timbre %u", entry + 1), run)); return i + 1;
    case Mt32Area::TIMBRE_TEMP: texts.push_back(timbre_write(part_name(entry) + "'s timbre now", run)); return i + 1;
    case Mt32Area::RHYTHM_TEMP: {
        // A message that sets up several keys has a run for each; they are told as one range, and
        // the index returned skips them all.
        std::size_t last = last_in(runs, i, Mt32Area::RHYTHM_TEMP);
        texts.push_back(rhythm_keys(run, runs[last]));
        return last + 1;
    }
    case Mt32Area::SYSTEM: {
        std::vector<std::string> fields = system_fields(run);
        // Each system field stays a text of its own, since these settings belong to no numbered
        // program or part that could head them.
        texts.insert(texts.end(), fields.begin(), fields.end());
        return i + 1;
    }
    case Mt32Area::DISPLAY: {
        std::vector<std::uint8_t> text;
        for (const Mt32Setting& byte : run.bytes)
            text.push_back(byte.value);
        texts.push_back("display \"" + trimmed_text(text) + "\"");
        return i + 1;
    }
    case Mt32Area::RESET:
    case Mt32Area::OTHER: break;
    }
    // Bytes outside the known areas may spread over several entries and thus runs; those that
    // follow each other are told as one stretch.
    std::size_t last = last_in(runs, i, Mt32Area::OTHER);
    texts.push_back(outside_known_areas(runs, i, last));
    return last + 1;
}

std::string_view area_phrase(Mt32Area area)
{
    // In the order of Mt32Area's values, as the cast below makes the value the index. A new area
    // needs its phrase at the same place, and its short name in area_name.
    constexpr std::string_view phrases[] = {"the patch temporary area", "the rhythm set-up",
                                            "the timbre temporary area", "patch memory",
                                            "timbre memory", "the system area",
                                            "the display", "reset",
                                            "an address outside the known areas"};
    return phrases[static_cast<std::size_t>(area)];
}

std::string mt32_what(const Mt32Message& mt32)
{
    // `reach` tells how far the message could be read, and the tests go in that order: the command
    // is used only past MODEL, the area and address only past COMMAND, the checksum only at
    // CHECKSUM. A step moved up would put words to a field the message may not have.
    if (mt32.reach == Mt32Reach::MODEL)
        return "MT-32 message";
    bool request = mt32.command == mt32_rq1;
    // What neither writes nor requests is told as a handshake, so below this line a message that
    // is no request is a write.
    if (!mt32.writes && !request)
        return format("MT-32 handshake message 0x%02X, which writes nothing", unsigned{mt32.command});
    std::string kind = request ? "MT-32 request (RQ1)" : mt32.command == mt32_dt1 ? "MT-32 write" : "MT-32 write (DAT)";
    if (mt32.reach == Mt32Reach::COMMAND)
        return kind;
    if (request)
        return kind + ", which writes nothing";
    // A reset is named by its effect, so the kind of write, DT1 or DAT, is left out for it.
    std::string text = mt32.area == Mt32Area::RESET ? std::string("MT-32 reset of all parameters")
                                                    : kind + " to " + std::string(area_phrase(mt32.area));
    if (mt32.area == Mt32Area::OTHER)
        text += " (" + address_text(mt32.linear) + ")";
    // Only a message read as far as its checksum can have a wrong one; one cut short earlier is
    // not called wrong here.
    if (mt32.reach == Mt32Reach::CHECKSUM && !mt32.checksum_right)
        text += ", with a wrong checksum, so the MT-32 ignores it";
    return text;
}

std::string_view unclosed_words(Unclosed why)
{
    switch (why) {
    case Unclosed::PAST_CHUNK: return "it runs past the end of its chunk";
    case Unclosed::TRACK_ENDS: return "the track ends before its closing F7";
    case Unclosed::CHANNEL_MESSAGE: return "a channel message comes before its closing F7";
    case Unclosed::ANOTHER_MESSAGE: return "another message begins before its closing F7";
    case Unclosed::FILE_ENDS: return "the file ends before its closing F7";
    // Gives the empty text below. problem_words tests for UNSAID before it calls, so its sentence
    // does not end at the colon.
    case Unclosed::UNSAID: break;
    }
    return "";
}

// "byte 40 (track 2, tick 96)"
std::string place_text(MusicFormat format, const Moment& at)
{
    // Tracks and songs are counted from 0 inside and shown from 1, while offset and tick are shown
    // as they are. The parameter `format` hides the function of that name here, so the numbers go
    // through std::to_string.
    return "byte " + std::to_string(at.offset) + " (" + (format == MusicFormat::XMI ? "song " : "track ") +
           std::to_string(at.track + 1) + ", tick " + std::to_string(at.tick) + ")";
}

// "the GS reset at byte 40"
std::string the_message(const DeviceMessage& message)
{
    return "the " + message_what(message) + " at byte " + std::to_string(message.at.offset);
}

std::string messages_of(const Evidence& evidence, const DeviceReport& report)
{
    struct Words {
        Device device;
        std::string_view one;
        std::string_view many;
    };
    constexpr Words words[] = {{Device::MT32, "an MT-32 message", "MT-32 messages"},
                               {Device::GS, "a GS parameter message", "GS parameter messages"},
                               {Device::XG, "an XG parameter message", "XG parameter messages"}};
    // The evidence must name one of the three devices in the table, as the row found is used at
    // once. A further device with this clue needs a row of its own.
    const Words& named = *std::find_if(std::begin(words), std::end(words),
                                       [&](const Words& w) { return w.device == evidence.device; });
    std::string first = place_text(report.format, report.messages[evidence.message].at);
    if (evidence.count == 1)
        return std::string(named.one) + " at " + first;
    // With a count of 3 for GS this reads "3 GS parameter messages, the first at byte 40 (track 2,
    // tick 96)"; a single message takes the wording with its article above.
    return std::to_string(evidence.count) + " " + std::string(named.many) + ", the first at " + first;
}

constexpr std::string_view channel_1 = "notes on channel 1, which the MT-32 does not receive in its factory set-up";

std::string setup_file_sentence(const Evidence& evidence, const DeviceReport& report)
{
    std::string text = "the set-up file " + escaped_name(report.sounds.setup_name) + " addresses the MT-32 before the music";
    // The count is that of the General MIDI resets in the music itself, not of messages in the
    // set-up file. None, one and several each need their own ending to the sentence.
    if (evidence.count == 0)
        return text + ", which addresses no device itself";
    if (evidence.count == 1)
        return text + ", whose only message to a device is a General MIDI reset";
    return text + ", whose only messages to a device are " + std::to_string(evidence.count) + " General MIDI resets";
}

std::string evidence_sentence(const Evidence& evidence, const DeviceReport& report)
{
    // Not every clue rests on a message, and an index past the list gives null here. The clues
    // below that dereference it must come with a valid index.
    const DeviceMessage* message =
        evidence.message < report.messages.size() ? &report.messages[evidence.message] : nullptr;
    switch (evidence.clue) {
    case Clue::SYSTEM_ON: return message_what(*message) + " at " + place_text(report.format, message->at);
    case Clue::MESSAGES: return messages_of(evidence, report);
    case Clue::WRONG_CHECKSUMS:
        // These messages are only counted and not placed: neither this clue nor BROKEN uses
        // `message`.
        return plural(evidence.count, "MT-32 message", "MT-32 messages") +
               " with a wrong checksum, which the MT-32 ignores";
    case Clue::BROKEN: return plural(evidence.count, "MT-32 message", "MT-32 messages") + " truncated or malformed";
    case Clue::NO_DEVICE: return "no message addresses a device";
    case Clue::UNRECEIVED_CHANNELS:
        return "notes on " + channel_list(evidence.channels) +
               ", which the MT-32 does not receive in its factory set-up";
    case Clue::NO_DEVICE_NOR_UNRECEIVED_CHANNELS:
        return "no message addresses a device, and no notes play on channel 1 nor on 11 to 16";
    case Clue::NOTES_AFTER_SYSTEM_ON:
        return "the first notes, at " + place_text(report.format, evidence.at) + ", play after " +
               the_message(*message);
    case Clue::NO_NOTES: return "the file plays no notes, and its last system-on message is " + the_message(*message);
    case Clue::MT32_WITHOUT_SYSTEM_ON:
        return "no GM System On, GS reset or XG System On comes before the first notes, and the file sends MT-32 "
               "messages";
    case Clue::SYSTEM_ON_AFTER_NOTES:
        return "no system-on message comes before the first notes; the first in the file is " + the_message(*message);
    case Clue::FIRST_TO_A_DEVICE: return "the first message to a device is " + the_message(*message);
    case Clue::CHANNEL_1_UNMOVED: return std::string(channel_1) + ", and no message moves a part there";
    case Clue::SETUP_FILE: return setup_file_sentence(evidence, report);
    case Clue::MT32_SET_UP_AFTER_GM_ON:
        return "after the GM System On at tick 0, " + the_message(*message) +
               " and the MT-32 messages after it set up its parts, timbres or patches";
    }
    return "";
}

} // namespace

std::string_view area_name(Mt32Area area)
{
    // Short names in the same order as the phrases of area_phrase; both tables are indexed by
    // Mt32Area and must change together.
    constexpr std::string_view names[] = {"patch-temp", "rhythm-temp", "timbre-temp", "patch", "timbre",
                                          "system",     "display",     "reset",       "other"};
    return names[static_cast<std::size_t>(area)];
}

std::string_view group_name(TimbreGroup group)
{
    // Indexed without a range test. A group byte read from a message has to be tested first, as
    // group_text does.
    constexpr std::string_view names[] = {"A", "B", "memory", "rhythm"};
    return names[static_cast<std::size_t>(group)];
}

std::string message_what(const DeviceMessage& message)
{
    switch (message.kind) {
    case MessageKind::EMPTY: return "empty message";
    case MessageKind::GM_ON: return "GM System On";
    case MessageKind::GM2_ON: return "GM2 System On";
    case MessageKind::GM_OFF: return "GM System Off";
    case MessageKind::UNIVERSAL_NON_REAL_TIME: return "universal non-real-time message";
    case MessageKind::MASTER_VOLUME: return "universal real-time master volume";
    case MessageKind::UNIVERSAL_REAL_TIME: return "universal real-time message";
    // A message of this kind must carry its MT-32 details, which are dereferenced without a test.
    case MessageKind::MT32: return mt32_what(*message.mt32);
    case MessageKind::MT32_MODEL_ELSEWHERE:
        return format("Roland message with the MT-32's model ID to device 0x%02X, which it does not answer to",
                      unsigned{message.device_id});
    case MessageKind::GS_RESET: return "GS reset";
    case MessageKind::GS_PARAMETER: return "GS parameter";
    case MessageKind::SC55_DISPLAY: return "SC-55 display message";
    case MessageKind::ROLAND: return "Roland message";
    case MessageKind::ROLAND_MODEL: return format("Roland message, model 0x%02X", unsigned{message.model});
    case MessageKind::XG_ON: return "XG System On";
    case MessageKind::XG_PARAMETER: return "XG parameter";
    case MessageKind::YAMAHA: return "Yamaha message";
    case MessageKind::OTHER_MAKER: return format("message of manufacturer 0x%02X", unsigned{message.manufacturer});
    }
    return "";
}

std::string problem_words(const DeviceMessage& message)
{
    if (message.problem == MessageProblem::NONE)
        return "";
    // If it is known what kept the message from closing, that is told ahead of the fault, being
    // more exact than "no closing F7" alone. With UNSAID the fault below decides the words.
    if (message.problem == MessageProblem::TRUNCATED && message.unclosed != Unclosed::UNSAID)
        return "no closing F7: " + std::string(unclosed_words(message.unclosed));
    switch (message.fault) {
    case Fault::NOTHING_BETWEEN: return "nothing between F0 and F7";
    case Fault::NOTHING_AND_NO_F7: return "no bytes and no closing F7";
    case Fault::STATUS_BYTE:
        // The place is stored from 0 and shown from 1, so 4 reads "its byte 5".
        return format("a status byte 0x%02X at its byte %u", unsigned{message.status_byte}, message.status_at + 1u);
    case Fault::NO_CLOSING_F7: return "no closing F7";
    case Fault::BEFORE_COMMAND: return "cut short before its command";
    case Fault::BEFORE_ADDRESS: return "cut short before its address";
    case Fault::INSIDE_ADDRESS: return "cut short inside its address";
    case Fault::BEFORE_CHECKSUM: return "cut short before its checksum";
    case Fault::NONE: break;
    }
    return "";
}

std::vector<std::string> set_words(const Mt32Message& mt32)
{
    // Requests and handshakes set nothing, and a write not read as far as its checksum gets no
    // words here. Whether the checksum is right is not asked: the settings of such a write are
    // still listed, while mt32_what says that the MT-32 ignores it.
    if (!mt32.writes || mt32.reach != Mt32Reach::CHECKSUM)
        return {};
    // Answered before the grouping, since a reset is told by its effect and not by the bytes it
    // writes.
    if (mt32.area == Mt32Area::RESET)
        return {"all parameters back to the factory set-up"};
    // The runs view mt32.sets and copy nothing; they are used up within this call, while the
    // message is still there.
    std::vector<Run> runs = runs_of(mt32.sets);
    std::vector<std::string> texts;
    // No step in the loop's head: add_run_words may take several runs at once and returns the
    // index of the next one.
    for (std::size_t i = 0; i < runs.size();)
        i = add_run_words(runs, i, texts);
    return texts;
}

std::vector<std::string> evidence_words(const DeviceReport& report)
{
    std::vector<std::string> sentences;
    sentences.reserve(report.written_for.evidence.size());
    for (const Evidence& evidence : report.written_for.evidence)
        sentences.push_back(evidence_sentence(evidence, report));
    return sentences;
}

std::string_view irregularity_words(MidiProblem problem)
{
    switch (problem) {
    // Gives an empty text, so a caller that puts the words inside a sentence has to deal with NONE
    // itself, as setup_read_words does.
    case MidiProblem::NONE: break;
    case MidiProblem::CHUNK_HEADER_CUT: return "a chunk header is cut short";
    case MidiProblem::CHUNK_PAST_HOLDER: return "a chunk runs past the end of what holds it";
    case MidiProblem::HEADER_TOO_SHORT: return "the header chunk is shorter than six bytes";
    case MidiProblem::CHANNEL_MESSAGE_PAST_CHUNK: return "a channel message runs past the end of its chunk";
    case MidiProblem::DATA_BYTE_TOO_HIGH: return "a data byte of 0x80 or more";
    case MidiProblem::META_CUT: return "a meta event is cut short";
    case MidiProblem::META_PAST_CHUNK: return "a meta event runs past the end of its chunk";
    case MidiProblem::SYSEX_PAST_CHUNK: return "a system-exclusive message runs past the end of its chunk";
    case MidiProblem::SYSTEM_MESSAGE_OUT_OF_PLACE: return "a system message that has no place in a file";
    case MidiProblem::DELTA_WITHOUT_EVENT: return "a delta time with no event behind it";
    case MidiProblem::DATA_BYTE_FOR_STATUS: return "a data byte where a status byte must be";
    case MidiProblem::QUANTITY_PAST_CHUNK: return "a variable-length number runs past the end of its chunk";
    case MidiProblem::QUANTITY_TOO_LONG: return "a variable-length number longer than four bytes";
    case MidiProblem::PAUSE_TOO_LONG:
        return "a pause longer than a Standard MIDI delta time can hold (0x0FFFFFFF ticks)";
    case MidiProblem::SONG_TOO_LONG: return "a song too long for one Standard MIDI track";
    case MidiProblem::TRACK_TOO_LONG: return "a track too long for one Standard MIDI track";
    }
    return "";
}

std::string setup_read_words(const SetupFileRead& read)
{
    switch (read.problem) {
    case SetupProblem::NONE: break;
    case SetupProblem::SONG_OF_SMF: return "--setup-song takes a song of an XMI file, and this is a Standard MIDI file";
    case SetupProblem::UNREADABLE:
        // With NONE, irregularity_words would leave the brackets empty, so "it is cut short"
        // stands in. Both sides are made std::string because the two branches of the choice must
        // agree in type.
        return "its structure cannot be read to the end (" +
               (read.structure == MidiProblem::NONE ? std::string("it is cut short")
                                                    : std::string(irregularity_words(read.structure))) +
               ")";
    case SetupProblem::SONG_WITHOUT_SYSEX:
        // The song number is printed as it stands, where place_text adds 1 to its index.
        return "its song " + std::to_string(read.song) + " holds no system-exclusive message";
    case SetupProblem::MIDI_WITHOUT_SYSEX: return "this MIDI file holds no system-exclusive message";
    case SetupProblem::SONG_OF_MESSAGES: return "--setup-song takes a song of an XMI file, and this holds messages alone";
    case SetupProblem::NEITHER: return "it is neither system-exclusive messages (F0 ... F7) nor a MIDI file";
    case SetupProblem::NOT_A_MESSAGE: return "it does not begin a system-exclusive message (F0)";
    case SetupProblem::EMPTY: return "it is empty";
    }
    return "";
}
