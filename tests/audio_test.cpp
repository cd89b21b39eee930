// SPDX-License-Identifier: GPL-2.0-or-later
// The audio engine: its plain parts, its sound against FluidSynth's own
// command line on the same file, lengths and endings, levels, every kind it
// writes as the tools of those kinds read it, and its failures.
#include "audio.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A format 0 Standard MIDI file of 480 ticks a quarter at 120 beats a
// minute (a tick is 1/960 s), from (delta, message) pairs.
struct Event {
    std::uint32_t delta;
    std::vector<std::uint8_t> bytes;
};
// Builds the whole file in memory: the events become one track, the end-of-track event is added
// here, and the chunk headers go in front once the track's length is known.
std::vector<std::uint8_t> smf(const std::vector<Event>& events)
{
    std::vector<std::uint8_t> track;
    for (const Event& event : events) {
        std::uint32_t delta = event.delta;
        // A delta is a MIDI variable-length number, seven bits a byte, built from its low end: the
        // last byte has the top bit clear and each byte put before it has it set. 480 gives 0x60
        // first, then 0x83 in front of it, so 0x83 0x60.
        std::vector<std::uint8_t> number{static_cast<std::uint8_t>(delta & 0x7F)};
        // The shift comes before the test, so a delta of 0 keeps its single zero byte, which the
        // format requires.
        while (delta >>= 7)
            number.insert(number.begin(), static_cast<std::uint8_t>(0x80 | (delta & 0x7F)));
        track.insert(track.end(), number.begin(), number.end());
        track.insert(track.end(), event.bytes.begin(), event.bytes.end());
    }
    // Ends the track at delta 0, on the tick of the last event passed in. A caller therefore sets
    // the song's length by its deltas alone and must not add an end-of-track event itself.
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    // The header chunk has a length of 6, format 0, one track and a division of 0x01E0, which is
    // 480. No tempo event is written, so the standard's default of 120 beats a minute holds unless
    // a caller passes one.
    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    std::uint32_t size = static_cast<std::uint32_t>(track.size());
    // The track length is a big-endian 32-bit number, taken after the end-of-track event was added
    // so that it counts those four bytes too.
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// Two seconds: a piano phrase, a chord, a drum on channel 10.
std::vector<std::uint8_t> phrase()
{
    // The deltas add up to 240 + 240 + 480 + 960 = 1920 ticks, and at 960 ticks a second that is
    // the 2.0 seconds other tests expect as the length of the music. Change one and those
    // expectations move with it. The drum note gets no note-off.
    return smf({
        {0, {0xC0, 0}},
        {0, {0x90, 60, 100}},
        {0, {0x99, 36, 100}},
        {240, {0x80, 60, 0}},
        {0, {0x90, 64, 90}},
        {240, {0x80, 64, 0}},
        {0, {0x90, 67, 80}},
        {480, {0x80, 67, 0}},
        {0, {0x90, 60, 100}},
        {0, {0x90, 64, 100}},
        {0, {0x90, 67, 100}},
        {960, {0x80, 60, 0}},
        {0, {0x80, 64, 0}},
        {0, {0x80, 67, 0}},
    });
}

// Sixteen channels of loud chords at once.
std::vector<std::uint8_t> loud()
{
    // Fifteen channels play six keys each at velocity 127, so 90 notes start on tick 0. Channel
    // index 9 is skipped, since General MIDI keeps it for percussion.
    std::vector<Event> events;
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        if (channel == 9)
            continue;
        events.push_back({0, {static_cast<std::uint8_t>(0xC0 | channel), 48}});
        for (std::uint8_t key : {48, 55, 60, 64, 67, 72})
            events.push_back({0, {static_cast<std::uint8_t>(0x90 | channel), key, 127}});
    }
    // Controller 123 is all notes off. Just the first of these events carries the delta of 960,
    // one second; the others follow at 0 and so fall on the same tick. A delta on each would
    // stretch the release over sixteen seconds.
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        events.push_back({channel == 0 ? 960u : 0u, {static_cast<std::uint8_t>(0xB0 | channel), 123, 0}});
    return smf(events);
}

// The font the rendering tests play with. Tests that need its sound start with NEED_FONT, so they
// are skipped where it is not installed.
const char* const tim_font = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Asks the shell, whose command -v exits with 0 when it finds the program. The name goes into the
// command line unquoted, so it has to be a plain program name.
bool have_program(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Owns a fresh directory and removes it with all its contents at the end of the scope, so the
// object must live as long as any path made from it is in use.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters within the string it is given, so the pattern has
        // to be a writable string; afterwards it holds the name of the directory made. On failure
        // the path stays empty, and the destructor then removes nothing.
        std::string pattern = (fs::temp_directory_path() / "kalven-audio-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        // The overload with an error code keeps a failed removal from throwing a filesystem error
        // out of the destructor.
        std::error_code error;
        if (!path.empty())
            fs::remove_all(path, error);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

void save(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file can be opened by decode or by an outside program as soon as save returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A sound file read back as interleaved floats, left and right in turn for stereo. A frame is one
// sample of each channel, so 88200 stereo samples are 44100 frames. After a failed decode the
// channel count is 0, and frames() gives 0 instead of dividing by it.
struct Decoded {
    bool ok = false;
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
    std::int64_t frames() const { return channels ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
};
// Reads with libsndfile, apart from the engine under test, so a file the engine wrote is judged by
// another reader. When the file cannot be opened, ok stays false and the samples stay empty.
Decoded decode(const std::string& path)
{
    Decoded decoded;
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    if (!sound)
        return decoded;
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    // sf_readf_float counts in frames, not samples, so the count is multiplied by the channels
    // before the copy; the last block is usually shorter than 4096 frames. A count of 0 ends the
    // loop.
    for (sf_count_t got; (got = sf_readf_float(sound, block.data(), 4096)) > 0;)
        decoded.samples.insert(decoded.samples.end(), block.begin(), block.begin() + got * info.channels);
    sf_close(sound);
    decoded.ok = true;
    decoded.rate = info.samplerate;
    decoded.channels = info.channels;
    return decoded;
}

// The largest absolute sample over both channels, 0 for no samples; 1.0 is full scale.
float peak_of(const std::vector<float>& samples)
{
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    return peak;
}

// Sets the sound font alone and leaves the rest at the defaults of AudioSettings. The tests count
// on those being a 44100 Hz WAV without reverb or chorus, and change single fields from there.
AudioSettings dry_settings()
{
    AudioSettings settings;
    settings.sound_font = tim_font;
    return settings;
}

struct Rendered {
    AudioResult result;
    MemoryOutput output;
};
// Renders into memory, so that a test can compare the exact bytes or save them for decode. The
// caller has to look at the status before using the output.
Rendered render(const std::vector<std::uint8_t>& music, const AudioSettings& settings)
{
    Rendered rendered;
    rendered.result = render_audio(music, settings, rendered.output);
    return rendered;
}

// This is a macro because GTEST_SKIP returns from the function it stands in: inside a helper
// function it would leave just the helper, and the test would go on. The do-while makes it one
// statement that takes a semicolon.
#define NEED_FONT()                                                                                          \
    do {                                                                                                     \
        if (!fs::exists(tim_font))                                                                           \
            GTEST_SKIP() << tim_font << " is not installed (the package timgm6mb-soundfont brings it)";      \
    } while (false)

} // namespace

TEST(AudioKinds, EndingsRatesAndDefaults)
{
    struct Case {
        const char* name;
        std::optional<AudioKind> kind;
    };
    // The ending is matched without regard to case, and only the last one counts, so song.wav.txt
    // has no kind. A name that is nothing but an ending, or has no dot, has none either.
    for (const Case& c : std::vector<Case>{{"song.wav", AudioKind::WAV},
                                           {"SONG.FLAC", AudioKind::FLAC},
                                           {"a/b.ogg", AudioKind::OGG_VORBIS},
                                           {"x.Opus", AudioKind::OPUS},
                                           {"x.mp3", AudioKind::MP3},
                                           {".wav", std::nullopt},
                                           {"song.mid", std::nullopt},
                                           {"song.wav.txt", std::nullopt},
                                           {"wav", std::nullopt}})
        EXPECT_EQ(audio_kind_for(c.name), c.kind) << c.name;

    EXPECT_EQ(default_sample_rate(AudioKind::OPUS), 48000);
    EXPECT_EQ(default_sample_rate(AudioKind::FLAC), 44100);
    // The Opus encoder takes these five input rates and no others, which is why 44100, the default
    // for FLAC, has to be refused for it.
    for (int rate : {8000, 12000, 16000, 24000, 48000})
        EXPECT_TRUE(sample_rate_allowed(AudioKind::OPUS, rate)) << rate;
    for (int rate : {44100, 22050, 96000})
        EXPECT_FALSE(sample_rate_allowed(AudioKind::OPUS, rate)) << rate;
    // What is allowed depends on the kind: 96000 passes for WAV but not for MP3, whose format ends
    // at 48000.
    EXPECT_TRUE(sample_rate_allowed(AudioKind::WAV, 96000));
    EXPECT_FALSE(sample_rate_allowed(AudioKind::WAV, 4000));
    EXPECT_FALSE(sample_rate_allowed(AudioKind::MP3, 96000));
}

TEST(AudioSoundFonts, DefaultsInOrderAndTheFirstThatExists)
{
    auto fonts = default_sound_fonts();
    ASSERT_EQ(fonts.size(), 4u);
    EXPECT_EQ(fonts[0], "/usr/share/sounds/sf2/default-GM.sf2");
    EXPECT_EQ(fonts[1], "/usr/share/sounds/sf3/default-GM.sf3");
    EXPECT_EQ(fonts[2], "/usr/share/sounds/sf2/FluidR3_GM.sf2");
    EXPECT_EQ(fonts[3], "/usr/share/sounds/sf2/TimGM6mb.sf2");
    // The lambda stands in for the test of whether a file exists, so the search order is checked
    // whatever fonts the machine has.
    EXPECT_EQ(first_sound_font([](const std::string&) { return false; }), std::nullopt);
    EXPECT_EQ(first_sound_font([](const std::string& path) { return path.find("TimGM6mb") != std::string::npos; }),
              "/usr/share/sounds/sf2/TimGM6mb.sf2");
    // This lambda accepts both the second and the third default, and the earlier one in the list
    // has to win.
    EXPECT_EQ(first_sound_font([](const std::string& path) { return path.find("sf3") != std::string::npos ||
                                                                    path.find("Fluid") != std::string::npos; }),
              "/usr/share/sounds/sf3/default-GM.sf3");
}

TEST(AudioSoundFonts, MissingAndNotASoundFontAreTold)
{
    TempDir dir;
    std::string text = dir / "notes.sf2";
    save(text, std::vector<std::uint8_t>(512, 'x'));
    std::string riff_wave = dir / "riff.sf2";
    // The container is right but its form type is WAVE, not sfbk, so looking at the RIFF tag alone
    // would not be enough to refuse it.
    save(riff_wave, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
    // A SoundFont's header over nothing that holds.
    std::string hollow = dir / "hollow.sf2";
    std::vector<std::uint8_t> hollow_bytes{'R', 'I', 'F', 'F', 200, 0,   0,   0,   's', 'f', 'b', 'k',
                                           'L', 'I', 'S', 'T', 4,   0,   0,   0,   'I', 'N', 'F', 'O'};
    // The size field says 200, and with the eight bytes of the RIFF header before it that makes
    // 208, so the outer length is consistent. What is lacking is the content, which is why the
    // render below expects a failed load and not a file that is no SoundFont.
    hollow_bytes.resize(208, 0);
    save(hollow, hollow_bytes);
    EXPECT_EQ(check_sound_font(dir / "absent.sf2"), AudioStatus::SOUND_FONT_MISSING);
    EXPECT_EQ(check_sound_font(text), AudioStatus::NOT_A_SOUND_FONT);
    EXPECT_EQ(check_sound_font(riff_wave), AudioStatus::NOT_A_SOUND_FONT);

    struct Case {
        std::string font;
        AudioKind kind;
        int rate;
        std::vector<std::uint8_t> music;
        AudioStatus status;
    };
    std::vector<std::uint8_t> music = phrase();
    // Each row has one thing wrong and expects the status for it. This test is not skipped without
    // the font, so the last two rows need the rate and the music to be refused even where tim_font
    // does not exist.
    for (const Case& c : std::vector<Case>{
             {"", AudioKind::WAV, 44100, music, AudioStatus::NO_SOUND_FONT},
             {dir / "absent.sf2", AudioKind::WAV, 44100, music, AudioStatus::SOUND_FONT_MISSING},
             {text, AudioKind::WAV, 44100, music, AudioStatus::NOT_A_SOUND_FONT},
             {hollow, AudioKind::WAV, 44100, music, AudioStatus::SOUND_FONT_NOT_LOADED},
             {tim_font, AudioKind::OPUS, 44100, music, AudioStatus::RATE_NOT_ALLOWED},
             {tim_font, AudioKind::WAV, 44100, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 0, 0},
              AudioStatus::NOT_MIDI},
         }) {
        AudioSettings settings;
        settings.sound_font = c.font;
        settings.kind = c.kind;
        settings.sample_rate = c.rate;
        Rendered rendered = render(c.music, settings);
        EXPECT_EQ(rendered.result.status, c.status) << c.font;
        // A render refused for one of these reasons must leave the output empty, not holding the
        // start of a sound file.
        EXPECT_TRUE(rendered.output.bytes.empty()) << c.font;
    }
    if (fs::exists(tim_font)) {
        EXPECT_EQ(check_sound_font(tim_font), AudioStatus::OK);
    }
}

TEST(AudioSettingsMapping, ReverbModesTimesAndLevels)
{
    for (ReverbMode mode : {ReverbMode::ROOM, ReverbMode::HALL, ReverbMode::PLATE, ReverbMode::TAP_DELAY}) {
        // Starts below any valid room size, so that time 0 passes the strict comparison too; from
        // there each longer time must give a larger room, within 1.0.
        double last = -1;
        for (std::uint8_t time = 0; time <= 7; ++time) {
            FluidReverb reverb = fluid_reverb_for({mode, time, 3});
            EXPECT_GT(reverb.room_size, last);
            EXPECT_LE(reverb.room_size, 1.0);
            EXPECT_GE(reverb.damp, 0.0);
            EXPECT_LE(reverb.damp, 1.0);
            EXPECT_GT(reverb.width, 0.0);
            EXPECT_GT(reverb.level, 0.0);
            last = reverb.room_size;
        }
        // Level 0 must give exactly 0, which turns the reverb off, while levels 1 and 7 must give
        // the same FluidSynth level.
        EXPECT_EQ(fluid_reverb_for({mode, 5, 0}).level, 0.0);
        EXPECT_EQ(fluid_reverb_for({mode, 5, 7}).level, fluid_reverb_for({mode, 5, 1}).level);
    }
    // A hall is larger than a room at the same time, a plate brighter.
    EXPECT_GT(fluid_reverb_for({ReverbMode::HALL, 5, 3}).room_size,
              fluid_reverb_for({ReverbMode::ROOM, 5, 3}).room_size);
    EXPECT_LT(fluid_reverb_for({ReverbMode::PLATE, 5, 3}).damp, fluid_reverb_for({ReverbMode::ROOM, 5, 3}).damp);

    EXPECT_DOUBLE_EQ(gain_for_master_volume(127), default_gain);
    // A volume above 127 counts as 127 and does not raise the gain past the default.
    EXPECT_DOUBLE_EQ(gain_for_master_volume(200), default_gain);
    EXPECT_DOUBLE_EQ(gain_for_master_volume(0), 0.0);
    // The expected value fits a squared curve: (90/127) squared is about 0.502, which is -5.98 dB.
    // A linear one would give about -3 dB and fail.
    EXPECT_NEAR(20 * std::log10(gain_for_master_volume(90) / default_gain), -6.0, 0.1);
}

TEST(AudioEngine, SoundsAsFluidSynthsOwnRendering)
{
    NEED_FONT();
    if (!have_program("fluidsynth"))
        GTEST_SKIP() << "the fluidsynth program is not installed (scripts/install-deps.sh test)";
    TempDir dir;
    std::string midi = dir / "phrase.mid", theirs = dir / "theirs.wav", ours = dir / "ours.wav";
    save(midi, phrase());
    // Reverb and chorus are switched off with -R 0 and -C 0 and the rate is set to 44100, to match
    // dry_settings; otherwise the two renderings would differ by more than the engine. -F renders
    // to a file instead of a sound device.
    std::string command = "fluidsynth -ni -q -F '" + theirs + "' -r 44100 -R 0 -C 0 '" + tim_font + "' '" + midi +
                          "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Rendered rendered = render(phrase(), dry_settings());
    ASSERT_EQ(rendered.result.status, AudioStatus::OK);
    save(ours, rendered.output.bytes);

    Decoded a = decode(theirs), b = decode(ours);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(b.rate, 44100);
    EXPECT_EQ(b.channels, 2);
    // Theirs stops where the player does, once the notes past the last
    // event have sounded.
    EXPECT_GE(a.frames(), static_cast<std::int64_t>(rendered.result.music_frames));
    std::size_t common = std::min(a.samples.size(), b.samples.size());
    // Asks for more than one second of stereo in common, so that a nearly empty file cannot pass
    // the comparison.
    ASSERT_GT(common, 44100u * 2);
    double signal = 0, difference = 0;
    for (std::size_t i = 0; i < common; ++i) {
        signal += double(a.samples[i]) * a.samples[i];
        difference += double(a.samples[i] - b.samples[i]) * (a.samples[i] - b.samples[i]);
    }
    ASSERT_GT(signal, 0);
    // The energy of the difference relative to that of the signal. Identical samples would mean
    // the logarithm of 0, so -200 stands for them. The limit of -40 dB lets the difference have
    // one ten-thousandth of the signal's energy, about 1% in amplitude.
    double db = difference == 0 ? -200 : 10 * std::log10(difference / signal);
    RecordProperty("difference_db", std::to_string(db));
    std::printf("difference from fluidsynth's own rendering: %.1f dB\n", db);
    EXPECT_LT(db, -40);
}

TEST(AudioEngine, ASongEndsWhenItsSoundHasDiedAway)
{
    NEED_FONT();
    // Runs once dry and once with the longest hall, since the end must follow the sound and not a
    // fixed time after the last note.
    for (bool reverb : {false, true}) {
        AudioSettings settings = dry_settings();
        if (reverb)
            settings.reverb = Mt32Reverb{ReverbMode::HALL, 7, 7};
        Rendered rendered = render(phrase(), settings);
        const AudioResult& r = rendered.result;
        ASSERT_EQ(r.status, AudioStatus::OK);
        EXPECT_EQ(r.ending, AudioEnding::DIED_AWAY);
        // The phrase's last event is at 1920 ticks, two seconds.
        EXPECT_NEAR(static_cast<double>(r.music_frames) / 44100, 2.0, 0.02) << reverb;
        EXPECT_GT(r.frames, r.music_frames);
        EXPECT_DOUBLE_EQ(r.seconds, static_cast<double>(r.frames) / 44100);
        TempDir dir;
        save(dir / "song.wav", rendered.output.bytes);
        Decoded decoded = decode(dir / "song.wav");
        ASSERT_EQ(decoded.frames(), static_cast<std::int64_t>(r.frames));
        // Finds the last frame in which either channel reaches 1e-4, or -80 dB. It has to lie past
        // the end of the music, and at most three seconds of quieter sound may follow it.
        std::int64_t last_loud = -1;
        for (std::int64_t frame = 0; frame < decoded.frames(); ++frame)
            if (std::fabs(decoded.samples[2 * frame]) >= 1e-4f || std::fabs(decoded.samples[2 * frame + 1]) >= 1e-4f)
                last_loud = frame;
        ASSERT_GE(last_loud, 0);
        EXPECT_GT(last_loud, static_cast<std::int64_t>(r.music_frames))
            << "the release and reverb ring past the last note";
        EXPECT_LE(decoded.frames() - last_loud, 3 * 44100) << reverb;
        EXPECT_GT(peak_of(decoded.samples), 0.01f) << "not silent";
        std::printf("%s: music %.2f s, written %.2f s\n", reverb ? "hall reverb" : "dry", r.music_frames / 44100.0,
                    r.seconds);
    }
}

TEST(AudioEngine, AnEndlessLoopFadesOut)
{
    NEED_FONT();
    // A note held past the end: the fade is over sound, not silence.
    std::vector<std::uint8_t> held = smf({{0, {0xC0, 19}}, {0, {0x90, 60, 110}}, {1920, {0xFF, 0x01, 1, 'x'}}});
    // music_seconds is where the fade is expected to begin. Without from_tick that is the end of
    // the track, at 2 seconds; with tick 960 it is 960/960 = 1 second, though the track goes on.
    struct Case {
        std::optional<std::uint32_t> from_tick;
        double fade;
        double music_seconds;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, 8, 2}, {std::nullopt, 2.5, 2}, {960, 3, 1}}) {
        AudioSettings settings = dry_settings();
        settings.endless = true;
        settings.fade_seconds = c.fade;
        settings.fade_from_tick = c.from_tick;
        Rendered rendered = render(held, settings);
        const AudioResult& r = rendered.result;
        ASSERT_EQ(r.status, AudioStatus::OK);
        EXPECT_EQ(r.ending, AudioEnding::FADED);
        EXPECT_NEAR(static_cast<double>(r.music_frames) / 44100, c.music_seconds, 0.02);
        // The fade's length is exact to the frame: 2.5 seconds add 2.5 * 44100 = 110250 frames to
        // those of the music.
        EXPECT_EQ(r.frames, r.music_frames + static_cast<std::uint64_t>(c.fade * 44100));
        TempDir dir;
        save(dir / "song.wav", rendered.output.bytes);
        Decoded decoded = decode(dir / "song.wav");
        ASSERT_EQ(decoded.frames(), static_cast<std::int64_t>(r.frames));
        // Loud at the fade's start, a quarter of the way down (cos: -3 dB
        // at half way), and nothing left at its end.
        auto level_at = [&](std::uint64_t frame) {
            // The samples are interleaved, so frame n starts at index 2n. 4410 samples to each
            // side are 2205 frames, or 50 ms, enough to hold a peak of the note. The frame must
            // lie at least that far from both ends of the file.
            std::vector<float> around(decoded.samples.begin() + 2 * static_cast<std::ptrdiff_t>(frame) - 4410,
                                      decoded.samples.begin() + 2 * static_cast<std::ptrdiff_t>(frame) + 4410);
            return peak_of(around);
        };
        float start = level_at(r.music_frames);
        EXPECT_GT(start, 0.01f);
        float last = 0;
        // The last 441 frames are 10 ms. Their peak must be under 5% of that at the fade's start,
        // so a fade cut short would show here.
        for (std::int64_t frame = decoded.frames() - 441; frame < decoded.frames(); ++frame)
            last = std::max({last, std::fabs(decoded.samples[2 * frame]), std::fabs(decoded.samples[2 * frame + 1])});
        EXPECT_LT(last, start * 0.05f);
    }
}

TEST(AudioEngine, MusicThatWouldClipIsLoweredWhole)
{
    NEED_FONT();
    AudioSettings settings = dry_settings();
    // The high gain drives the 90 notes of loud() past full scale, which the next checks on the
    // peak depend on.
    settings.gain = 3;
    Rendered rendered = render(loud(), settings);
    ASSERT_EQ(rendered.result.status, AudioStatus::OK);
    EXPECT_GT(rendered.result.peak, 1.0);
    EXPECT_GT(rendered.result.lowered_by_db, 0.0);
    // The peak is the one measured before lowering, and the whole song is scaled by its inverse: a
    // peak of 2 would give a gain of 0.5 and a lowering of 6.02 dB.
    EXPECT_NEAR(rendered.result.lowered_by_db, 20 * std::log10(rendered.result.peak), 1e-6);
    EXPECT_NEAR(rendered.result.gain_applied, 1 / rendered.result.peak, 1e-6);
    TempDir dir;
    save(dir / "loud.wav", rendered.output.bytes);
    Decoded decoded = decode(dir / "loud.wav");
    float peak = peak_of(decoded.samples);
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.99f);
    // Tells scaling from clipping. Clipped music would have many samples stuck at the 16-bit
    // maximum of 32767/32768, while scaled music has hardly more than its one loudest.
    std::size_t full = std::count_if(decoded.samples.begin(), decoded.samples.end(),
                                     [](float sample) { return std::fabs(sample) >= 32767.0f / 32768; });
    EXPECT_LE(full, 2u) << "only the loudest sample reaches full scale";

    // The same music at FluidSynth's gain is left as it is.
    Rendered quiet = render(phrase(), dry_settings());
    EXPECT_LT(quiet.result.peak, 1.0);
    // Compared exactly, since music that fits must not be scaled at all, not even by a factor
    // close to 1.
    EXPECT_EQ(quiet.result.gain_applied, 1.0);
    EXPECT_EQ(quiet.result.lowered_by_db, 0.0);
}

TEST(AudioEngine, ALongSongsSamplesGoThroughATemporaryFileAlike)
{
    NEED_FONT();
    AudioSettings settings = dry_settings();
    settings.reverb = Mt32Reverb{};
    settings.gain = 3;
    Rendered kept = render(loud(), settings);
    // The limit is 65536 bytes. One second of stereo at 44100 Hz is 88200 samples, so even at one
    // byte each this song would not fit and has to go to disk.
    settings.memory_bytes = 64 << 10;
    Rendered spilled = render(loud(), settings);
    ASSERT_EQ(kept.result.status, AudioStatus::OK);
    ASSERT_EQ(spilled.result.status, AudioStatus::OK);
    EXPECT_FALSE(kept.result.kept_on_disk);
    EXPECT_TRUE(spilled.result.kept_on_disk);
    EXPECT_GT(spilled.result.lowered_by_db, 0.0);
    // Both renders are also lowered, so equal bytes show that the measured peak and the scaling
    // come out the same from memory and from disk.
    EXPECT_EQ(kept.output.bytes, spilled.output.bytes);
}

TEST(AudioEngine, EveryKindIsReadableByItsTools)
{
    NEED_FONT();
    bool info = have_program("sndfile-info"), opusinfo = have_program("opusinfo");
    struct Case {
        AudioKind kind;
        const char* name;
        int rate;
        const char* tool;
    };
    TempDir dir;
    // Opus appears twice because its rate is a choice among a few: the file must report the rate
    // asked for, 16000 as well as 48000.
    for (const Case& c : std::vector<Case>{{AudioKind::WAV, "song.wav", 44100, "sndfile-info"},
                                           {AudioKind::FLAC, "song.flac", 44100, "sndfile-info"},
                                           {AudioKind::OGG_VORBIS, "song.ogg", 44100, "sndfile-info"},
                                           {AudioKind::OPUS, "song.opus", 48000, "opusinfo"},
                                           {AudioKind::OPUS, "low.opus", 16000, "opusinfo"},
                                           {AudioKind::MP3, "song.mp3", 44100, "sndfile-info"},
                                           {AudioKind::WAV, "fast.wav", 48000, "sndfile-info"}}) {
        AudioSettings settings = dry_settings();
        settings.kind = c.kind;
        settings.sample_rate = c.rate;
        settings.reverb = Mt32Reverb{};
        Rendered rendered = render(phrase(), settings);
        ASSERT_EQ(rendered.result.status, AudioStatus::OK) << c.name;
        EXPECT_EQ(rendered.result.sample_rate, c.rate);
        std::string path = dir / c.name;
        save(path, rendered.output.bytes);
        Decoded decoded = decode(path);
        ASSERT_TRUE(decoded.ok) << c.name;
        EXPECT_EQ(decoded.channels, 2) << c.name;
        EXPECT_EQ(decoded.rate, c.rate) << c.name;
        double seconds = static_cast<double>(decoded.frames()) / decoded.rate;
        // The tolerance leaves room for lossy kinds such as MP3, whose encoders may pad the start
        // and the end.
        EXPECT_NEAR(seconds, rendered.result.seconds, 0.1) << c.name;
        EXPECT_GT(peak_of(decoded.samples), 0.01f) << c.name;
        EXPECT_LT(peak_of(decoded.samples), 1.0f) << c.name;
        std::string tool = c.tool;
        // A tool that is not installed leaves out just its own check for this row; the checks
        // through libsndfile above have already run.
        if (tool == "opusinfo" ? !opusinfo : !info) {
            std::printf("%s not checked: %s is not installed (scripts/install-deps.sh test)\n", c.name, c.tool);
            continue;
        }
        std::string command = tool + " '" + path + "' > '" + path + ".txt' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << c.name;
        std::ifstream text(path + ".txt");
        std::string said((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
        // The two programs label the rate differently. The label is searched for together with the
        // number, so that the same digits elsewhere in the text do not count.
        std::string rate_line = tool == "opusinfo" ? "Original sample rate: " : "Sample Rate : ";
        EXPECT_NE(said.find(rate_line + std::to_string(c.rate)), std::string::npos) << said;
    }
}

TEST(AudioEngine, GainReverbAndChorusReachTheSynthesizer)
{
    NEED_FONT();
    // decode has read all samples into memory before the directory is removed at the end of the
    // lambda, so the result outlives the file.
    auto decoded = [](const Rendered& rendered) {
        TempDir dir;
        save(dir / "song.wav", rendered.output.bytes);
        return decode(dir / "song.wav");
    };
    Rendered dry = render(phrase(), dry_settings());
    ASSERT_EQ(dry.result.status, AudioStatus::OK);

    AudioSettings half = dry_settings();
    half.gain = gain_for_master_volume(90);
    Rendered quieter = render(phrase(), half);
    // The synthesizer's output grows in proportion to its gain, so the peaks must stand in the
    // same ratio as the gains, about 0.5 for volume 90.
    EXPECT_NEAR(quieter.result.peak / dry.result.peak, half.gain / default_gain, 0.01);

    AudioSettings silent_reverb = dry_settings();
    silent_reverb.reverb = Mt32Reverb{ReverbMode::HALL, 7, 0};
    EXPECT_EQ(render(phrase(), silent_reverb).output.bytes, dry.output.bytes) << "level 0 is no reverb";

    // Starts from the dry length, so the loop asks for a strict order: dry shorter than a hall of
    // time 0, and that shorter than a hall of time 7.
    std::uint64_t last = dry.result.frames;
    for (std::uint8_t time : {0, 7}) {
        AudioSettings hall = dry_settings();
        hall.reverb = Mt32Reverb{ReverbMode::HALL, time, 3};
        Rendered wet = render(phrase(), hall);
        EXPECT_GT(wet.result.frames, last) << "a longer time rings longer";
        last = wet.result.frames;
    }

    // The chorus is heard where a channel sends to it (controller 93).
    std::vector<std::uint8_t> sent =
        smf({{0, {0xB0, 93, 127}}, {0, {0xC0, 0}}, {0, {0x90, 60, 100}}, {960, {0x80, 60, 0}}});
    AudioSettings chorus = dry_settings();
    Rendered plain = render(sent, chorus);
    // Two plain renders must agree byte for byte; only then can the difference measured below be
    // put down to the chorus.
    EXPECT_EQ(plain.output.bytes, render(sent, chorus).output.bytes) << "the same settings, the same bytes";
    chorus.chorus = true;
    Decoded a = decoded(plain), b = decoded(render(sent, chorus));
    // The chorus may change how long the sound rings, so only the samples both files have are
    // compared, and the sum is divided by their number to make the limit independent of length.
    std::size_t common = std::min(a.samples.size(), b.samples.size());
    double difference = 0;
    for (std::size_t i = 0; i < common; ++i)
        difference += std::fabs(a.samples[i] - b.samples[i]);
    EXPECT_GT(difference / static_cast<double>(common), 1e-4) << "the chorus is heard";
}
