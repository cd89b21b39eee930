// SPDX-License-Identifier: GPL-2.0-or-later
// The audio form's side of the run: its options made ready once (the kind
// of sound, the rate, the SoundFont), and the writers that play each planned
// file's Standard MIDI bytes through the audio engine. Where the engine is
// not built the form is a usage failure.
#pragma once

#include "files.hpp"
#include "run_options.hpp"

#include <string>
#include <vector>

// Whether this build writes audio.
bool audio_built();

// Makes the audio form's options ready, before anything is read: refuses
// an ending or a rate the kind of sound cannot take, and finds the
// SoundFont (named on standard error when it is a default one).
Failure ready_audio(Options& options);

// ".flac", or --audio-format's, for the files over a folder.
std::string audio_extension(const Options& options);

// The files as write_files_together takes them: the audio files played and
// encoded, what became of each into `made` (in the order of `planned`);
// `stop` gives a rendering up. `planned` and `made` must outlive them.
std::vector<NewFile> audio_new_files(const std::vector<PlannedFile>& planned, const Options& options,
                                     std::vector<SoundMade>& made, std::string& why, bool (*stop)());
