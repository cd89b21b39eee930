// SPDX-License-Identifier: GPL-2.0-or-later
// The engine: FluidSynth plays the rendering into float samples, which are
// kept (in memory, or in a temporary file past AudioSettings::memory_bytes)
// until the song has ended and its peak is known; then libsndfile writes
// them, the whole song lowered by one gain where it would clip. One gain
// for the whole file, rather than a limiter, leaves the music's own
// dynamics as they are.
#include "audio.hpp"

#include <fluidsynth.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>

std::int64_t MemoryOutput::write(const void* data, std::int64_t count)
{
    if (count < 0)
        return -1;
    std::size_t size = static_cast<std::size_t>(count);
    if (position + size > bytes.size())
        bytes.resize(position + size);
    std::memcpy(bytes.data() + position, data, size);
    position += size;
    return count;
}

std::int64_t MemoryOutput::read(void* data, std::int64_t count)
{
    if (count < 0)
        return -1;
    std::size_t size = std::min(static_cast<std::size_t>(count), bytes.size() - std::min(position, bytes.size()));
    std::memcpy(data, bytes.data() + position, size);
    position += size;
    return static_cast<std::int64_t>(size);
}

std::int64_t MemoryOutput::seek(std::int64_t offset, From from)
{
    std::int64_t base = from == From::START ? 0 : from == From::CURRENT ? static_cast<std::int64_t>(position)
                                                                         : static_cast<std::int64_t>(bytes.size());
    if (base + offset < 0)
        return -1;
    position = static_cast<std::size_t>(base + offset);
    return base + offset;
}

namespace {

// -80 dBFS: below it the sound has died away.
constexpr float quiet = 1e-4f;
// After the player passes the last event: two seconds below -80 dBFS end
// the song, which keeps one of them; thirty seconds of tail at most.
constexpr double quiet_seconds_seen = 2;
constexpr double quiet_seconds_kept = 1;
constexpr double longest_tail_seconds = 30;
constexpr int block_frames = 512;

void silence_fluidsynth()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

struct SettingsFree {
    void operator()(fluid_settings_t* settings) const { delete_fluid_settings(settings); }
};
struct SynthFree {
    void operator()(fluid_synth_t* synth) const { delete_fluid_synth(synth); }
};
struct PlayerFree {
    void operator()(fluid_player_t* player) const { delete_fluid_player(player); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct SoundClose {
    void operator()(SNDFILE* sound) const { sf_close(sound); }
};

// The rendered samples, interleaved stereo, in memory until they pass the
// bound and in a temporary file from then on.
class SampleStore {
public:
    // Reserved whole, so that growing never holds twice the bound; the
    // pages are only taken as the samples fill them.
    explicit SampleStore(std::size_t memory_bytes) : limit(std::max<std::size_t>(memory_bytes / sizeof(float), 4096))
    {
        kept.reserve(limit);
    }

    bool add(const float* samples, std::size_t count)
    {
        if (!file && kept.size() + count > limit) {
            file.reset(std::tmpfile());
            if (!file || !spill())
                return false;
        }
        if (file)
            return std::fwrite(samples, sizeof(float), count, file.get()) == count;
        kept.insert(kept.end(), samples, samples + count);
        return true;
    }
    bool on_disk() const { return file != nullptr; }

    // Calls take(samples, count) over the first `count` samples in order.
    template <typename Take> bool each(std::size_t count, Take&& take)
    {
        if (!file) {
            take(kept.data(), std::min(count, kept.size()));
            return true;
        }
        if (std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
            return false;
        std::vector<float> chunk(std::size_t{1} << 16);
        while (count > 0) {
            std::size_t want = std::min(count, chunk.size());
            if (std::fread(chunk.data(), sizeof(float), want, file.get()) != want)
                return false;
            if (!take(chunk.data(), want))
                return false;
            count -= want;
        }
        return true;
    }

private:
    bool spill()
    {
        bool written = std::fwrite(kept.data(), sizeof(float), kept.size(), file.get()) == kept.size();
        std::vector<float>().swap(kept);
        return written;
    }

    std::size_t limit;
    std::vector<float> kept;
    std::unique_ptr<std::FILE, FileClose> file;
};

int sndfile_format(AudioKind kind)
{
    switch (kind) {
    case AudioKind::WAV:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioKind::FLAC:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioKind::OGG_VORBIS:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioKind::OPUS:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case AudioKind::MP3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

// The loudest a written sample may be: full scale for PCM and FLAC; 1 dB
// under it for the lossy kinds, whose decoders overshoot their input.
double ceiling_for(AudioKind kind)
{
    return kind == AudioKind::WAV || kind == AudioKind::FLAC ? 1.0 : std::pow(10.0, -1.0 / 20);
}

// libsndfile's virtual I/O over the caller's output.
sf_count_t output_length(void* output) { return static_cast<AudioOutput*>(output)->length(); }
sf_count_t output_seek(sf_count_t offset, int whence, void* output)
{
    AudioOutput::From from = whence == SEEK_CUR   ? AudioOutput::From::CURRENT
                             : whence == SEEK_END ? AudioOutput::From::END
                                                  : AudioOutput::From::START;
    return static_cast<AudioOutput*>(output)->seek(offset, from);
}
sf_count_t output_read(void* bytes, sf_count_t count, void* output)
{
    std::int64_t read = static_cast<AudioOutput*>(output)->read(bytes, count);
    return read < 0 ? 0 : read;
}
sf_count_t output_write(const void* bytes, sf_count_t count, void* output)
{
    std::int64_t written = static_cast<AudioOutput*>(output)->write(bytes, count);
    return written < 0 ? 0 : written;
}
sf_count_t output_tell(void* output) { return static_cast<AudioOutput*>(output)->tell(); }

std::unique_ptr<fluid_settings_t, SettingsFree> synth_settings(const AudioSettings& settings)
{
    std::unique_ptr<fluid_settings_t, SettingsFree> made(new_fluid_settings());
    fluid_settings_t* s = made.get();
    if (!s)
        return made;
    // As FluidSynth's own fast rendering: the player keeps time by the
    // samples written, not the clock.
    bool set = fluid_settings_setstr(s, "player.timing-source", "sample") == FLUID_OK &&
               fluid_settings_setint(s, "synth.lock-memory", 0) == FLUID_OK &&
               fluid_settings_setnum(s, "synth.sample-rate", settings.sample_rate) == FLUID_OK &&
               fluid_settings_setnum(s, "synth.gain", std::clamp(settings.gain, 0.0, 10.0)) == FLUID_OK &&
               fluid_settings_setint(s, "synth.chorus.active", settings.chorus ? 1 : 0) == FLUID_OK;
    FluidReverb reverb;
    if (settings.reverb)
        reverb = fluid_reverb_for(*settings.reverb);
    bool reverb_on = settings.reverb && reverb.level > 0;
    set = set && fluid_settings_setint(s, "synth.reverb.active", reverb_on ? 1 : 0) == FLUID_OK;
    if (reverb_on)
        set = set && fluid_settings_setnum(s, "synth.reverb.room-size", reverb.room_size) == FLUID_OK &&
              fluid_settings_setnum(s, "synth.reverb.damp", reverb.damp) == FLUID_OK &&
              fluid_settings_setnum(s, "synth.reverb.width", reverb.width) == FLUID_OK &&
              fluid_settings_setnum(s, "synth.reverb.level", reverb.level) == FLUID_OK;
    if (!set)
        made.reset();
    return made;
}

float block_peak(const float* samples, std::size_t count)
{
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// The last frame of a block at or above -80 dBFS, or -1.
long last_loud_frame(const float* samples, int frames)
{
    for (long frame = frames - 1; frame >= 0; --frame)
        if (std::fabs(samples[2 * frame]) >= quiet || std::fabs(samples[2 * frame + 1]) >= quiet)
            return frame;
    return -1;
}

} // namespace

AudioStatus check_sound_font(const std::string& path)
{
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe)
        return AudioStatus::SOUND_FONT_MISSING;
    std::fclose(probe);
    silence_fluidsynth();
    return fluid_is_soundfont(path.c_str()) ? AudioStatus::OK : AudioStatus::NOT_A_SOUND_FONT;
}

AudioResult render_audio(std::span<const std::uint8_t> smf, const AudioSettings& settings, AudioOutput& output)
{
    AudioResult result;
    result.sample_rate = settings.sample_rate;
    auto fail = [&](AudioStatus status) {
        result.status = status;
        return result;
    };
    if (!sample_rate_allowed(settings.kind, settings.sample_rate))
        return fail(AudioStatus::RATE_NOT_ALLOWED);
    if (smf.size() < 14 || std::memcmp(smf.data(), "MThd", 4) != 0)
        return fail(AudioStatus::NOT_MIDI);
    if (settings.sound_font.empty())
        return fail(AudioStatus::NO_SOUND_FONT);
    if (AudioStatus font = check_sound_font(settings.sound_font); font != AudioStatus::OK)
        return fail(font);
    SF_INFO info{};
    info.samplerate = settings.sample_rate;
    info.channels = 2;
    info.format = sndfile_format(settings.kind);
    if (!sf_format_check(&info))
        return fail(AudioStatus::ENCODER_FAILED);

    silence_fluidsynth();
    auto fluid = synth_settings(settings);
    if (!fluid)
        return fail(AudioStatus::SYNTH_FAILED);
    std::unique_ptr<fluid_synth_t, SynthFree> synth(new_fluid_synth(fluid.get()));
    if (!synth)
        return fail(AudioStatus::SYNTH_FAILED);
    // FluidSynth shares a SoundFont's samples between the synthesizers of a
    // process, but only with a load that finds the first one done: loads at
    // once each take a whole copy, a SoundFont's size a thread.
    static std::mutex loading;
    int loaded;
    {
        std::lock_guard<std::mutex> one_at_a_time(loading);
        loaded = fluid_synth_sfload(synth.get(), settings.sound_font.c_str(), 1);
    }
    if (loaded == FLUID_FAILED)
        return fail(AudioStatus::SOUND_FONT_NOT_LOADED);
    std::unique_ptr<fluid_player_t, PlayerFree> player(new_fluid_player(synth.get()));
    if (!player || fluid_player_add_mem(player.get(), smf.data(), smf.size()) != FLUID_OK ||
        fluid_player_play(player.get()) != FLUID_OK)
        return fail(AudioStatus::SYNTH_FAILED);

    const double rate = settings.sample_rate;
    const std::uint64_t fade_frames =
        settings.endless ? static_cast<std::uint64_t>(std::max(0.0, settings.fade_seconds) * rate) : 0;
    const std::uint64_t quiet_seen = static_cast<std::uint64_t>(quiet_seconds_seen * rate);
    const std::uint64_t quiet_kept = static_cast<std::uint64_t>(quiet_seconds_kept * rate);
    const std::uint64_t longest_tail = static_cast<std::uint64_t>(longest_tail_seconds * rate);

    SampleStore store(settings.memory_bytes);
    std::vector<float> block(2 * block_frames);
    std::uint64_t frames = 0;
    std::optional<std::uint64_t> music_end; // where the player stopped or the fade began
    std::uint64_t loud_end = 0;             // one past the last frame at or above -80 dBFS
    float peak = 0;
    for (;;) {
        if (settings.stop && settings.stop())
            return fail(AudioStatus::STOPPED);
        // The player goes on playing while notes sound past the last event,
        // so the music ends where its ticks do. They are known once the
        // first block has loaded the file.
        if (!music_end && frames > 0) {
            bool playing = fluid_player_get_status(player.get()) == FLUID_PLAYER_PLAYING;
            int end = std::max(0, fluid_player_get_total_ticks(player.get()));
            if (settings.endless && settings.fade_from_tick)
                end = static_cast<int>(
                    std::min<std::uint32_t>(*settings.fade_from_tick, static_cast<std::uint32_t>(end)));
            if (!playing || fluid_player_get_current_tick(player.get()) >= end)
                music_end = frames;
        }
        int count = block_frames;
        if (music_end) {
            std::uint64_t after = frames - *music_end;
            if (settings.endless) {
                if (after >= fade_frames)
                    break;
                count = static_cast<int>(std::min<std::uint64_t>(count, fade_frames - after));
            } else if (frames - std::max(loud_end, *music_end) >= quiet_seen || after >= longest_tail) {
                break;
            }
        }
        if (fluid_synth_write_float(synth.get(), count, block.data(), 0, 2, block.data(), 1, 2) != FLUID_OK)
            return fail(AudioStatus::SYNTH_FAILED);
        if (music_end && settings.endless) {
            // Equal power: cos of a quarter turn over the fade, which sounds
            // even where a linear fade seems to drop at the end.
            for (int frame = 0; frame < count; ++frame) {
                std::uint64_t into = frames + static_cast<std::uint64_t>(frame) - *music_end;
                double at = static_cast<double>(into) / static_cast<double>(fade_frames);
                float fade = static_cast<float>(std::cos(at * std::numbers::pi / 2));
                block[2 * frame] *= fade;
                block[2 * frame + 1] *= fade;
            }
        }
        std::size_t samples = 2 * static_cast<std::size_t>(count);
        peak = std::max(peak, block_peak(block.data(), samples));
        if (long loud = last_loud_frame(block.data(), count); loud >= 0)
            loud_end = frames + static_cast<std::uint64_t>(loud) + 1;
        if (!store.add(block.data(), samples))
            return fail(AudioStatus::TEMPORARY_FAILED);
        frames += static_cast<std::uint64_t>(count);
    }
    fluid_player_stop(player.get());

    std::uint64_t written = frames;
    if (settings.endless) {
        result.ending = AudioEnding::FADED;
    } else if (frames - std::max(loud_end, *music_end) >= quiet_seen) {
        result.ending = AudioEnding::DIED_AWAY;
        written = std::max(loud_end + quiet_kept, *music_end);
        written = std::min(written, frames);
    } else {
        result.ending = AudioEnding::TAIL_CUT;
    }
    result.music_frames = *music_end;
    result.frames = written;
    result.seconds = static_cast<double>(written) / rate;
    result.peak = peak;
    result.kept_on_disk = store.on_disk();
    double ceiling = ceiling_for(settings.kind);
    result.gain_applied = peak > ceiling ? ceiling / peak : 1.0;
    result.lowered_by_db = result.gain_applied < 1 ? -20 * std::log10(result.gain_applied) : 0;

    SF_VIRTUAL_IO io{output_length, output_seek, output_read, output_write, output_tell};
    std::unique_ptr<SNDFILE, SoundClose> sound(sf_open_virtual(&io, SFM_WRITE, &info, &output));
    if (!sound)
        return fail(AudioStatus::ENCODER_FAILED);
    // Clip at the format's limits rather than wrap, for a sample a rounding
    // puts a hair over full scale.
    sf_command(sound.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    float scale = static_cast<float>(result.gain_applied);
    std::vector<float> scaled;
    bool stopped = false;
    bool wrote = store.each(2 * written, [&](const float* samples, std::size_t count) {
        if (settings.stop && settings.stop()) {
            stopped = true;
            return false;
        }
        const float* out = samples;
        if (scale != 1.0f) {
            scaled.assign(samples, samples + count);
            for (float& sample : scaled)
                sample *= scale;
            out = scaled.data();
        }
        sf_count_t want = static_cast<sf_count_t>(count / 2);
        return sf_writef_float(sound.get(), out, want) == want;
    });
    if (stopped)
        return fail(AudioStatus::STOPPED);
    if (!wrote)
        return fail(sf_error(sound.get()) != SF_ERR_NO_ERROR ? AudioStatus::WRITE_FAILED
                                                             : AudioStatus::TEMPORARY_FAILED);
    if (sf_close(sound.release()) != 0)
        return fail(AudioStatus::WRITE_FAILED);
    return result;
}
