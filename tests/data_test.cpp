// SPDX-License-Identifier: GPL-2.0-or-later
// The shipped map: patchcnv.txt in the loader's exact format, and the table
// in patchcnv.md that tells a person what each line means.
#include "patch_map.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The folder is fixed when the tests are built, so they read the data of the source tree from
// wherever they are run. Binary mode hands over line ends as they are in the file. A file that
// cannot be opened gives an empty string, not an error.
std::string read_data(const std::string& name)
{
    std::ifstream in(std::string(KALVEN_SOURCE_DIR) + "/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Entry 0 is program 1, so a program number from the table is lowered by one before it is looked
// up. The spelling has to agree with the table's last column to the letter.
const char* const gm_names[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet", "Celesta", "Glockenspiel",
    "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion",
    "Harmonica", "Tango Accordion", "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)", "Electric Guitar (clean)", "Electric Guitar (muted)",
    "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics", "Acoustic Bass",
    "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1",
    "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani", "String Ensemble 1",
    "String Ensemble 2", "SynthStrings 1", "SynthStrings 2", "Choir Aahs", "Voice Oohs",
    "Synth Voice", "Orchestra Hit", "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "SynthBrass 1", "SynthBrass 2", "Soprano Sax", "Alto Sax",
    "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet", "Piccolo",
    "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass+lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)",
    "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)", "FX 1 (rain)", "FX 2 (soundtrack)",
    "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)", "FX 6 (goblins)",
    "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba",
    "Bag pipe", "Fiddle", "Shannai", "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal", "Guitar Fret Noise",
    "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot",
};

// Both line and gm count from 1, as a person reads them.
struct TableRow {
    int line;
    std::string mt32_name;
    int gm;
    std::string gm_name;
};

// Takes off spaces only, not tabs. With "  5 " both first and last are 2, and one character is
// kept; a text of nothing but spaces gives an empty one.
std::string trimmed(const std::string& text)
{
    auto first = text.find_first_not_of(' ');
    auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Keeps the lines that open with a bar, one more character and a digit, as "| 12 | ..." does,
// which passes over the heading and the rule below it. A number set two spaces from the bar would
// be passed over as well, and the row count would then fall short of 128.
std::vector<TableRow> table_rows(const std::string& markdown)
{
    std::vector<TableRow> rows;
    std::istringstream lines(markdown);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 2 || line[0] != '|' || !std::isdigit(static_cast<unsigned char>(line[2])))
            continue;
        std::vector<std::string> cells;
        // The leading bar is cut off first, or the first cell would be an empty one before it. "|
        // 1 | A | 5 | B |" gives 1, A, 5 and B.
        std::istringstream cut(line.substr(1));
        std::string cell;
        while (std::getline(cut, cell, '|'))
            cells.push_back(trimmed(cell));
        if (cells.size() < 4)
            continue;
        rows.push_back({std::stoi(cells[0]), cells[1], std::stoi(cells[2]), cells[3]});
    }
    return rows;
}

TEST(ShippedMap, LinesAreBareNumbersFromOneTo128)
{
    const std::string text = read_data("patchcnv.txt");
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    // Only the line feed is taken off, so a carriage return before it stays in the line and fails
    // the digits check.
    while (std::getline(lines, line)) {
        ++count;
        SCOPED_TRACE("line " + std::to_string(count));
        // A line longer than the loader's piece would shift every later entry.
        EXPECT_LE(line.size() + 1, patch_piece_length);
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
        // An empty line becomes 0 and fails the lower bound, where converting it would throw.
        int program = line.empty() ? 0 : std::stoi(line);
        EXPECT_GE(program, 1);
        EXPECT_LE(program, 128);
    }
    EXPECT_EQ(count, 128);
    // Reading by lines gives the same 128 whether or not the last one is closed, so its line feed
    // is checked on its own.
    EXPECT_EQ(text.back(), '\n');
}

TEST(ShippedMap, TableAndFileSayTheSame)
{
    const std::string text = read_data("patchcnv.txt");
    PatchTable loaded{};
    ASSERT_EQ(parse_patch_table(std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          text.size()),
                                false, loaded),
              ExitStatus::COMPLETED);

    const std::vector<TableRow> rows = table_rows(read_data("patchcnv.md"));
    ASSERT_EQ(rows.size(), 128u);
    // Row k describes line k + 1 of the map. The map counts programs from 1 and the loaded table
    // from 0, so a 5 in the row must be a 4 in the table. The range is asserted before the names
    // are looked up, which keeps the index within them.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE("table row " + std::to_string(k + 1));
        EXPECT_EQ(rows[k].line, static_cast<int>(k + 1));
        EXPECT_FALSE(rows[k].mt32_name.empty());
        ASSERT_GE(rows[k].gm, 1);
        ASSERT_LE(rows[k].gm, 128);
        EXPECT_EQ(rows[k].gm_name, gm_names[rows[k].gm - 1]);
        EXPECT_EQ(loaded[k], rows[k].gm - 1);
    }
}

} // namespace
