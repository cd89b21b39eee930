// SPDX-License-Identifier: GPL-2.0-or-later
// What a run of kalven-check is asked to do, as its command line said it:
// how each file is checked or written and shown, and what the run is over.
#pragma once

#include "file_form.hpp"

#include <cstdint>
#include <string>
#include <vector>

// --write-audio's own options, and what is made of them before the run.
struct AudioOptions {
    std::string sound_font;  // --soundfont FILE; once ready, the one found when none was named
    unsigned rate = 0;       // --rate HZ; 0: the kind's own
    double fade = 8;         // --fade SECONDS
    std::string format;      // --audio-format: over a folder, the kind of sound ("" for flac)
};

struct Options {
    FormOptions file; // how each file is checked or written, and shown
    std::uint64_t max_size = default_max_size;
    bool map_named = false; // by --map; else the map is looked for
    bool force = false;
    bool each = false;
    unsigned jobs = 0; // 0: as many as the machine has
    bool help = false;
    bool version = false;
    bool collection = false; // a run over a collection, not one file's
    std::string timbres; // --timbres FILE, "" for none
    std::string setup;   // --setup FILE, "" for none
    std::size_t setup_song = 0; // --setup-song K, from 1; 0 for every song's messages
    AudioOptions audio;
    std::string destination;
    std::vector<std::string> names;

    bool writes() const { return writing_form(file.form) != nullptr; }
};
