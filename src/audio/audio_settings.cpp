// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's plain parts: kinds, rates, SoundFonts, reverb and gain.
#include "audio.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

std::optional<AudioKind> audio_kind_for(std::string_view destination)
{
    static constexpr std::array<std::pair<std::string_view, AudioKind>, 5> endings{{
        {".wav", AudioKind::WAV},
        {".flac", AudioKind::FLAC},
        {".ogg", AudioKind::OGG_VORBIS},
        {".opus", AudioKind::OPUS},
        {".mp3", AudioKind::MP3},
    }};
    for (const auto& [ending, kind] : endings) {
        if (destination.size() <= ending.size())
            continue;
        std::string_view tail = destination.substr(destination.size() - ending.size());
        if (std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return kind;
    }
    return std::nullopt;
}

int default_sample_rate(AudioKind kind)
{
    return kind == AudioKind::OPUS ? 48000 : 44100;
}

bool sample_rate_allowed(AudioKind kind, int rate)
{
    if (kind == AudioKind::OPUS)
        return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
    // MPEG layer III has its own nine rates.
    if (kind == AudioKind::MP3)
        return rate == 8000 || rate == 11025 || rate == 12000 || rate == 16000 || rate == 22050 || rate == 24000 ||
               rate == 32000 || rate == 44100 || rate == 48000;
    // FluidSynth's range.
    return rate >= 8000 && rate <= 96000;
}

std::span<const std::string_view> default_sound_fonts()
{
    static constexpr std::array<std::string_view, 4> fonts{
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/sounds/sf3/default-GM.sf3",
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
    };
    return fonts;
}

std::optional<std::string> first_sound_font(const std::function<bool(const std::string&)>& exists)
{
    for (std::string_view font : default_sound_fonts())
        if (std::string path(font); exists(path))
            return path;
    return std::nullopt;
}

std::optional<std::string> first_sound_font()
{
    return first_sound_font([](const std::string& path) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    });
}

namespace {

// A mode's FluidSynth reverb. The MT-32's time (0 to 7) moves the room size
// from `small` to `large`; its level is already in the rendering's reverb
// sends (controller 91 = level x 127 / 7 on every channel), so here it only
// turns the reverb off at 0, lest it count twice.
struct ReverbShape {
    double small, large, damp, width, level;
};
// Room: a small, darker room. Hall: larger and wider, a little damped.
// Plate: bright (hardly damped) and dense. Tap delay: FluidSynth has no
// delay line, so the largest, undamped and widest room stands in for its
// echoes.
constexpr std::array<ReverbShape, 4> reverb_shapes{{
    {0.20, 0.60, 0.50, 0.5, 0.6}, // room
    {0.50, 0.95, 0.30, 1.0, 0.7}, // hall
    {0.40, 0.85, 0.05, 0.8, 0.7}, // plate
    {0.60, 0.98, 0.00, 1.0, 0.5}, // tap delay
}};

} // namespace

FluidReverb fluid_reverb_for(const Mt32Reverb& reverb)
{
    const ReverbShape& shape = reverb_shapes[static_cast<std::size_t>(reverb.mode) & 3];
    double time = std::min<unsigned>(reverb.time, 7) / 7.0;
    return {shape.small + (shape.large - shape.small) * time, shape.damp, shape.width,
            reverb.level == 0 ? 0.0 : shape.level};
}

// FluidSynth ignores the universal master volume message, so master volume
// becomes its gain, on the curve its default modulator gives controller 7
// (40 log10(v / 127) dB, the amplitude's square): 127 is FluidSynth's own
// gain, 90 half of it (-6 dB), 0 silence.
double gain_for_master_volume(unsigned volume)
{
    double share = std::min(volume, 127u) / 127.0;
    return default_gain * share * share;
}
