// SPDX-License-Identifier: GPL-2.0-or-later
// The audio engine alone, for bench/audio.sh: plays a Standard MIDI file
// through a SoundFont into the kind its destination's ending names, with
// FluidSynth's own reverb and chorus on as its command line has them, and
// prints the result's figures.
//   audio_render SOUNDFONT SOURCE.mid DESTINATION
#include "audio.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// The caller's side of the engine's output: a seekable file.
class FileOutput final : public AudioOutput {
public:
    explicit FileOutput(std::FILE* file) : file(file) {}
    std::int64_t write(const void* bytes, std::int64_t count) override
    {
        return static_cast<std::int64_t>(std::fwrite(bytes, 1, static_cast<std::size_t>(count), file));
    }
    std::int64_t read(void* bytes, std::int64_t count) override
    {
        return static_cast<std::int64_t>(std::fread(bytes, 1, static_cast<std::size_t>(count), file));
    }
    std::int64_t seek(std::int64_t offset, From from) override
    {
        int whence = from == From::START ? SEEK_SET : from == From::CURRENT ? SEEK_CUR : SEEK_END;
        return std::fseek(file, offset, whence) == 0 ? std::ftell(file) : -1;
    }
    std::int64_t tell() override { return std::ftell(file); }
    std::int64_t length() override
    {
        long here = std::ftell(file);
        std::fseek(file, 0, SEEK_END);
        long end = std::ftell(file);
        std::fseek(file, here, SEEK_SET);
        return end;
    }

private:
    std::FILE* file;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: audio_render SOUNDFONT SOURCE.mid DESTINATION\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<std::uint8_t> music((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AudioSettings settings;
    settings.sound_font = argv[1];
    settings.kind = audio_kind_for(argv[3]).value_or(AudioKind::WAV);
    settings.sample_rate = default_sample_rate(settings.kind);
    settings.reverb = Mt32Reverb{};
    settings.chorus = true;
    std::FILE* file = std::fopen(argv[3], "w+b");
    if (!file) {
        std::perror(argv[3]);
        return 1;
    }
    FileOutput output(file);
    AudioResult result = render_audio(music, settings, output);
    if (std::fclose(file) != 0 && result.status == AudioStatus::OK)
        result.status = AudioStatus::WRITE_FAILED;
    std::printf("status %d seconds %.2f music %.2f peak %.4f lowered %.2f dB on_disk %d\n",
                static_cast<int>(result.status), result.seconds,
                static_cast<double>(result.music_frames) / result.sample_rate, result.peak, result.lowered_by_db,
                result.kept_on_disk ? 1 : 0);
    return result.status == AudioStatus::OK ? 0 : 1;
}
