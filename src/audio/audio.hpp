// SPDX-License-Identifier: GPL-2.0-or-later
// A rendering for General MIDI played through FluidSynth with a SoundFont and
// written as audio by libsndfile. The engine takes the Standard MIDI file's
// bytes and writes the encoded sound to an output the caller gives; the only
// file it opens is the SoundFont (and, for a long song, a temporary file for
// its samples). Its results are values; the report layer words them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class AudioKind : std::uint8_t { WAV, FLAC, OGG_VORBIS, OPUS, MP3 };

// The kind a destination's ending names (.wav, .flac, .ogg, .opus, .mp3, in
// any case); none for another ending.
std::optional<AudioKind> audio_kind_for(std::string_view destination);
// 48,000 Hz for Opus, 44,100 Hz for the others.
int default_sample_rate(AudioKind kind);
// Opus takes 8000, 12000, 16000, 24000 and 48000 Hz; the others 8000 to 96000.
bool sample_rate_allowed(AudioKind kind, int rate);

// The SoundFonts tried when none is given, in order.
std::span<const std::string_view> default_sound_fonts();
// The first of them that `exists` says is there.
std::optional<std::string> first_sound_font(const std::function<bool(const std::string&)>& exists);
std::optional<std::string> first_sound_font();

enum class AudioStatus : std::uint8_t {
    OK,
    NO_SOUND_FONT,         // none given and none of the defaults exists
    SOUND_FONT_MISSING,    // the file given is not there
    NOT_A_SOUND_FONT,      // it is there but is neither SF2 nor SF3
    SOUND_FONT_NOT_LOADED, // FluidSynth took it for one and could not load it
    NOT_MIDI,              // the bytes are no Standard MIDI file
    RATE_NOT_ALLOWED,      // the kind does not take the sample rate
    SYNTH_FAILED,          // FluidSynth could not be set up
    TEMPORARY_FAILED,      // the temporary file for a long song
    ENCODER_FAILED,        // libsndfile refused the kind or failed encoding
    WRITE_FAILED,          // the output refused bytes
    STOPPED,               // the settings' stop asked it to
};

// Whether `path` is a SoundFont: OK, SOUND_FONT_MISSING or NOT_A_SOUND_FONT.
AudioStatus check_sound_font(const std::string& path);

// The MT-32's reverb: its mode, time and level (0 to 7 each) as the system
// area holds them; the power-on setting is room, 5, 3.
enum class ReverbMode : std::uint8_t { ROOM, HALL, PLATE, TAP_DELAY };
struct Mt32Reverb {
    ReverbMode mode = ReverbMode::ROOM;
    std::uint8_t time = 5;
    std::uint8_t level = 3;
};
// FluidSynth's reverb, in the ranges of its settings synth.reverb.*.
struct FluidReverb {
    double room_size = 0; // 0 to 1
    double damp = 0;      // 0 to 1
    double width = 0;     // 0 to 100
    double level = 0;     // 0 to 1
};
FluidReverb fluid_reverb_for(const Mt32Reverb& reverb);

// FluidSynth's own gain, which its command line uses.
constexpr double default_gain = 0.2;
// The synthesizer's gain for a master volume 0 to 127 (127: default_gain).
double gain_for_master_volume(unsigned volume);

struct AudioSettings {
    AudioKind kind = AudioKind::WAV;
    int sample_rate = 44100;
    std::string sound_font; // a path, as first_sound_font gives or the user names
    double gain = default_gain;
    std::optional<Mt32Reverb> reverb; // none: the reverb off
    bool chorus = false;              // on: FluidSynth's default chorus
    // A song that ends in an endless loop fades out over fade_seconds from
    // fade_from_tick (none: from where the rendering's last track ends);
    // another ends when its sound has died away.
    bool endless = false;
    std::optional<std::uint32_t> fade_from_tick;
    double fade_seconds = 8;
    // The samples kept in memory before they go to a temporary file: 32 MiB
    // is 95 s of stereo at 44,100 Hz, which with FluidSynth's own needs keeps
    // a thread within the SoundFont's size and 64 MiB.
    std::size_t memory_bytes = std::size_t{32} << 20;
    // Asked between blocks: true gives the rendering up, STOPPED.
    std::function<bool()> stop;
};

enum class AudioEnding : std::uint8_t {
    DIED_AWAY, // the sound fell below -80 dBFS
    TAIL_CUT,  // it rang on for the longest tail and was cut there
    FADED,     // the fade of an endless loop
};

struct AudioResult {
    AudioStatus status = AudioStatus::OK;
    AudioEnding ending = AudioEnding::DIED_AWAY;
    int sample_rate = 0;
    std::uint64_t frames = 0;       // written
    std::uint64_t music_frames = 0; // until the player passed the last event (or the fade began)
    double seconds = 0;             // written
    double peak = 0;                // the loudest sample as rendered, 1 = full scale
    double gain_applied = 1;        // the scale the samples were written at, at most 1
    double lowered_by_db = 0;       // -20 log10(gain_applied)
    bool kept_on_disk = false;      // the samples went through a temporary file
};

// Where the encoded sound goes: a seekable stream of bytes, as libsndfile's
// virtual I/O needs it. Each call returns -1 on failure.
class AudioOutput {
public:
    enum class From : std::uint8_t { START, CURRENT, END };
    virtual ~AudioOutput() = default;
    virtual std::int64_t write(const void* bytes, std::int64_t count) = 0; // count written
    virtual std::int64_t read(void* bytes, std::int64_t count) = 0;        // count read
    virtual std::int64_t seek(std::int64_t offset, From from) = 0;         // the new position
    virtual std::int64_t tell() = 0;
    virtual std::int64_t length() = 0;
};

// An output held in memory, for tests and for callers that write it whole.
class MemoryOutput final : public AudioOutput {
public:
    std::vector<unsigned char> bytes;

    std::int64_t write(const void* data, std::int64_t count) override;
    std::int64_t read(void* data, std::int64_t count) override;
    std::int64_t seek(std::int64_t offset, From from) override;
    std::int64_t tell() override { return static_cast<std::int64_t>(position); }
    std::int64_t length() override { return static_cast<std::int64_t>(bytes.size()); }

private:
    std::size_t position = 0;
};

// Plays `smf` through FluidSynth and writes it to `output` as settings.kind.
AudioResult render_audio(std::span<const std::uint8_t> smf, const AudioSettings& settings, AudioOutput& output);
