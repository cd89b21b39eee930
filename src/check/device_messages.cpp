/*
 * Collects the system-exclusive messages of a music file and works out which device the music
 * addresses and what an MT-32 would have in its memory at a given moment. The collector gets spans
 * and events from the parser, joins split packets into whole messages and has read_message
 * classify them. Its finish step sorts them, replays the valid MT-32 writes and the program
 * changes into a timeline for each song, then judges the device from messages and notes.
 * Afterwards decide and part_at look a moment up in those timelines. Where a timeline has no
 * earlier entry, the factory set-up stands in.
 */
#include "device_messages.hpp"
#include "structure_parse.hpp"
#include "words.hpp"

#include <memory>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <tuple>
#include <utility>

namespace {

// The address 7F 00 00 in linear form. No entry of the layout table covers it, so read_mt32
// compares against it before it asks place_of.
constexpr std::uint32_t reset_address = 0x7F << 14;

// Where each MT-32 area lies in the linear address space. Timbre memory
// steps 256 bytes an entry but uses only 246 of them.
struct Layout {
    Mt32Area area;
    std::uint32_t start;
    std::uint32_t step;
    std::uint32_t size;
    std::uint32_t entries;
};

// Addresses have three bytes of seven bits, so 03 01 10 is 0x03 << 14 | 0x01 << 7 | 0x10. The
// rhythm area starts right behind the nine patch temporary entries: 9 * 16 = 144, which is 01 10
// in seven-bit bytes. The areas don't overlap, so at most one row matches an address.
constexpr Layout layouts[] = {
    {Mt32Area::PATCH_TEMP, 0x03 << 14, 16, 16, 9},
    {Mt32Area::RHYTHM_TEMP, 0x03 << 14 | 0x01 << 7 | 0x10, 4, 4, 85},
    {Mt32Area::TIMBRE_TEMP, 0x04 << 14, 246, 246, 8},
    {Mt32Area::PATCH, 0x05 << 14, 8, 8, 128},
    {Mt32Area::TIMBRE, 0x08 << 14, 256, 246, 64},
    {Mt32Area::SYSTEM, 0x10 << 14, 23, 23, 1},
    {Mt32Area::DISPLAY, 0x20 << 14, 20, 20, 1},
};

// A byte's area, the entry in it and the field within that entry, entry and field both counted
// from 0. The defaults mean an address outside the table.
struct Place {
    Mt32Area area = Mt32Area::OTHER;
    std::uint32_t entry = 0;
    std::uint32_t field = 0;
};

// Finds the area by range, then splits the distance from its start by the step. The address 05 00
// 0C lies 12 bytes into patch memory, where an entry takes 8, so it is entry 1, field 4: the
// bender range of program 2.
Place place_of(std::uint32_t linear)
{
    for (const Layout& layout : layouts) {
        // The test against the start comes first because the subtraction is unsigned and would
        // wrap for a lower address.
        if (linear < layout.start || linear - layout.start >= layout.step * layout.entries)
            continue;
        std::uint32_t from = linear - layout.start;
        // The ten bytes between two memory timbres belong to neither, so they count as outside the
        // known areas.
        if (from % layout.step >= layout.size)
            return {};
        return {layout.area, from / layout.step, from % layout.step};
    }
    return {};
}

// Fields of a system area write.
constexpr std::uint32_t first_channel_field = 13;
// The rhythm part is the ninth, after parts 1 to 8 at indexes 0 to 7. Arrays of eight parts have
// no place for it, so check an entry against it before using it there.
constexpr std::uint32_t rhythm_part = 8;
// Values 0 to 15 are channels 1 to 16, and this one switches the part off. Higher values are out
// of range.
constexpr std::uint8_t channel_off = 16;

// Channels 2 to 9 and 10, counted from 0.
constexpr std::array<std::uint8_t, 9> factory_channels = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// The patches parts 1 to 8 call up at power-on.
constexpr std::array<std::uint8_t, 8> factory_programs = {0x44, 0x30, 0x5F, 0x4E, 0x29, 0x03, 0x6E, 0x7A};

// Formats through a fixed buffer, so text beyond 159 characters is cut. The values go through C
// varargs and must fit the pattern, which is why callers widen bytes to unsigned.
template <class... Values>
std::string format(const char* pattern, Values... values)
{
    char text[160];
    // snprintf returns the length the whole text would have had, or a negative number on failure.
    // The clamp turns both into a length that lies inside the buffer.
    int length = std::snprintf(text, sizeof text, pattern, values...);
    return std::string(text, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

// The reverse of the packing in read_mt32: 81932 gives "05 00 0C".
std::string address_text(std::uint32_t linear)
{
    return format("%02X %02X %02X", linear >> 14 & 0x7Fu, linear >> 7 & 0x7Fu, linear & 0x7Fu);
}

// ASCII as shown; anything else as '?', and blanks and NULs off both ends.
std::string trimmed_text(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // NULs become blanks first, so the trimming below takes them off the ends too, while one
    // inside the text stays as a blank.
    for (std::uint8_t byte : bytes)
        text += byte == 0 ? ' ' : byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The range is tested before the cast because group_name indexes a table of four names with the
// value.
std::string group_text(std::uint8_t group)
{
    return group <= 3 ? std::string(group_name(static_cast<TimbreGroup>(group)))
                      : format("group %u (out of range)", unsigned{group});
}

// Timbres are stored from 0 and shown from 1, so 63 reads "64" and 64 reads "65 (out of range)".
std::string number_text(std::uint8_t timbre)
{
    return timbre <= 63 ? format("%u", timbre + 1u) : format("%u (out of range)", timbre + 1u);
}

std::string signed_text(int value) { return format("%+d", value); }

// The bytes one message writes to one entry of an area.
struct Run {
    Place place;
    // Field number and value, in the order of the addresses. As the addresses of a message only
    // rise, a field comes up once at most in a run.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> fields;

    // Returns null when the message did not write the field. The pointer leads into the fields
    // vector, so it holds only until that vector changes.
    const std::uint8_t* field(std::uint32_t which) const
    {
        for (const auto& [at, value] : fields)
            if (at == which)
                return &value;
        return nullptr;
    }
};

// The fields patch memory and the patch temporary area share.
std::vector<std::string> patch_fields(const Run& run)
{
    // Group and timbre together name one sound, so they are put into one text ahead of the loop.
    // Fields without a case below, such as 7, give no text, so the result can be empty and callers
    // check for that.
    std::vector<std::string> texts;
    const std::uint8_t* group = run.field(0);
    const std::uint8_t* timbre = run.field(1);
    if (group && timbre)
        texts.push_back("timbre " + group_text(*group) + " " + number_text(*timbre));
    else if (group)
        texts.push_back("timbre group " + group_text(*group));
    else if (timbre)
        texts.push_back("timbre number " + number_text(*timbre));
    for (const auto& [at, value] : run.fields) {
        switch (at) {
        // Key shift is stored with 24 as its middle, so 12 reads "-12". Fine tune below works the
        // same way around 50.
        case 2: texts.push_back("key shift " + signed_text(value - 24)); break;
        case 3: texts.push_back("fine tune " + signed_text(value - 50)); break;
        case 4:
            texts.push_back(value <= 24 ? format("bender range %u", unsigned{value})
                                        : format("bender range %u (out of range)", unsigned{value}));
            break;
        case 5: texts.push_back(format("assign mode %u", unsigned{value})); break;
        case 6: texts.push_back(value ? "reverb on" : "reverb off"); break;
        // Fields 8 and 9 exist only in the patch temporary area, since a patch memory entry ends
        // at field 7.
        case 8: texts.push_back(format("output level %u", unsigned{value})); break;
        case 9: texts.push_back(format("pan %u", unsigned{value})); break;
        default: break;
        }
    }
    return texts;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts)
        all += (all.empty() ? "" : ", ") + text;
    return all;
}

// The first ten bytes of a timbre are its name. It is quoted only if the run holds all ten, as a
// part of it could mislead. The byte count in the text is that of the whole run, name and sound
// together.
std::string timbre_write(const std::string& whose, const Run& run)
{
    std::vector<std::uint8_t> name(10, ' ');
    std::size_t name_bytes = 0;
    for (const auto& [at, value] : run.fields)
        if (at < 10) {
            name[at] = value;
            ++name_bytes;
        }
    std::string bytes = plural(run.fields.size(), "byte", "bytes");
    if (name_bytes == 10)
        return whose + " \"" + trimmed_text(name) + "\" (" + bytes + ")";
    if (name_bytes > 0)
        return whose + ", part of its name (" + bytes + ")";
    return whose + ", " + bytes + " of its sound";
}

std::string part_name(std::uint32_t entry)
{
    return entry == rhythm_part ? std::string("rhythm part") : format("part %u", entry + 1);
}

// Turns a run in the system area into texts: fields 0 to 3 are tuning and reverb, 4 to 12 the
// partial reserve, 13 to 21 the channels of the nine parts, and 22 the master volume.
std::vector<std::string> system_fields(const Run& run)
{
    std::vector<std::string> texts;
    bool reserve = false;
    for (const auto& [at, value] : run.fields) {
        // The nine reserve bytes give a single text however many of them are written.
        if (at >= 4 && at < first_channel_field) {
            if (!reserve)
                texts.push_back("partial reserve");
            reserve = true;
            continue;
        }
        if (at == 0)
            texts.push_back(format("master tune %u", unsigned{value}));
        else if (at == 1)
            texts.push_back(format("reverb mode %u", unsigned{value}));
        else if (at == 2)
            texts.push_back(format("reverb time %u", unsigned{value}));
        else if (at == 3)
            texts.push_back(format("reverb level %u", unsigned{value}));
        else if (at < first_channel_field + 9) {
            // Field 13 is part 1 and field 21 the rhythm part. A value of 0 in field 13 therefore
            // reads "part 1 on channel 1".
            std::string part = part_name(at - first_channel_field);
            if (value < channel_off)
                texts.push_back(part + format(" on channel %u", value + 1u));
            else if (value == channel_off)
                texts.push_back(part + " off");
            else
                texts.push_back(part + format(" on channel value %u (out of range)", unsigned{value}));
        } else
            texts.push_back(format("master volume %u", unsigned{value}));
    }
    return texts;
}

// One short text for each patch, timbre, part or field a write sets.
std::vector<std::string> describe_writes(std::uint32_t linear, std::span<const std::uint8_t> values)
{
    // Neighbouring bytes are gathered into runs first, with a new run wherever the area or entry
    // changes. Sixteen bytes at 05 00 00 make two runs of eight fields, one for program 1 and one
    // for program 2.
    std::vector<Run> runs;
    for (std::size_t i = 0; i < values.size(); ++i) {
        Place place = place_of(linear + static_cast<std::uint32_t>(i));
        if (runs.empty() || runs.back().place.area != place.area || runs.back().place.entry != place.entry)
            runs.push_back({place, {}});
        runs.back().fields.emplace_back(place.field, values[i]);
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        std::uint32_t entry = run.place.entry;
        switch (run.place.area) {
        case Mt32Area::PATCH: {
            std::vector<std::string> fields = patch_fields(run);
            if (!fields.empty())
                texts.push_back(format("program %u: ", entry + 1) + joined(fields));
            break;
        }
        case Mt32Area::PATCH_TEMP: {
            std::vector<std::string> fields = patch_fields(run);
            if (!fields.empty())
                texts.push_back(part_name(entry) + " now: " + joined(fields));
            break;
        }
        case Mt32Area::TIMBRE: texts.push_back(timbre_write(format("memory timbre %u", entry + 1), run)); break;
        case Mt32Area::TIMBRE_TEMP: texts.push_back(timbre_write(part_name(entry) + "'s timbre now", run)); break;
        // Rhythm entries that follow each other share one text. Entry 0 is key 24, so a write to
        // entries 0 to 84 reads as keys 24 to 108.
        case Mt32Area::RHYTHM_TEMP: {
            std::size_t last = i;
            while (last + 1 < runs.size() && runs[last + 1].place.area == Mt32Area::RHYTHM_TEMP)
                ++last;
            std::uint32_t key = 24 + entry;
            std::uint32_t last_key = 24 + runs[last].place.entry;
            texts.push_back(key == last_key ? format("rhythm set-up of key %u", key)
                                            : format("rhythm set-up of keys %u to %u", key, last_key));
            // Moves past the runs already covered; without this each of them would be described
            // again.
            i = last;
            break;
        }
        case Mt32Area::SYSTEM: {
            std::vector<std::string> fields = system_fields(run);
            texts.insert(texts.end(), fields.begin(), fields.end());
            break;
        }
        case Mt32Area::DISPLAY: {
            std::vector<std::uint8_t> text;
            for (const auto& field : run.fields)
                text.push_back(field.second);
            texts.push_back("display \"" + trimmed_text(text) + "\"");
            break;
        }
        case Mt32Area::RESET:
        case Mt32Area::OTHER: {
            std::size_t last = i;
            while (last + 1 < runs.size() && runs[last + 1].place.area == Mt32Area::OTHER)
                ++last;
            // A run outside the known areas doesn't keep its address, so it is found again by
            // adding the lengths of the runs before it to the start of the write.
            std::size_t from = 0;
            for (std::size_t j = 0; j < i; ++j)
                from += runs[j].fields.size();
            std::size_t count = 0;
            for (std::size_t j = i; j <= last; ++j)
                count += runs[j].fields.size();
            texts.push_back(plural(count, "byte", "bytes") + " at " +
                            address_text(linear + static_cast<std::uint32_t>(from)) + ", outside the known areas");
            i = last;
            break;
        }
        }
    }
    return texts;
}

// The phrases are picked by the enumerator's value, so a change to the order of Mt32Area needs the
// same change here and in area_name.
std::string_view area_phrase(Mt32Area area)
{
    constexpr std::string_view phrases[] = {"the patch temporary area", "the rhythm set-up",
                                            "the timbre temporary area", "patch memory",
                                            "timbre memory", "the system area",
                                            "the display", "reset",
                                            "an address outside the known areas"};
    return phrases[static_cast<std::size_t>(area)];
}

// Reads a message whose maker, device and model bytes classify has already checked, so at least
// three bytes are there. The layout is: command at 3, address at 4 to 6, data from 7, checksum
// last. Each way out stores what was read so far in message.mt32, which judge relies on when it
// looks at messages without a problem.
void read_mt32(DeviceMessage& message)
{
    const std::vector<std::uint8_t>& bytes = message.bytes;
    Mt32Message mt32;
    mt32.device_id = bytes[1];
    message.device = Device::MT32;
    // A message with no closing F7 or with a status byte inside keeps that
    // as its reason.
    auto cut_short = [&](const char* why) {
        // A problem found by read_message is kept. Only a message that was closed properly but is
        // too short gets its reason here.
        if (message.problem == MessageProblem::NONE) {
            message.problem = MessageProblem::TRUNCATED;
            message.problem_text = why;
        }
        message.mt32 = mt32;
    };
    if (bytes.size() < 4) {
        message.what = "MT-32 message";
        cut_short("cut short before its command");
        return;
    }
    mt32.command = bytes[3];
    // Commands 0x12 and 0x42 carry data to store, and 0x11 asks for data. Any other command is
    // treated as handshake and read no further.
    mt32.writes = mt32.command == 0x12 || mt32.command == 0x42;
    bool request = mt32.command == 0x11;
    if (!mt32.writes && !request) {
        message.what = format("MT-32 handshake message 0x%02X, which writes nothing", unsigned{mt32.command});
        message.mt32 = mt32;
        return;
    }
    std::string kind = request ? "MT-32 request (RQ1)" : mt32.command == 0x12 ? "MT-32 write" : "MT-32 write (DAT)";
    if (bytes.size() < 7) {
        message.what = kind;
        // Four bytes end right after the command; five or six hold one or two of the three address
        // bytes.
        cut_short(bytes.size() == 4 ? "cut short before its address" : "cut short inside its address");
        return;
    }
    std::copy(bytes.begin() + 4, bytes.begin() + 7, mt32.address.begin());
    // Each address byte gives seven bits, so 05 00 0C becomes 5 * 16384 + 12 = 81932. In this form
    // a write simply runs on from byte to byte across the seven-bit borders.
    mt32.linear = std::uint32_t{mt32.address[0]} << 14 | std::uint32_t{mt32.address[1]} << 7 | mt32.address[2];
    mt32.area = mt32.linear == reset_address ? Mt32Area::RESET : place_of(mt32.linear).area;
    if (request)
        message.what = kind + ", which writes nothing";
    else if (mt32.area == Mt32Area::RESET)
        message.what = "MT-32 reset of all parameters";
    else
        message.what = kind + " to " + std::string(area_phrase(mt32.area));
    if (!request && mt32.area == Mt32Area::OTHER)
        message.what += " (" + address_text(mt32.linear) + ")";
    // Seven bytes end with the address. An eighth is the checksum, and a message of exactly eight
    // has no data.
    if (bytes.size() < 8) {
        cut_short("cut short before its checksum");
        return;
    }
    // A broken message's last byte need not be its checksum.
    if (message.problem != MessageProblem::NONE) {
        message.mt32 = mt32;
        return;
    }
    mt32.checksum = bytes.back();
    unsigned sum = 0;
    // The sum runs from the first address byte to the last data byte and leaves out the checksum
    // itself.
    for (std::size_t i = 4; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    // Address 05 00 00 with the single data byte 01 sums to 6, so the checksum has to be 122. The
    // outer remainder matters when the sum is a multiple of 128: it turns 128 into 0, which fits
    // in seven bits.
    mt32.checksum_right = (128 - sum % 128) % 128 == mt32.checksum;
    // A request's size is no data.
    if (request) {
        message.mt32 = mt32;
        return;
    }
    mt32.values.assign(bytes.begin() + 7, bytes.end() - 1);
    // For a reset the address alone counts, and the data bytes are not described.
    if (mt32.area == Mt32Area::RESET)
        mt32.sets.push_back("all parameters back to the factory set-up");
    else
        mt32.sets = describe_writes(mt32.linear, mt32.values);
    // The writes stay listed for the reader, but changes_mt32 refuses the message, so it leaves
    // the followed set-up alone.
    if (!mt32.checksum_right)
        message.what += ", with a wrong checksum, so the MT-32 ignores it";
    message.mt32 = std::move(mt32);
}

// Exactly these bytes, where a negative one stands for any.
bool matches(const std::vector<std::uint8_t>& bytes, std::initializer_list<int> pattern)
{
    // The lengths are compared first, so std::equal has a byte for each element of the pattern.
    return bytes.size() == pattern.size() &&
           std::equal(pattern.begin(), pattern.end(), bytes.begin(),
                      [](int expected, std::uint8_t byte) { return expected < 0 || expected == byte; });
}

constexpr int any = -1;

// Sorts a message by its first byte and sets device, system_on and text. The bytes must not be
// empty, and later ones are read only after a test of the length. It sets system_on from the bytes
// alone; read_message takes it back if the message has a problem.
void classify(DeviceMessage& message)
{
    const std::vector<std::uint8_t>& bytes = message.bytes;
    std::size_t n = bytes.size();
    switch (bytes[0]) {
    case 0x7E:
        if (matches(bytes, {0x7E, any, 0x09, 0x01})) {
            message.device = Device::GM;
            message.system_on = true;
            message.what = "GM System On";
        } else if (matches(bytes, {0x7E, any, 0x09, 0x03})) {
            message.device = Device::GM;
            message.system_on = true;
            message.what = "GM2 System On";
        } else if (matches(bytes, {0x7E, any, 0x09, 0x02})) {
            // This one sets neither device nor system_on, so judge doesn't take it as a sign of
            // General MIDI.
            message.what = "GM System Off";
        } else {
            message.what = "universal non-real-time message";
        }
        return;
    case 0x7F:
        message.what = matches(bytes, {0x7F, any, 0x04, 0x01, any, any}) ? "universal real-time master volume"
                                                                          : "universal real-time message";
        return;
    case 0x41:
        if (n >= 3 && bytes[2] == 0x16) {
            // Device bytes 0x10 to 0x1F are read as meant for an MT-32. With another one the
            // message is named but none of its content is used.
            if (bytes[1] >= 0x10 && bytes[1] <= 0x1F) {
                read_mt32(message);
                return;
            }
            message.what = format("Roland message with the MT-32's model ID to device 0x%02X, which it does not "
                                  "answer to",
                                  unsigned{bytes[1]});
            return;
        }
        if (n >= 3 && bytes[2] == 0x42) {
            message.device = Device::GS;
            // The whole message has to match, checksum included: 40 + 00 + 7F + 00 is 191, or 63
            // past 128, and 128 - 63 = 65 = 0x41. With any other last byte it counts as a plain GS
            // parameter.
            message.system_on = matches(bytes, {0x41, any, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
            message.what = message.system_on ? "GS reset" : "GS parameter";
            return;
        }
        if (n >= 3 && bytes[2] == 0x45) {
            message.device = Device::GS;
            message.what = "SC-55 display message";
            return;
        }
        message.what = n >= 3 ? format("Roland message, model 0x%02X", unsigned{bytes[2]}) : "Roland message";
        return;
    case 0x43:
        if (n >= 3 && (bytes[1] & 0xF0) == 0x10 && bytes[2] == 0x4C) {
            message.device = Device::XG;
            // Any device byte will do in the pattern, because the condition above has already
            // limited it to 0x10 to 0x1F.
            message.system_on = matches(bytes, {0x43, any, 0x4C, 0x00, 0x00, 0x7E, 0x00});
            message.what = message.system_on ? "XG System On" : "XG parameter";
            return;
        }
        message.what = "Yamaha message";
        return;
    default: message.what = format("message of manufacturer 0x%02X", unsigned{bytes[0]}); return;
    }
}

// "byte 40 (track 2, tick 96)"
std::string place_text(MusicFormat format, std::uint64_t offset, std::int32_t track, std::int64_t tick)
{
    // Tracks and songs are kept from 0 and shown from 1.
    return "byte " + std::to_string(offset) + " (" + (format == MusicFormat::XMI ? "song " : "track ") +
           std::to_string(track + 1) + ", tick " + std::to_string(tick) + ")";
}

std::string place_text(MusicFormat format, const DeviceMessage& message)
{
    return place_text(format, message.offset, message.track, message.tick);
}

// A message can be spread over several packets and takes effect with the last of them. Texts use
// the place where it begins, while the timeline and the comparison with the first note use this
// moment.
Moment effect_moment(const DeviceMessage& message) { return {message.track, message.last_tick, message.last_offset}; }

// The 128 programs start out as the 64 timbres of group A followed by the 64 of group B: program
// 68, counted from 0, is B with timbre 4.
PatchState factory_patch(std::size_t program)
{
    PatchState patch;
    patch.group = program < 64 ? TimbreGroup::A : TimbreGroup::B;
    patch.timbre = static_cast<std::uint8_t>(program % 64);
    return patch;
}

// Takes the sound of the program the part starts with. Part index 0 has 0x44 = 68, so group B and
// timbre 4. Valid for indexes 0 to 7 only.
PartState factory_part(std::size_t part)
{
    PatchState patch = factory_patch(factory_programs[part]);
    PartState state;
    state.program = factory_programs[part];
    state.group = patch.group;
    state.timbre = patch.timbre;
    state.bender_range = patch.bender_range;
    return state;
}

// The set-up while a song is followed.
struct Working {
    std::array<PatchState, 128> patches;
    // The raw name bytes are kept next to the trimmed names in timbres, so that a message which
    // rewrites a few characters is combined with those already there.
    std::array<std::array<std::uint8_t, 10>, 64> names;
    std::array<TimbreName, 64> timbres;
    std::array<PartChannel, 9> channels;
    std::array<PartState, 8> parts;
};

Working factory_working()
{
    Working working;
    for (std::size_t p = 0; p < 128; ++p)
        working.patches[p] = factory_patch(p);
    // Blanks stand for characters not yet written, and trimmed_text drops them at the ends.
    for (auto& name : working.names)
        name.fill(' ');
    for (std::size_t k = 0; k < 9; ++k)
        working.channels[k].channel = factory_channels[k];
    for (std::size_t k = 0; k < 8; ++k)
        working.parts[k] = factory_part(k);
    return working;
}

// Binary search for the last change strictly before the given moment; a change at that very moment
// does not count. The list must be in the order of earlier, which holds because follow_patch_setup
// replays sorted items and each step only appends. Null means nothing has changed yet, and callers
// then use the factory value.
template <class T>
const T* latest(const std::vector<Change<T>>& changes, const Moment& at, MusicFormat format)
{
    auto after = std::partition_point(changes.begin(), changes.end(),
                                      [&](const Change<T>& change) { return earlier(change.at, at, format); });
    return after == changes.begin() ? nullptr : &std::prev(after)->value;
}

// Replays one timeline. The working set-up holds the current state, and each change appends a copy
// of the entry concerned to the song with its moment, so later lookups need no replay. Calls must
// come in the order of the music.
struct Follower {
    MusicFormat format;
    SongSetup& song;
    // May be null, in which case the timeline is built but no pointings are listed.
    std::vector<PatchPointing>* pointings;
    Working working = factory_working();

    void reset(const DeviceMessage& message, const Moment& at)
    {
        // Only a patch the file had set up owes its factory sound to the
        // reset; the others never left it.
        std::array<bool, 128> was_set_up{};
        for (std::size_t p = 0; p < 128; ++p)
            was_set_up[p] = working.patches[p].set_up_by.has_value();
        // The flags above have to be taken before this line, since it wipes the marks they are
        // read from.
        working = factory_working();
        for (std::size_t p = 0; p < 128; ++p) {
            if (!was_set_up[p])
                continue;
            working.patches[p].set_up_by = message.offset;
            song.patches[p].push_back({at, working.patches[p]});
        }
        // Each timbre gets a new entry, so that a lookup after the reset stops at it and does not
        // reach the names uploaded before. Channels and parts are recorded in full for the same
        // reason.
        for (std::size_t t = 0; t < 64; ++t) {
            working.timbres[t].set_up_by = message.offset;
            song.timbres[t].push_back({at, working.timbres[t]});
        }
        for (std::size_t k = 0; k < 9; ++k) {
            working.channels[k].set_up_by = message.offset;
            song.channels[k].push_back({at, working.channels[k]});
        }
        for (std::size_t k = 0; k < 8; ++k) {
            working.parts[k].set_up_by = message.offset;
            song.parts[k].push_back({at, working.parts[k]});
        }
    }

    // Takes a message that changes_mt32 accepts, so mt32 is there. The bytes go into the working
    // set-up first, with a flag for each entry touched. Only then is each flagged entry recorded,
    // so eight bytes to one patch make one change and no half-written state gets into the
    // timeline.
    void write(const DeviceMessage& message, const Moment& at)
    {
        const Mt32Message& mt32 = *message.mt32;
        if (mt32.area == Mt32Area::RESET) {
            reset(message, at);
            return;
        }
        std::array<bool, 128> patch_changed{};
        std::array<bool, 128> repointed{};
        std::array<bool, 64> timbre_changed{};
        std::array<bool, 9> channel_changed{};
        std::array<bool, 8> part_changed{};
        for (std::size_t i = 0; i < mt32.values.size(); ++i) {
            Place place = place_of(mt32.linear + static_cast<std::uint32_t>(i));
            std::uint8_t value = mt32.values[i];
            std::uint32_t entry = place.entry;
            switch (place.area) {
            case Mt32Area::PATCH: {
                PatchState& patch = working.patches[entry];
                // An out-of-range value is not taken: the entry keeps what it had.
                if (place.field == 0 && value <= 3) {
                    patch.group = static_cast<TimbreGroup>(value);
                    repointed[entry] = true;
                } else if (place.field == 1 && value <= 63) {
                    patch.timbre = value;
                    // Marked even if the value is the one the patch already had: the file has now
                    // chosen this sound itself.
                    repointed[entry] = true;
                } else if (place.field == 4 && value <= 24) {
                    patch.bender_range = value;
                    // A new bender range is recorded too, but it leaves from_file and set_up_by as
                    // they were, since the patch keeps its sound.
                    patch_changed[entry] = true;
                }
                break;
            }
            case Mt32Area::TIMBRE:
                // Only the name is followed. A write that touches nothing but a timbre's sound
                // bytes does not mark it as uploaded.
                if (place.field < 10) {
                    working.names[entry][place.field] = value;
                    timbre_changed[entry] = true;
                }
                break;
            case Mt32Area::PATCH_TEMP:
                // Leaves out the rhythm part, which is entry 8 here while the parts array ends at
                // 7.
                if (entry < 8) {
                    PartState& part = working.parts[entry];
                    if (place.field == 0 && value <= 3) {
                        part.group = static_cast<TimbreGroup>(value);
                        // The part now has a sound set directly, so it no longer stands for the
                        // program it was last given.
                        part.program.reset();
                        part_changed[entry] = true;
                    } else if (place.field == 1 && value <= 63) {
                        part.timbre = value;
                        part.program.reset();
                        part_changed[entry] = true;
                    } else if (place.field == 4 && value <= 24) {
                        part.bender_range = value;
                        part_changed[entry] = true;
                    }
                }
                break;
            case Mt32Area::SYSTEM:
                // Fields 13 to 21 map to channel indexes 0 to 8. The value 16, off, is accepted as
                // well and matches none of the 16 channels afterwards.
                if (place.field >= first_channel_field && place.field < first_channel_field + 9 &&
                    value <= channel_off) {
                    working.channels[place.field - first_channel_field].channel = value;
                    channel_changed[place.field - first_channel_field] = true;
                }
                break;
            default: break;
            }
        }
        for (std::size_t p = 0; p < 128; ++p) {
            PatchState& patch = working.patches[p];
            if (repointed[p]) {
                patch.from_file = true;
                patch.set_up_by = message.offset;
                if (pointings) {
                    PatchPointing pointing;
                    // Program and timbre are listed from 1, and follow_patch_setup subtracts 1
                    // again when it looks for the name.
                    pointing.program = static_cast<std::uint8_t>(p + 1);
                    pointing.group = patch.group;
                    pointing.timbre = static_cast<std::uint8_t>(patch.timbre + 1);
                    // Known only if the timbre was uploaded by an earlier message. Otherwise the
                    // name stays empty and follow_patch_setup looks for a later upload.
                    if (patch.group == TimbreGroup::MEMORY && working.timbres[patch.timbre].uploaded)
                        pointing.name = working.timbres[patch.timbre].name;
                    pointing.from_offset = message.offset;
                    pointing.track = message.track;
                    pointing.tick = message.tick;
                    pointings->push_back(std::move(pointing));
                }
            }
            if (repointed[p] || patch_changed[p])
                song.patches[p].push_back({at, patch});
        }
        for (std::size_t t = 0; t < 64; ++t)
            if (timbre_changed[t]) {
                TimbreName& timbre = working.timbres[t];
                timbre.uploaded = true;
                // Made from all ten stored bytes, not just those in this message.
                timbre.name = trimmed_text(working.names[t]);
                timbre.set_up_by = message.offset;
                song.timbres[t].push_back({at, timbre});
            }
        for (std::size_t k = 0; k < 9; ++k)
            if (channel_changed[k]) {
                working.channels[k].set_up_by = message.offset;
                song.channels[k].push_back({at, working.channels[k]});
            }
        for (std::size_t k = 0; k < 8; ++k)
            if (part_changed[k]) {
                working.parts[k].set_up_by = message.offset;
                song.parts[k].push_back({at, working.parts[k]});
            }
    }

    // Copies the patch as it is now into each of the eight parts that listen on the channel;
    // several may share one, so the loop doesn't stop at the first. Being a copy, the part keeps
    // its sound when patch memory is rewritten, until the next program change.
    void program_change(const ProgramEvent& event, const Moment& at)
    {
        const PatchState& patch = working.patches[event.program & 0x7F];
        for (std::size_t k = 0; k < 8; ++k)
            if (working.channels[k].channel == event.channel) {
                PartState& part = working.parts[k];
                part.program = static_cast<std::uint8_t>(event.program & 0x7F);
                part.group = patch.group;
                part.timbre = patch.timbre;
                part.bender_range = patch.bender_range;
                part.set_up_by = event.offset;
                song.parts[k].push_back({at, part});
            }
    }
};

// Songs of an XMI file have a timeline each, while other formats share slot 0. A negative track,
// an index past the end or a song without a timeline gets the empty one, in which each lookup
// falls back to the factory set-up. The reference to a real timeline lasts as long as the setup
// does.
const SongSetup& song_of(const PatchSetup& setup, std::int32_t track)
{
    // Has no changes in it and is shared by all callers, which see it as const.
    static const SongSetup factory;
    std::size_t index = setup.format == MusicFormat::XMI ? static_cast<std::size_t>(track) : 0;
    if (track < 0 || index >= setup.songs.size() || !setup.songs[index])
        return factory;
    return *setup.songs[index];
}

// Takes part indexes 0 to 8, the rhythm part included. Without an earlier change it gives the
// factory channel and no message as its origin.
PartChannel channel_at(const SongSetup& song, std::size_t part, const Moment& at, MusicFormat format)
{
    const PartChannel* changed = latest(song.channels[part], at, format);
    return changed ? *changed : PartChannel{factory_channels[part], std::nullopt};
}

std::string timbre_name_at(const SongSetup& song, std::uint8_t timbre, const Moment& at, MusicFormat format)
{
    const TimbreName* name = latest(song.timbres[timbre & 63], at, format);
    return name && name->uploaded ? name->name : std::string();
}

// Channel 1 is stored as 0. The rhythm part counts too, and messages the MT-32 would ignore do
// not.
bool moves_part_to_channel_1(const DeviceMessage& message)
{
    if (!changes_mt32(message))
        return false;
    const Mt32Message& mt32 = *message.mt32;
    for (std::size_t i = 0; i < mt32.values.size(); ++i) {
        Place place = place_of(mt32.linear + static_cast<std::uint32_t>(i));
        if (place.area == Mt32Area::SYSTEM && place.field >= first_channel_field &&
            place.field < first_channel_field + 9 && mt32.values[i] == 0)
            return true;
    }
    return false;
}

WrittenFor written_for_device(Device device)
{
    switch (device) {
    case Device::MT32: return WrittenFor::MT32;
    case Device::GM: return WrittenFor::GM;
    case Device::GS: return WrittenFor::GS;
    case Device::XG: return WrittenFor::XG;
    case Device::OTHER: break;
    }
    return WrittenFor::UNKNOWN;
}

// Messages of one device besides its system-on messages: "3 GS parameter messages, the first at …".
void count_evidence(const DeviceReport& report, Device device, bool system_ons, const char* one,
                    const char* many, std::vector<std::string>& evidence)
{
    const DeviceMessage* first = nullptr;
    std::size_t count = 0;
    for (const DeviceMessage& message : report.messages)
        if (message.device == device && message.system_on == system_ons) {
            // Keeps the first match, which is the earliest in the music because the messages are
            // sorted by then.
            first = first ? first : &message;
            ++count;
        }
    if (count == 1)
        evidence.push_back(std::string(one) + " at " + place_text(report.format, *first));
    else if (count > 1)
        evidence.push_back(std::to_string(count) + " " + many + ", the first at " + place_text(report.format, *first));
}

// Fills written_for, likely and the evidence texts. It needs the messages in music order, the note
// counts and the first note in the report. With no device addressed, notes on channel 1 decide;
// with one, that device is taken; with several, the system-on messages and their place before the
// first note do.
void judge(DeviceReport& report)
{
    std::array<bool, 5> addressed{};
    for (const DeviceMessage& message : report.messages)
        addressed[static_cast<std::size_t>(message.device)] = true;
    std::vector<std::string>& evidence = report.evidence;
    std::size_t wrong = 0;
    std::size_t broken = 0;
    for (const DeviceMessage& message : report.messages) {
        if (message.system_on)
            evidence.push_back(message.what + " at " + place_text(report.format, message));
        if (message.device == Device::MT32) {
            // A message counts either as broken or as wrong, not as both, since a broken one has
            // had no checksum read.
            broken += message.problem != MessageProblem::NONE;
            wrong += message.problem == MessageProblem::NONE && message.mt32->writes && !message.mt32->checksum_right;
        }
    }
    count_evidence(report, Device::MT32, false, "an MT-32 message", "MT-32 messages", evidence);
    if (wrong)
        evidence.push_back(plural(wrong, "MT-32 message", "MT-32 messages") +
                           " with a wrong checksum, which the MT-32 ignores");
    if (broken)
        evidence.push_back(plural(broken, "MT-32 message", "MT-32 messages") + " truncated or malformed");
    count_evidence(report, Device::GS, false, "a GS parameter message", "GS parameter messages", evidence);
    count_evidence(report, Device::XG, false, "an XG parameter message", "XG parameter messages", evidence);

    std::size_t devices = 0;
    Device only = Device::OTHER;
    // Stops before OTHER, whose value is 4, as messages to no known device must not count as one.
    for (std::size_t d = 0; d < 4; ++d)
        if (addressed[d]) {
            ++devices;
            only = static_cast<Device>(d);
        }
    const char* channel_1 = "notes on channel 1, which the MT-32 does not receive in its factory set-up";
    if (devices == 0) {
        // Index 0 is channel 1. Such notes would be silent on an MT-32 as it is at power-on, so
        // General MIDI is taken, but marked as likely only.
        if (report.note_ons[0] > 0) {
            report.written_for = WrittenFor::GM;
            report.likely = true;
            evidence.push_back("no message addresses a device");
            evidence.push_back(channel_1);
        } else {
            evidence.push_back("no message addresses a device, and no notes play on channel 1");
        }
        return;
    }
    if (devices == 1) {
        report.written_for = written_for_device(only);
    } else {
        const DeviceMessage* last_on = nullptr;
        const DeviceMessage* first_on = nullptr;
        const DeviceMessage* first_device = nullptr;
        for (const DeviceMessage& message : report.messages) {
            if (message.device != Device::OTHER && !first_device)
                first_device = &message;
            if (!message.system_on)
                continue;
            first_on = first_on ? first_on : &message;
            // The messages come in music order, so the last one to pass is the last to take effect
            // before the first note. With a GM System On at tick 0, a GS reset at tick 10 and a
            // note at tick 96, this ends at the GS reset. If the file has no notes, all of them
            // pass.
            if (!report.first_note || earlier(effect_moment(message), *report.first_note, report.format))
                last_on = &message;
        }
        if (last_on) {
            report.written_for = written_for_device(last_on->device);
            std::string after = "the " + last_on->what + " at byte " + std::to_string(last_on->offset);
            const std::optional<Moment>& note = report.first_note;
            evidence.push_back(note ? "the first notes, at " +
                                          place_text(report.format, note->offset, note->track, note->tick) +
                                          ", play after " + after
                                    : "the file plays no notes, and its last system-on message is " + after);
        } else if (addressed[static_cast<std::size_t>(Device::MT32)]) {
            report.written_for = WrittenFor::MT32;
            evidence.push_back("no GM System On, GS reset or XG System On comes before the first notes, and the "
                               "file sends MT-32 messages");
        } else if (first_on) {
            report.written_for = written_for_device(first_on->device);
            evidence.push_back("no system-on message comes before the first notes; the first in the file is the " +
                               first_on->what + " at byte " + std::to_string(first_on->offset));
        } else {
            // With two devices or more there is at least one message to a known device, so
            // first_device is set here.
            report.written_for = written_for_device(first_device->device);
            evidence.push_back("the first message to a device is the " + first_device->what + " at byte " +
                               std::to_string(first_device->offset));
        }
    }
    // Added as a remark against the verdict and does not change it: these notes would not be heard
    // on an MT-32.
    if (report.written_for == WrittenFor::MT32 && report.note_ons[0] > 0 &&
        std::none_of(report.messages.begin(), report.messages.end(), moves_part_to_channel_1))
        evidence.push_back(std::string(channel_1) + ", and no message moves a part there");
}

} // namespace

// This function and the three name functions after it use the enumerator's value as an index, so
// each table has to keep the order of its enum and grow with it.
std::string_view device_name(Device device)
{
    constexpr std::string_view names[] = {"mt32", "gs", "gm", "xg", "other"};
    return names[static_cast<std::size_t>(device)];
}

std::string_view written_for_name(WrittenFor device)
{
    constexpr std::string_view names[] = {"unknown", "mt32", "gm", "gs", "xg"};
    return names[static_cast<std::size_t>(device)];
}

std::string_view area_name(Mt32Area area)
{
    constexpr std::string_view names[] = {"patch-temp", "rhythm-temp", "timbre-temp", "patch", "timbre",
                                          "system",     "display",     "reset",       "other"};
    return names[static_cast<std::size_t>(area)];
}

std::string_view group_name(TimbreGroup group)
{
    constexpr std::string_view names[] = {"A", "B", "memory", "rhythm"};
    return names[static_cast<std::size_t>(group)];
}

// The one test for whether a message counts in the followed set-up: whole, a write, and with the
// right checksum. Requests and handshake messages fail because their writes flag is false.
bool changes_mt32(const DeviceMessage& message)
{
    return message.problem == MessageProblem::NONE && message.mt32 && message.mt32->writes &&
           message.mt32->checksum_right;
}

// Takes the bytes between F0 and F7, both left out, and keeps a copy of them. The problem has to
// be set before classify, because the MT-32 reader skips checksum and data of a broken message.
// Offset, track and tick are filled in by the collector.
DeviceMessage read_message(std::span<const std::uint8_t> bytes, bool terminated)
{
    DeviceMessage message;
    message.bytes.assign(bytes.begin(), bytes.end());
    message.terminated = terminated;
    if (bytes.empty()) {
        message.what = "empty message";
        message.problem = MessageProblem::TRUNCATED;
        message.problem_text = terminated ? "nothing between F0 and F7" : "no bytes and no closing F7";
        return message;
    }
    message.manufacturer = bytes[0];
    auto status = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte >= 0x80; });
    // A status byte inside takes precedence over a missing F7, so a message with both is called
    // malformed. Its position counts from 1, with the maker's byte as byte 1.
    if (status != bytes.end()) {
        message.problem = MessageProblem::MALFORMED;
        message.problem_text = format("a status byte 0x%02X at its byte %zu", unsigned{*status},
                                      static_cast<std::size_t>(status - bytes.begin()) + 1);
    } else if (!terminated) {
        message.problem = MessageProblem::TRUNCATED;
        message.problem_text = "no closing F7";
    }
    classify(message);
    // A device resets on the exact message alone.
    message.system_on = message.system_on && message.problem == MessageProblem::NONE;
    return message;
}

// The songs of an XMI file are played one by one, so the song comes first there; the tracks of
// other files sound together, so the tick does. Track 1 at tick 96 is before track 0 at tick 100
// in a MIDI file, but after it in an XMI file. The offset settles ties, and equal moments are not
// earlier than each other.
bool earlier(const Moment& a, const Moment& b, MusicFormat format)
{
    if (format == MusicFormat::XMI)
        return std::tie(a.track, a.tick, a.offset) < std::tie(b.track, b.tick, b.offset);
    return std::tie(a.tick, a.track, a.offset) < std::tie(b.tick, b.track, b.offset);
}

// Replays writes and program changes in order and returns one timeline for each song, or a single
// one for other formats. A slot stays null if nothing set it up. New pointings are appended to the
// list, if one is given.
PatchSetup follow_patch_setup(const std::vector<DeviceMessage>& messages, std::span<const ProgramEvent> programs,
                              MusicFormat format, std::size_t songs, std::vector<PatchPointing>* pointings)
{
    struct Item {
        Moment at;
        const DeviceMessage* message = nullptr;
        const ProgramEvent* program = nullptr;
    };
    std::vector<Item> items;
    // A song that sends the MT-32 nothing plays the factory set-up
    // throughout, whatever programs it calls up; it needs no timeline.
    bool per_song = format == MusicFormat::XMI;
    std::vector<bool> set_up(per_song ? songs : 1, false);
    auto slot = [&](std::int32_t track) { return per_song ? static_cast<std::size_t>(track) : 0; };
    for (const DeviceMessage& message : messages)
        if (changes_mt32(message) && message.track >= 0) {
            items.push_back({effect_moment(message), &message, nullptr});
            // A message may name a track beyond the number of songs passed in, so the slots grow
            // to fit it.
            if (slot(message.track) >= set_up.size())
                set_up.resize(slot(message.track) + 1, false);
            set_up[slot(message.track)] = true;
        }
    // Runs after the loop over the messages, since it must know which slots have any MT-32 writes.
    for (const ProgramEvent& program : programs)
        if (program.track >= 0 && slot(program.track) < set_up.size() && set_up[slot(program.track)])
            items.push_back({{program.track, program.tick, program.offset}, nullptr, &program});
    // Needed even for sorted messages: they are ordered by where they begin, while this order goes
    // by where they take effect and mixes in the program changes.
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return earlier(a.at, b.at, format); });

    PatchSetup setup;
    setup.format = format;
    setup.songs.resize(set_up.size());

    // The list may hold entries from before this call; only those added from here on get a name
    // below.
    std::size_t first_pointing = pointings ? pointings->size() : 0;
    std::optional<Follower> follower;
    std::int32_t song = -1;
    for (const Item& item : items) {
        // In an XMI file each song starts again from the factory set-up. Sorting has put the items
        // of a song next to each other, so one follower at a time is enough.
        if (!follower || (per_song && item.at.track != song)) {
            song = item.at.track;
            std::shared_ptr<SongSetup>& timeline = setup.songs[slot(song)];
            if (!timeline)
                timeline = std::make_shared<SongSetup>();
            // Built anew in place, because a Follower holds a reference and can't be assigned to.
            follower.emplace(Follower{format, *timeline, pointings});
        }
        if (item.message)
            follower->write(*item.message, item.at);
        else
            follower->program_change(*item.program, item.at);
    }

    // A memory timbre is often uploaded after the patch that calls it up.
    if (pointings)
        for (std::size_t i = first_pointing; i < pointings->size(); ++i) {
            PatchPointing& pointing = (*pointings)[i];
            if (pointing.group != TimbreGroup::MEMORY || !pointing.name.empty())
                continue;
            const SongSetup& timeline = song_of(setup, pointing.track);
            // Takes the first upload at or after the pointing. Uploads before it were already
            // looked at when the pointing was recorded.
            for (const Change<TimbreName>& change : timeline.timbres[pointing.timbre - 1u])
                if (!earlier(change.at, {pointing.track, pointing.tick, pointing.from_offset}, format) &&
                    change.value.uploaded) {
                    pointing.name = change.value.name;
                    break;
                }
        }
    return setup;
}

// Says what a program change at this moment calls up, from the changes strictly before it. The
// line stays the program itself unless the patch points into group A or B.
ProgramDecision decide(const PatchSetup& setup, std::int32_t track, std::int64_t tick, std::uint64_t offset,
                       std::uint8_t channel, std::uint8_t program)
{
    channel &= 0x0F;
    program &= 0x7F;
    const SongSetup& song = song_of(setup, track);
    Moment at{track, tick, offset};
    ProgramDecision decision;
    for (std::size_t k = 0; k < 8; ++k)
        decision.received = decision.received || channel_at(song, k, at, setup.format).channel == channel;
    const PatchState* changed = latest(song.patches[program], at, setup.format);
    PatchState patch = changed ? *changed : factory_patch(program);
    decision.group = patch.group;
    decision.timbre = patch.timbre;
    decision.bender_range = patch.bender_range;
    decision.set_up_by = patch.set_up_by;
    decision.line = program;
    PartChannel rhythm = channel_at(song, rhythm_part, at, setup.format);
    // The rhythm part is considered only if none of the eight other parts listens on the channel.
    // The origin given is then the message that set its channel, not the one that set the patch.
    if (!decision.received && rhythm.channel == channel) {
        decision.decided = Decided::RHYTHM_PART;
        decision.set_up_by = rhythm.set_up_by;
        return decision;
    }
    switch (patch.group) {
    case TimbreGroup::A:
    case TimbreGroup::B:
        decision.line = static_cast<std::uint8_t>((patch.group == TimbreGroup::B ? 64 : 0) + patch.timbre);
        decision.decided = patch.from_file ? Decided::REPOINTED : Decided::FACTORY;
        break;
    case TimbreGroup::MEMORY:
        decision.name = timbre_name_at(song, patch.timbre, at, setup.format);
        decision.decided = Decided::NO_FACTORY_LINE;
        break;
    case TimbreGroup::RHYTHM: decision.decided = Decided::NO_FACTORY_LINE; break;
    }
    return decision;
}

// Gives the sound of the first of the eight parts that listens on the channel, as it was just
// before this moment. If none does, received keeps its default. The part number is counted from 1.
PartSound part_at(const PatchSetup& setup, std::int32_t track, std::int64_t tick, std::uint64_t offset,
                  std::uint8_t channel)
{
    const SongSetup& song = song_of(setup, track);
    Moment at{track, tick, offset};
    PartSound sound;
    for (std::size_t k = 0; k < 8; ++k)
        if (channel_at(song, k, at, setup.format).channel == (channel & 0x0F)) {
            const PartState* changed = latest(song.parts[k], at, setup.format);
            sound.received = true;
            sound.part = static_cast<std::uint8_t>(k + 1);
            sound.state = changed ? *changed : factory_part(k);
            if (sound.state.group == TimbreGroup::MEMORY)
                sound.name = timbre_name_at(song, sound.state.timbre, at, setup.format);
            break;
        }
    return sound;
}

void DeviceMessageCollector::span(const Span& span)
{
    // The flag is cleared by whatever span comes next, so it speaks only of the packet right
    // before. This check must come ahead of the one below, which would also match an unparsed span
    // but give a different reason.
    if (std::exchange(packet_cut, false) && pending && span.role == Role::UNPARSED)
        end_pending("it runs past the end of its chunk");
    // A message in progress ends with its track: at the next chunk, at
    // bytes that cannot be read, or past the track.
    if (pending && (span.track != pending->track || span.role == Role::CHUNK_TAG || span.role == Role::UNPARSED))
        end_pending("the track ends before its closing F7");
}

// Gathers packets, notes and program changes. Meta events other than the end of the track leave a
// message in progress open, whereas a channel message closes it.
void DeviceMessageCollector::other_event(TrackEvent event)
{
    packet_cut = false;
    switch (event.kind) {
    case EventKind::SYSEX:
    case EventKind::ESCAPE: packet(event); return;
    case EventKind::META:
        if (pending && event.meta_type == 0x2F)
            end_pending("the track ends before its closing F7");
        return;
    case EventKind::CHANNEL: break;
    }
    // On the wire a channel message ends a system-exclusive one.
    if (pending)
        end_pending("a channel message comes before its closing F7");
    if (event.is_program_change())
        programs.push_back(program_event(event));
    count_note(event);
}

// Joins the packets of a split message. If an F0 packet at tick 10 has no F7 and an escape at tick
// 20 brings the rest with one, the result is one message with tick 10 and last_tick 20. An escape
// with nothing in progress is passed over until it holds an F0.
void DeviceMessageCollector::packet(const TrackEvent& event)
{
    auto begin = [&] { pending = Pending{event.offset, event.track, event.tick, event.offset, event.tick, {}}; };
    if (event.kind == EventKind::SYSEX) {
        if (pending)
            end_pending("another message begins before its closing F7");
        begin();
    } else if (pending) {
        pending->last_offset = event.offset;
        pending->last_tick = event.tick;
    }
    // The bytes reach the device as they stand, in an F0 packet or an
    // escape: an F7 ends a message and an F0 after it begins the next.
    for (std::uint8_t byte : event.body) {
        if (!pending) {
            if (byte == 0xF0)
                begin();
        } else if (byte == 0xF7) {
            // Must come before the reset, as the bytes are handed over as a view into pending.
            add_message(pending->offset, pending->track, pending->tick, pending->last_offset, pending->last_tick,
                        pending->bytes, true, nullptr);
            pending.reset();
        } else {
            // An F0 inside a message in progress lands here as well and is stored, so read_message
            // finds a status byte and calls the message malformed.
            pending->bytes.push_back(byte);
        }
    }
    // The rest of a packet cut short is marked unparsed next, unless
    // nothing is left of its chunk.
    packet_cut = !event.complete;
}

// Closes a message that got no F7. Callers must have checked that one is in progress.
void DeviceMessageCollector::end_pending(const char* why)
{
    add_message(pending->offset, pending->track, pending->tick, pending->last_offset, pending->last_tick,
                pending->bytes, false, why);
    pending.reset();
}

void DeviceMessageCollector::add_message(std::uint64_t offset, std::int32_t track, std::int64_t tick,
                                         std::uint64_t last_offset, std::int64_t last_tick,
                                         std::span<const std::uint8_t> bytes, bool terminated, const char* why)
{
    DeviceMessage message = read_message(bytes, terminated);
    // The reason replaces only the general text for a cut message. A malformed one keeps the note
    // of its status byte.
    if (why && message.problem == MessageProblem::TRUNCATED)
        message.problem_text = std::string("no closing F7: ") + why;
    message.offset = offset;
    message.track = track;
    message.tick = tick;
    message.last_offset = last_offset;
    message.last_tick = last_tick;
    messages.push_back(std::move(message));
}

namespace {

// The messages in the order of the music. They are sorted by their places
// alone and then moved into that order, so that a file of many messages
// needs no second room for them.
std::vector<DeviceMessage> in_music_order(std::vector<DeviceMessage> messages, MusicFormat format)
{
    // After sorting, order[i] is the index of the message that belongs at place i. The indexes
    // have 32 bits to keep this list small.
    std::vector<std::uint32_t> order(messages.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    auto moment = [&](std::uint32_t i) { return Moment{messages[i].track, messages[i].tick, messages[i].offset}; };
    // Two messages from one packet share track, tick and offset, and the stable sort keeps them in
    // the order they were read.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return earlier(moment(a), moment(b), format); });
    // Each cycle of the order is followed once, one message held aside.
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start)
            continue;
        // With order 2, 0, 1 message 0 is held, message 2 moves to place 0 and message 1 to place
        // 2. Place 1 then asks for the start of the cycle and gets the held message.
        DeviceMessage held = std::move(messages[start]);
        std::size_t at = start;
        while (order[at] != start) {
            std::size_t from = order[at];
            messages[at] = std::move(messages[from]);
            // A place that is filled points to itself, so the outer loop skips it later.
            order[at] = static_cast<std::uint32_t>(at);
            at = from;
        }
        messages[at] = std::move(held);
        order[at] = static_cast<std::uint32_t>(at);
    }
    return messages;
}

} // namespace

// Closes an open message, sorts, follows the set-up and judges, in that order, as each step reads
// what the one before left in the report. Messages and programs are moved out of the collector, so
// call it once, after the parse.
DeviceReport DeviceMessageCollector::finish(const Structure& structure)
{
    if (pending)
        end_pending("the file ends before its closing F7");
    DeviceReport report;
    report.format = structure.format;
    report.messages = in_music_order(std::move(messages), structure.format);
    report.programs = std::move(programs);
    report.note_ons = note_ons;
    // The earliest of the collected first notes in music order. If there are none, first_note
    // stays empty and judge treats the file as one without notes.
    for (const Moment& note : first_notes)
        if (!report.first_note || earlier(note, *report.first_note, structure.format))
            report.first_note = note;
    std::size_t songs = structure.format == MusicFormat::XMI ? structure.tracks.size() : 1;
    report.setup =
        follow_patch_setup(report.messages, report.programs, structure.format, songs, &report.patch_setup);
    judge(report);
    return report;
}

// The whole path for a file in memory: the parser drives the collector, and finish needs the
// structure the parse returns for the format and the number of songs.
DeviceReport read_device_messages(std::span<const std::uint8_t> file)
{
    DeviceMessageCollector collector(file);
    Structure structure = parse_events(file, collector);
    return collector.finish(structure);
}
