// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio_files.hpp"

#include "check_output.hpp"
#include "check_report.hpp"
#include "platform.hpp"
#include "writing_forms.hpp"

#if KALVEN_HAS_AUDIO
#include "audio.hpp"
#endif

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// An empty format means none was asked for and gives ".flac"; "ogg" gives ".ogg". Whether the
// format is a known one is not checked here but by the lookup in kind_of.
std::string kind_extension(const std::string& format) { return "." + (format.empty() ? std::string("flac") : format); }

} // namespace

// Stands outside the KALVEN_HAS_AUDIO block because the collection run asks for it whether or not
// the engine is built.
std::string audio_extension(const Options& options) { return kind_extension(options.audio.format); }

#if KALVEN_HAS_AUDIO

bool audio_built() { return true; }

namespace {

// The kind the destination's ending names, or over a folder --audio-format's.
std::optional<AudioKind> kind_of(const Options& options)
{
    // A folder's name tells nothing of the sound, so a made-up file name such as "sound.flac" goes
    // through the same lookup as a real destination.
    if (options.collection)
        return audio_kind_for("sound" + audio_extension(options));
    return audio_kind_for(options.destination);
}

// OK becomes an empty Failure, which tests as false, so ready_audio can return or test the result
// directly. A status without a case of its own is told as a file that is no SoundFont.
Failure sound_font_failure(AudioStatus status, const std::string& name)
{
    switch (status) {
    case AudioStatus::NO_SOUND_FONT: {
        std::string tried;
        auto fonts = default_sound_fonts();
        // Joins the names as a sentence does: three fonts give "a, b or c", two give "a or b", and
        // one stands alone because the first takes no separator.
        for (std::size_t i = 0; i < fonts.size(); ++i)
            tried += (i == 0 ? "" : i + 1 == fonts.size() ? " or " : ", ") + std::string(fonts[i]);
        return {.kind = FailureKind::NO_SOUND_FONT, .other = tried};
    }
    case AudioStatus::SOUND_FONT_MISSING:
        return {FailureKind::SOUND_FONT_MISSING, name};
    case AudioStatus::OK:
        return {};
    default:
        return {FailureKind::NOT_A_SOUND_FONT, name};
    }
}

// The default also catches OK and STOPPED, so a caller must deal with those two first, as
// audio_new_files does.
SoundFailure failure_of(AudioStatus status)
{
    switch (status) {
    case AudioStatus::NOT_MIDI:
        return SoundFailure::MIDI;
    case AudioStatus::SYNTH_FAILED:
    case AudioStatus::RATE_NOT_ALLOWED:
        return SoundFailure::SYNTH;
    case AudioStatus::TEMPORARY_FAILED:
        return SoundFailure::TEMPORARY;
    case AudioStatus::ENCODER_FAILED:
        return SoundFailure::ENCODER;
    case AudioStatus::WRITE_FAILED:
        return SoundFailure::WRITE;
    default:
        return SoundFailure::SOUND_FONT;
    }
}

// The encoded sound in a temporary file of its own, so that a long song's
// file is never held in memory whole, then copied to its place. A stream
// that is read after a write, or written after a read, is seeked between.
class SpoolOutput final : public AudioOutput {
public:
    // std::tmpfile gives null when no file can be made, and the other methods use `file`
    // unchecked, so open() must be asked before them. The system removes the file once it is
    // closed.
    SpoolOutput() : file(std::tmpfile()) {}
    ~SpoolOutput() override
    {
        if (file)
            std::fclose(file);
    }
    // A copy would close the same FILE a second time.
    SpoolOutput(const SpoolOutput&) = delete;
    SpoolOutput& operator=(const SpoolOutput&) = delete;
    bool open() const { return file != nullptr; }

    std::int64_t write(const void* bytes, std::int64_t count) override
    {
        if (!switch_to(WRITING))
            return -1;
        return static_cast<std::int64_t>(std::fwrite(bytes, 1, static_cast<std::size_t>(count), file));
    }
    std::int64_t read(void* bytes, std::int64_t count) override
    {
        if (!switch_to(READING))
            return -1;
        return static_cast<std::int64_t>(std::fread(bytes, 1, static_cast<std::size_t>(count), file));
    }
    std::int64_t seek(std::int64_t offset, From from) override
    {
        int whence = from == From::START ? SEEK_SET : from == From::CURRENT ? SEEK_CUR : SEEK_END;
        // After a seek C allows a read or a write alike, so switch_to need not seek again.
        last = SEEKED;
        return std::fseek(file, static_cast<long>(offset), whence) == 0 ? std::ftell(file) : -1;
    }
    std::int64_t tell() override { return std::ftell(file); }
    std::int64_t length() override
    {
        // Measured by going to the end and back, so the caller's position is kept.
        long here = std::ftell(file);
        if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
            return -1;
        long end = std::ftell(file);
        last = SEEKED;
        return std::fseek(file, here, SEEK_SET) == 0 ? end : -1;
    }

    // The whole file, from its start, into `sink`.
    bool copy_to(ByteSink& sink)
    {
        // Called once the rendering is over. Unlike std::rewind, std::fseek leaves the error flag
        // set, so a write that failed earlier still shows in the ferror below.
        if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
            return false;
        std::vector<std::uint8_t> block(256 * 1024);
        for (;;) {
            std::size_t got = std::fread(block.data(), 1, block.size(), file);
            if (got > 0 && !sink.write(std::span(block).first(got)))
                return false;
            // A short block is the end or an error, and only ferror tells which. 600 KiB comes as
            // 256, 256 and 88; exactly 512 KiB needs a third read that gets 0.
            if (got < block.size())
                return std::ferror(file) == 0;
        }
    }

private:
    enum Last : std::uint8_t { SEEKED, READING, WRITING };
    bool switch_to(Last now)
    {
        // A seek by 0 from the current place satisfies C's rule for changing direction on a stream
        // without moving in it.
        if (last != SEEKED && last != now && std::fseek(file, 0, SEEK_CUR) != 0)
            return false;
        last = now;
        return true;
    }
    std::FILE* file;
    Last last = SEEKED;
};

SoundEnding ending_of(AudioEnding ending)
{
    switch (ending) {
    case AudioEnding::DIED_AWAY:
        return SoundEnding::DIED_AWAY;
    case AudioEnding::TAIL_CUT:
        return SoundEnding::TAIL_CUT;
    case AudioEnding::FADED:
        break;
    }
    return SoundEnding::FADED;
}

AudioSettings settings_for(const PlannedFile& file, const Options& options, AudioKind kind, bool (*stop)())
{
    AudioSettings settings;
    settings.kind = kind;
    // A rate of 0 means none was asked for.
    settings.sample_rate = options.audio.rate != 0 ? static_cast<int>(options.audio.rate) : default_sample_rate(kind);
    settings.sound_font = options.audio.sound_font;
    // The volume is scaled and then rounded: 100 gives 127, and 50 gives 63.5, which lround takes
    // up to 64.
    const SoundPlan& sound = file.sound;
    // The MT-32's master volume is 0 to 100, a General MIDI one's 0 to 127.
    settings.gain = gain_for_master_volume(static_cast<unsigned>(std::lround(sound.master_volume * 127.0 / 100)));
    // The mask keeps the two lowest bits, so the value cast is 0 to 3.
    settings.reverb = Mt32Reverb{static_cast<ReverbMode>(sound.reverb_mode & 3), sound.reverb_time, sound.reverb_level};
    settings.endless = sound.endless;
    // A negative tick is raised to 0 before the cast, which would turn -1 into 4294967295.
    if (sound.fade_from_tick)
        settings.fade_from_tick = static_cast<std::uint32_t>(std::max<std::int64_t>(0, *sound.fade_from_tick));
    settings.fade_seconds = options.audio.fade;
    if (stop)
        settings.stop = stop;
    return settings;
}

} // namespace

// Must run before audio_new_files: it leaves in `options` the SoundFont that settings_for hands to
// the engine.
Failure ready_audio(Options& options)
{
    if (options.file.form != FileForm::WRITE_AUDIO)
        return {};
    // For a single file the destination's ending already names the kind.
    if (!options.collection && !options.audio.format.empty())
        return {FailureKind::AUDIO_FORMAT_WITH_ONE_FILE};
    std::optional<AudioKind> kind = kind_of(options);
    // A source that is not there is told first (names given the wrong way
    // round among them); nothing is written of it.
    if (!kind && !options.collection && probe_destination(options.names[0].c_str(), {}) == Probe::ABSENT)
        return {};
    if (!kind)
        return {FailureKind::AUDIO_KIND_UNKNOWN, options.destination};
    if (options.audio.rate != 0 && !sample_rate_allowed(*kind, static_cast<int>(options.audio.rate)))
        return {.kind = *kind == AudioKind::OPUS ? FailureKind::OPUS_RATE : FailureKind::MP3_RATE,
                .name = options.collection ? audio_extension(options) + " sound" : options.destination,
                .number = options.audio.rate};
    // A SoundFont named by the user is checked and the answer is final; a bad one is not replaced
    // by a default.
    if (!options.audio.sound_font.empty())
        return sound_font_failure(check_sound_font(options.audio.sound_font), options.audio.sound_font);
    std::optional<std::string> found = first_sound_font();
    if (!found)
        return sound_font_failure(AudioStatus::NO_SOUND_FONT, "");
    if (Failure failure = sound_font_failure(check_sound_font(*found), *found))
        return failure;
    // Stored and announced only after the check, so the note names a font that will be used.
    options.audio.sound_font = *found;
    note(default_sound_font_note(*found));
    return {};
}

// Nothing is played here. Each returned writer renders its file when it is called with a sink.
std::vector<NewFile> audio_new_files(const std::vector<PlannedFile>& planned, const Options& options,
                                     std::vector<SoundMade>& made, std::string& why, bool (*stop)())
{
    // Sized in full first, since the writers keep references to its elements and a later resize
    // would leave them dangling.
    made.assign(planned.size(), SoundMade{});
    std::optional<AudioKind> kind = kind_of(options);
    std::vector<NewFile> files;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const PlannedFile& file = planned[i];
        if (file.format != FileKind::AUDIO) {
            files.push_back({file.name, [&file](ByteSink& sink) { return sink.write(file.bytes); }});
            continue;
        }
        SoundMade& result = made[i];
        // `kind` and `stop` are captured by value because they end with this call; the rest is by
        // reference and must live until the writers have run.
        files.push_back({file.name, [&file, &options, &result, &why, kind, stop](ByteSink& sink) {
                             AudioSettings settings = settings_for(file, options, kind.value_or(AudioKind::FLAC), stop);
                             SpoolOutput output;
                             if (!output.open()) {
                                 why = sound_failure_words(SoundFailure::TEMPORARY);
                                 return false;
                             }
                             AudioResult rendered = render_audio(file.bytes, settings, output);
                             if (rendered.status != AudioStatus::OK) {
                                 // A stop leaves `why` empty, so that write_file does not tell it
                                 // as a failed rendering.
                                 if (rendered.status != AudioStatus::STOPPED)
                                     why = sound_failure_words(failure_of(rendered.status));
                                 return false;
                             }
                             result.seconds = rendered.seconds;
                             result.sample_rate = rendered.sample_rate;
                             result.gain = settings.gain;
                             result.lowered_by_db = rendered.lowered_by_db;
                             result.ending = ending_of(rendered.ending);
                             result.fade_seconds = settings.fade_seconds;
                             result.sound_font = settings.sound_font;
                             // The sink gets its first byte only after the whole rendering has
                             // succeeded. If this copy fails, `why` stays empty and the failure is
                             // told as one of placing the file.
                             return output.copy_to(sink);
                         }});
    }
    return files;
}

#else

bool audio_built() { return false; }

// Only the audio form is refused; the other forms pass as they do where the engine is built.
Failure ready_audio(Options& options)
{
    if (options.file.form != FileForm::WRITE_AUDIO)
        return {};
#ifdef _WIN32
    return {FailureKind::AUDIO_NOT_ON_WINDOWS};
#else
    return {FailureKind::AUDIO_NOT_BUILT};
#endif
}

std::vector<NewFile> audio_new_files(const std::vector<PlannedFile>&, const Options&, std::vector<SoundMade>&,
                                     std::string& why, bool (*)())
{
    why = sound_failure_words(SoundFailure::SYNTH);
    return {};
}

#endif
