// SPDX-License-Identifier: GPL-2.0-or-later
#include "patch_setup.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Channels 2 to 9 and 10, counted from 0.
constexpr std::array<std::uint8_t, 9> factory_channels = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// The patches parts 1 to 8 call up at power-on.
constexpr std::array<std::uint8_t, 8> factory_programs = {0x44, 0x30, 0x5F, 0x4E, 0x29, 0x03, 0x6E, 0x7A};

// Splits a program of 0 to 127 into a group and a timbre of 0 to 63: 0x5F is 95, so group B and 95
// % 64 = 31. Only these two fields are set; the rest of the patch keeps its defaults.
PatchState factory_patch(std::size_t program)
{
    PatchState patch;
    patch.sound.group = program < 64 ? TimbreGroup::A : TimbreGroup::B;
    patch.sound.timbre = static_cast<std::uint8_t>(program % 64);
    return patch;
}

// Indexes factory_programs unchecked, so `part` must be 0 to 7; the ninth part has a channel but
// no program here. Part 0 has 0x44, which is 68: group B, timbre 4.
PartState factory_part(std::size_t part)
{
    PartState state;
    state.program = factory_programs[part];
    state.sound = factory_patch(factory_programs[part]).sound;
    return state;
}

// The set-up while a song is followed.
struct Working {
    std::array<PatchState, 128> patches;
    // The raw name bytes as written, kept apart from `timbres` because a name may arrive in
    // pieces; each write rebuilds the timbre's name from the whole buffer.
    std::array<std::array<std::uint8_t, timbre_name_length>, 64> names;
    std::array<TimbreName, 64> timbres;
    std::array<PartChannel, 9> channels;
    std::array<PartState, 8> parts;
    std::array<RhythmKey, rhythm_keys> rhythm;
};

Working factory_working()
{
    Working working;
    for (std::size_t p = 0; p < 128; ++p)
        working.patches[p] = factory_patch(p);
    // Name bytes a song never sends stay spaces, so a partly written name still reads as text.
    for (auto& name : working.names)
        name.fill(' ');
    for (std::size_t k = 0; k < 9; ++k)
        working.channels[k].channel = factory_channels[k];
    for (std::size_t k = 0; k < 8; ++k)
        working.parts[k] = factory_part(k);
    return working;
}

// The value in force just before `at`, or null if nothing had changed yet. The binary search needs
// the list in the order of `earlier`, which holds because changes are appended from sorted items.
// A change at exactly `at` does not count: with changes at ticks 0 and 480, asking at the very
// moment of the second gives the first. The pointer leads into the list and ends with it.
template <class T>
const T* latest(const std::vector<Change<T>>& changes, const Moment& at, MusicFormat format)
{
    auto after = std::partition_point(changes.begin(), changes.end(),
                                      [&](const Change<T>& change) { return earlier(change.at, at, format); });
    return after == changes.begin() ? nullptr : &std::prev(after)->value;
}

// The entries one write changed.
struct Touched {
    std::array<bool, 128> patches{};   // a patch's bender range
    std::array<bool, 128> repointed{}; // a patch's timbre
    std::array<bool, 64> timbres{};
    std::array<bool, 9> channels{};
    std::array<bool, 8> parts{};
    std::array<bool, rhythm_keys> rhythm{};
};

// What a byte did to a sound. TIMBRE means it now calls up a timbre by a newly written group or
// number, even if the value is the old one; callers then drop or renew what they know of its
// origin.
enum class Took : std::uint8_t { NOTHING, TIMBRE, HOW_IT_PLAYS };

// An out-of-range value is not taken: the sound keeps what it had.
Took take_sound_byte(Sound& sound, std::uint8_t field, std::uint8_t value)
{
    if (field == patch_field::group && value <= 3) {
        sound.group = static_cast<TimbreGroup>(value);
        return Took::TIMBRE;
    }
    if (field == patch_field::timbre && value <= 63) {
        sound.timbre = value;
        return Took::TIMBRE;
    }
    // Limits are inclusive: a key shift of 48 is stored and 49 leaves the old byte and reports
    // NOTHING.
    auto take = [&](std::uint8_t& byte, std::uint8_t highest) {
        if (value > highest)
            return Took::NOTHING;
        byte = value;
        return Took::HOW_IT_PLAYS;
    };
    switch (field) {
    case patch_field::bender_range: return take(sound.bender_range, 24);
    case patch_field::key_shift: return take(sound.key_shift, 48);
    case patch_field::fine_tune: return take(sound.fine_tune, 100);
    case patch_field::reverb:
        if (value > 1)
            return Took::NOTHING;
        sound.reverb = value == 1;
        return Took::HOW_IT_PLAYS;
    // Pan and output level end up here too; `Follower::take` handles them itself, for a part's
    // sound only.
    default: return Took::NOTHING;
    }
}

// Each entry marked in `touched` becomes a change of its list, set up by
// the message at `by`.
template <class T, std::size_t N>
void record(std::array<T, N>& now, std::array<std::vector<Change<T>>, N>& lists, const std::array<bool, N>& touched,
            std::uint64_t by, const Moment& at)
{
    for (std::size_t i = 0; i < N; ++i)
        if (touched[i]) {
            // Set before the copy is pushed, so that the list's entry names its message as well.
            // The list holds copies, which later writes to `now` leave as they were.
            now[i].set_up_by = by;
            lists[i].push_back({at, now[i]});
        }
}

// Follows one song from the factory set-up, item by item in order: each item alters `working`, and
// the entries it touched are appended to the lists of `song`. `working` is what holds now; `song`
// is the history that the queries search later. `pointings` may be null, when nobody wants them
// told.
struct Follower {
    MusicFormat format;
    SongSetup& song;
    std::vector<PatchPointing>* pointings;
    const TimbreMap* timbres;
    Working working = factory_working();

    void reset(std::uint64_t by, const Moment& at)
    {
        // Only a patch the file had set up owes its factory sound to the
        // reset; the others never left it.
        Touched touched;
        // Read from the old state, so this and the rhythm loop below must run before `working` is
        // replaced.
        for (std::size_t p = 0; p < 128; ++p)
            touched.patches[p] = working.patches[p].set_up_by.has_value();
        touched.timbres.fill(true);
        touched.channels.fill(true);
        touched.parts.fill(true);
        for (std::size_t k = 0; k < rhythm_keys; ++k)
            touched.rhythm[k] = working.rhythm[k].set;
        working = factory_working();
        record(working.patches, song.patches, touched.patches, by, at);
        // Goes through `record` directly, since `record_timbres` would mark all 64 timbres as
        // uploaded. The entries pushed here hide earlier uploads from `timbre_at` from the reset
        // on.
        record(working.timbres, song.timbres, touched.timbres, by, at);
        record(working.channels, song.channels, touched.channels, by, at);
        record(working.parts, song.parts, touched.parts, by, at);
        record_rhythm(touched, at);
    }

    // Separate from `record` because a rhythm key is stored without the offset of the message that
    // set it.
    void record_rhythm(const Touched& touched, const Moment& at)
    {
        for (std::size_t k = 0; k < rhythm_keys; ++k)
            if (touched.rhythm[k])
                song.rhythm[k].push_back({at, working.rhythm[k]});
    }

    void write(const DeviceMessage& message, const Moment& at)
    {
        // A set-up file's message is told once, not in each song.
        bool told = !in_setup_file(message.at.offset) || at.track <= 0;
        // Muting works by taking the list away while the message is followed, and the next lines
        // put it back. With a set-up file and three XMI songs, song 0 tells its pointings, while
        // songs 1 and 2 change their state in silence.
        std::vector<PatchPointing>* told_to = std::exchange(pointings, told ? pointings : nullptr);
        write_message(message, at);
        pointings = told_to;
    }

    // Dereferences `message.mt32` unchecked; the messages that come here have passed
    // `changes_mt32` in `timeline`. All settings are taken before anything is recorded, so a
    // message that writes both the group and the timbre of a patch makes one change and one
    // pointing, with both bytes in place.
    void write_message(const DeviceMessage& message, const Moment& at)
    {
        const Mt32Message& mt32 = *message.mt32;
        if (mt32.area == Mt32Area::RESET) {
            reset(message.at.offset, at);
            return;
        }
        Touched touched;
        for (const Mt32Setting& setting : mt32.sets)
            take(setting, touched);
        record_patches(message, at, touched);
        record_timbres(message.at.offset, at, touched);
        record(working.channels, song.channels, touched.channels, message.at.offset, at);
        record(working.parts, song.parts, touched.parts, message.at.offset, at);
        record_rhythm(touched, at);
    }

    // Applies one byte to `working` and marks its entry; recording is left to the caller. Values
    // out of range and fields not followed leave no mark. A patch or timbre entry indexes its
    // array directly, so it must be below 128 or 64, while the part and rhythm entries are checked
    // here.
    void take(const Mt32Setting& setting, Touched& touched)
    {
        switch (setting.area) {
        case Mt32Area::PATCH:
            switch (take_sound_byte(working.patches[setting.entry].sound, setting.field, setting.value)) {
            case Took::TIMBRE: touched.repointed[setting.entry] = true; break;
            case Took::HOW_IT_PLAYS: touched.patches[setting.entry] = true; break;
            case Took::NOTHING: break;
            }
            return;
        case Mt32Area::PATCH_TEMP:
            // Only the eight parts that take programs are followed.
            if (setting.entry < 8) {
                PartState& part = working.parts[setting.entry];
                Took took = take_sound_byte(part.sound, setting.field, setting.value);
                if (setting.field == patch_field::pan && setting.value <= 14) {
                    part.sound.pan = setting.value;
                    took = Took::HOW_IT_PLAYS;
                } else if (setting.field == patch_field::output_level && setting.value <= 100) {
                    part.sound.level = setting.value;
                    took = Took::HOW_IT_PLAYS;
                }
                // The part no longer sounds as its last program change left it, so no program
                // number describes it.
                if (took == Took::TIMBRE)
                    part.program.reset();
                // The old mark is kept, so a refused byte later in the same message does not undo
                // an accepted one.
                touched.parts[setting.entry] = touched.parts[setting.entry] || took != Took::NOTHING;
            }
            return;
        case Mt32Area::RHYTHM_TEMP:
            // Of a rhythm key only field 0 is followed; `entry` counts from `first_rhythm_key`, as
            // `rhythm_key_at` does.
            if (setting.field == 0 && setting.entry < rhythm_keys && setting.value <= 93) {
                working.rhythm[setting.entry] = {true, setting.value};
                touched.rhythm[setting.entry] = true;
            }
            return;
        case Mt32Area::TIMBRE:
            // Only the name's bytes count. A write that reaches just the rest of a timbre does not
            // make it uploaded.
            if (setting.field < timbre_name_length) {
                working.names[setting.entry][setting.field] = setting.value;
                touched.timbres[setting.entry] = true;
            }
            return;
        case Mt32Area::SYSTEM:
            // Nine fields in a row, one a part: `first_channel` + 2 sets the channel of part index
            // 2. The value `channel_off` is accepted as well.
            if (setting.field >= system_field::first_channel && setting.field < system_field::first_channel + 9 &&
                setting.value <= channel_off) {
                std::size_t part = setting.field - system_field::first_channel;
                working.channels[part].channel = setting.value;
                touched.channels[part] = true;
            }
            return;
        default: return;
        }
    }

    // A patch's timbre is the file's from its re-pointing on; its bender
    // range alone leaves it the factory's.
    void record_patches(const DeviceMessage& message, const Moment& at, const Touched& touched)
    {
        for (std::size_t p = 0; p < 128; ++p) {
            PatchState& patch = working.patches[p];
            // Must come before the push below, which copies the patch. `from_file` then stays true
            // until a reset puts the factory patches back.
            if (touched.repointed[p]) {
                patch.from_file = true;
                patch.set_up_by = message.at.offset;
                if (pointings)
                    pointings->push_back(pointing(p, message, at));
            }
            if (touched.repointed[p] || touched.patches[p])
                song.patches[p].push_back({at, patch});
        }
    }

    // Describes patch `p` as it stands after the write, with program and timbre counted from 1:
    // index 0 becomes program 1, timbre 63 becomes 64. The name stays empty if the memory timbre
    // has not been uploaded yet; `name_later_uploads` fills it in at the end.
    PatchPointing pointing(std::size_t p, const DeviceMessage& message, const Moment& at) const
    {
        const Sound& sound = working.patches[p].sound;
        PatchPointing pointing;
        pointing.program = static_cast<std::uint8_t>(p + 1);
        pointing.group = sound.group;
        pointing.timbre = static_cast<std::uint8_t>(sound.timbre + 1);
        if (sound.group == TimbreGroup::MEMORY && working.timbres[sound.timbre].uploaded)
            pointing.name = working.timbres[sound.timbre].name;
        // A set-up file's own offsets and ticks mean nothing as a place in the song, so its
        // messages are told at the place `timeline` gave them. Others are told where the message
        // begins, though they take effect at `message.last`.
        pointing.at = in_setup_file(message.at.offset) ? at : message.at;
        return pointing;
    }

    void record_timbres(std::uint64_t by, const Moment& at, const Touched& touched)
    {
        for (std::size_t t = 0; t < 64; ++t)
            if (touched.timbres[t]) {
                TimbreName& timbre = working.timbres[t];
                timbre.uploaded = true;
                // Built from the whole buffer, so rewriting one letter keeps the others. The
                // choice of program and drum key below depend on this name and must follow it.
                timbre.name = trimmed_text(working.names[t]);
                timbre.choice = choose_program(timbre.name, timbres);
                timbre.drum_key = choose_drum_key(timbre.name);
            }
        record(working.timbres, song.timbres, touched.timbres, by, at);
    }

    // Every part listening on the channel takes the patch, so two parts on one channel both
    // change. The ninth part is left out: a program change does nothing to it. The sound is
    // copied, so a later write to the patch reaches the part only with the next program change.
    void program_change(const ProgramEvent& event, const Moment& at)
    {
        const PatchState& patch = working.patches[event.program & 0x7F];
        for (std::size_t k = 0; k < 8; ++k)
            if (working.channels[k].channel == event.channel) {
                PartState& part = working.parts[k];
                part.program = static_cast<std::uint8_t>(event.program & 0x7F);
                part.sound = patch.sound;
                part.set_up_by = event.offset;
                song.parts[k].push_back({at, part});
            }
    }
};

// The history that applies to a track: its own song in an XMI, the single one of an SMF. A
// negative track, one past the end or a song without any items gets an empty history, for which
// the queries fall back to factory values.
const SongSetup& song_of(const PatchSetup& setup, std::int32_t track)
{
    static const SongSetup factory;
    std::size_t index = setup.format == MusicFormat::XMI ? static_cast<std::size_t>(track) : 0;
    if (track < 0 || index >= setup.songs.size() || !setup.songs[index])
        return factory;
    return *setup.songs[index];
}

// `part` is 0 to 8, the last being the ninth entry of `factory_channels`. Before any change the
// channel is the factory's and no message is named.
PartChannel channel_at(const SongSetup& song, std::size_t part, const Moment& at, MusicFormat format)
{
    const PartChannel* changed = latest(song.channels[part], at, format);
    return changed ? *changed : PartChannel{factory_channels[part], std::nullopt};
}

// Checks `uploaded` as well as null, because a reset leaves an entry in the list for a timbre that
// is no longer there.
TimbreName timbre_at(const SongSetup& song, std::uint8_t timbre, const Moment& at, MusicFormat format)
{
    const TimbreName* name = latest(song.timbres[timbre & 63], at, format);
    return name && name->uploaded ? *name : TimbreName{};
}

std::string timbre_name_at(const SongSetup& song, std::uint8_t timbre, const Moment& at, MusicFormat format)
{
    const TimbreName* name = latest(song.timbres[timbre & 63], at, format);
    return name && name->uploaded ? name->name : std::string();
}

// A write or a program change, where it takes effect.
struct Item {
    Moment at;
    const DeviceMessage* message = nullptr;
    const ProgramEvent* program = nullptr;
};

// What changes the set-up, in the order of the music; `set_up` tells which
// songs (the whole SMF as one) receive a write.
std::vector<Item> timeline(const std::vector<DeviceMessage>& messages, std::span<const ProgramEvent> programs,
                           MusicFormat format, std::vector<bool>& set_up, const std::vector<DeviceMessage>* setup_file)
{
    bool per_song = format == MusicFormat::XMI;
    // The index of a track's song; all tracks of an SMF share slot 0.
    auto slot = [&](std::int32_t track) { return per_song ? static_cast<std::size_t>(track) : 0; };
    std::vector<Item> items;
    // Before the first tick of every song.
    for (std::size_t song = 0; setup_file && song < set_up.size(); ++song)
        for (const DeviceMessage& message : *setup_file)
            if (changes_mt32(message)) {
                // Tick -1 sorts these ahead of anything at tick 0. In an XMI each song gets its
                // own copy, as each starts from the factory set-up.
                items.push_back({{static_cast<std::int32_t>(song), -1, message.at.offset}, &message, nullptr});
                set_up[song] = true;
            }
    for (const DeviceMessage& message : messages)
        if (changes_mt32(message) && message.at.track >= 0) {
            // Placed at `last` rather than `at`, since a message split up takes effect with its
            // last piece.
            items.push_back({message.last, &message, nullptr});
            // An XMI message may name a song past the count given; the caller sizes its list of
            // songs by the grown `set_up`.
            if (slot(message.at.track) >= set_up.size())
                set_up.resize(slot(message.at.track) + 1, false);
            set_up[slot(message.at.track)] = true;
        }
    // A song that sends the MT-32 nothing plays the factory set-up
    // throughout, whatever programs it calls up; it needs no timeline.
    for (const ProgramEvent& program : programs)
        if (program.track >= 0 && slot(program.track) < set_up.size() && set_up[slot(program.track)])
            items.push_back({{program.track, program.tick, program.offset}, nullptr, &program});
    // For an XMI this brings all items of a song together, which lets the caller follow one song
    // at a time. For an SMF it merges the tracks by time. The change lists inherit this order, and
    // `latest` searches by it.
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return earlier(a.at, b.at, format); });
    return items;
}

// A memory timbre is often uploaded after the patch that calls it up.
void name_later_uploads(const PatchSetup& setup, std::span<PatchPointing> pointings)
{
    for (PatchPointing& pointing : pointings) {
        if (pointing.group != TimbreGroup::MEMORY || !pointing.name.empty())
            continue;
        const SongSetup& timeline = song_of(setup, pointing.at.track);
        // Pointings count timbres from 1, the lists from 0.
        for (const Change<TimbreName>& change : timeline.timbres[pointing.timbre - 1u])
            if (!earlier(change.at, pointing.at, setup.format) && change.value.uploaded) {
                pointing.name = change.value.name;
                break;
            }
    }
}

} // namespace

// Puts all writes and program changes in order, then runs them through a Follower per song to
// build the histories. Songs that get no item keep a null entry, which `song_of` reads as the
// factory set-up. Pointings are appended to the caller's list.
PatchSetup follow_patch_setup(const std::vector<DeviceMessage>& messages, std::span<const ProgramEvent> programs,
                              MusicFormat format, std::size_t songs, std::vector<PatchPointing>* pointings,
                              const SoundOptions& sounds)
{
    bool per_song = format == MusicFormat::XMI;
    std::vector<bool> set_up(per_song ? songs : 1, false);
    std::vector<Item> items = timeline(messages, programs, format, set_up, sounds.setup.get());

    PatchSetup setup;
    setup.format = format;
    setup.timbres = sounds.timbres;
    setup.songs.resize(set_up.size());
    // Entries already in the caller's list may belong to another file, so only those from here on
    // are named later.
    std::size_t first_pointing = pointings ? pointings->size() : 0;
    std::optional<Follower> follower;
    std::int32_t song = -1;
    for (const Item& item : items) {
        // A new song starts again from the factory set-up. For an SMF the track is ignored and one
        // Follower serves the whole file.
        if (!follower || (per_song && item.at.track != song)) {
            song = item.at.track;
            std::shared_ptr<SongSetup>& song_setup = setup.songs[per_song ? static_cast<std::size_t>(song) : 0];
            if (!song_setup)
                song_setup = std::make_shared<SongSetup>();
            follower.emplace(Follower{format, *song_setup, pointings, sounds.timbres.get()});
        }
        // Noted for each item, program changes included, even if the write then alters nothing.
        follower->song.changes.push_back(item.at);
        if (item.message)
            follower->write(*item.message, item.at);
        else
            follower->program_change(*item.program, item.at);
    }
    if (pointings)
        name_later_uploads(setup, std::span<PatchPointing>(*pointings).subspan(first_pointing));
    return setup;
}

// Finds what a program change at `at` calls up, from the state just before it. A channel no part
// listens to still gets its patch looked up, with `received` left false, unless it is the rhythm
// part's.
ProgramDecision decide(const PatchSetup& setup, const Moment& at, std::uint8_t channel, std::uint8_t program)
{
    channel &= 0x0F;
    program &= 0x7F;
    const SongSetup& song = song_of(setup, at.track);
    ProgramDecision decision;
    for (std::size_t k = 0; k < 8; ++k)
        decision.received = decision.received || channel_at(song, k, at, setup.format).channel == channel;
    const PatchState* changed = latest(song.patches[program], at, setup.format);
    PatchState patch = changed ? *changed : factory_patch(program);
    decision.sound = patch.sound;
    decision.set_up_by = patch.set_up_by;
    // Stands unless the patch points into group A or B. There the line is counted through both
    // groups: a patch re-pointed to B, timbre 4, gives 64 + 4 = 68, whatever its program number.
    decision.line = program;
    PartChannel rhythm = channel_at(song, rhythm_part, at, setup.format);
    // A channel shared with one of the eight parts is decided by the patch; the rhythm part
    // answers only when it has the channel to itself. `set_up_by` then names the message that gave
    // it the channel, not the patch's.
    if (!decision.received && rhythm.channel == channel) {
        decision.decided = Decided::RHYTHM_PART;
        decision.set_up_by = rhythm.set_up_by;
        return decision;
    }
    switch (patch.sound.group) {
    case TimbreGroup::A:
    case TimbreGroup::B:
        decision.line = static_cast<std::uint8_t>((patch.sound.group == TimbreGroup::B ? 64 : 0) + patch.sound.timbre);
        decision.decided = patch.from_file ? Decided::REPOINTED : Decided::FACTORY;
        break;
    case TimbreGroup::MEMORY: {
        TimbreName timbre = timbre_at(song, patch.sound.timbre, at, setup.format);
        decision.name = std::move(timbre.name);
        decision.choice = timbre.choice;
        decision.decided = Decided::NO_FACTORY_LINE;
        break;
    }
    case TimbreGroup::RHYTHM: decision.decided = Decided::NO_FACTORY_LINE; break;
    }
    return decision;
}

// The sound of the first part that listens on the channel at `at`; others on the same channel are
// passed over. Parts are numbered from 1 in the result. The name is filled in only for a memory
// timbre, and is empty if that was not uploaded by then.
PartSound part_at(const PatchSetup& setup, const Moment& at, std::uint8_t channel)
{
    const SongSetup& song = song_of(setup, at.track);
    PartSound sound;
    for (std::size_t k = 0; k < 8; ++k)
        if (channel_at(song, k, at, setup.format).channel == (channel & 0x0F)) {
            const PartState* changed = latest(song.parts[k], at, setup.format);
            sound.received = true;
            sound.part = static_cast<std::uint8_t>(k + 1);
            sound.state = changed ? *changed : factory_part(k);
            if (sound.state.sound.group == TimbreGroup::MEMORY)
                sound.name = timbre_name_at(song, sound.state.sound.timbre, at, setup.format);
            break;
        }
    return sound;
}

// `timbre` counts from 0, unlike the number in a PatchPointing; bits above the lowest six are
// dropped.
TimbreName memory_timbre_at(const PatchSetup& setup, const Moment& at, std::uint8_t timbre)
{
    return timbre_at(song_of(setup, at.track), timbre, at, setup.format);
}

std::uint8_t part_channel_at(const PatchSetup& setup, const Moment& at, std::size_t part)
{
    return channel_at(song_of(setup, at.track), part, at, setup.format).channel;
}

// A key outside the rhythm range, or one not written before `at`, gives a default RhythmKey.
RhythmKey rhythm_key_at(const PatchSetup& setup, const Moment& at, std::uint8_t key)
{
    if (key < first_rhythm_key || key >= first_rhythm_key + rhythm_keys)
        return {};
    const RhythmKey* changed = latest(song_of(setup, at.track).rhythm[key - first_rhythm_key], at, setup.format);
    return changed ? *changed : RhythmKey{};
}

// The mask wraps the part into 0 to 7, so 8 gives the program of part 0, 0x44.
std::uint8_t power_on_program(std::size_t part) { return factory_programs[part & 7]; }

// The reference leads into `setup`, or to a shared empty list for a song without items, so it must
// not be kept longer than `setup`.
const std::vector<Moment>& setup_changes(const PatchSetup& setup, std::int32_t track)
{
    return song_of(setup, track).changes;
}
