// SPDX-License-Identifier: GPL-2.0-or-later
#include "timbre_names.hpp"

#include <algorithm>
#include <array>

namespace {

// The words of a name, in lower case: a word ends at a blank, a mark, a
// change between letters and digits, and where a capital follows a small
// letter ("AcouPiano1" is "acou piano 1", "EPiano" "e piano").
std::vector<std::string> split_words(std::string_view name)
{
    // Every byte outside A-Z, a-z and 0-9 counts as a mark, accented letters included, so it ends
    // a word and is dropped. What comes out is never an empty word, and a word is either all
    // digits or all small letters; add_word and has_all tell the two apart by the first character
    // alone.
    std::vector<std::string> words;
    std::string word;
    // 1 is a small letter, 2 a capital, 3 a digit and 0 anything that separates words. The ranges
    // are written out so that the locale has no say.
    auto kind = [](char c) {
        return c >= 'a' && c <= 'z' ? 1 : c >= 'A' && c <= 'Z' ? 2 : c >= '0' && c <= '9' ? 3 : 0;
    };
    // Marks in a row call it with nothing collected, which must not add an empty word.
    auto end_word = [&] {
        if (!word.empty())
            words.push_back(std::move(word));
        // A string that was moved from holds an unspecified value, so it has to be cleared before
        // letters are added again.
        word.clear();
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        int now = kind(c);
        if (now == 0) {
            end_word();
            continue;
        }
        // The first character has nothing before it and is treated as if a mark came there.
        int before = i > 0 ? kind(name[i - 1]) : 0;
        bool next_small = i + 1 < name.size() && kind(name[i + 1]) == 1;
        // Three borders inside a run of letters and digits: into or out of digits, a small letter
        // before a capital, and the last capital of a run when a small letter follows. In "EPiano"
        // the P has a capital before it and a small letter after it, so "e" ends there; "FX" has
        // no small letter and stays one word.
        if (!word.empty() && ((now == 3) != (before == 3) || (before == 1 && now == 2) ||
                              (before == 2 && now == 2 && next_small)))
            end_word();
        // Only the case is changed here; aliases are left to add_word, so that joined_where_known
        // still sees the words as the name spells them.
        word.push_back(now == 2 ? static_cast<char>(c - 'A' + 'a') : c);
    }
    end_word();
    return words;
}

// An abbreviation or another spelling, and the words it stands for; ""
// for a word that says nothing of the sound.
struct Alias {
    // Compared with a whole word from split_words, so it must be lower case, without blanks or
    // digits.
    std::string_view word;
    // It is split into words but not looked up again in the aliases. "dx" relies on that: it
    // becomes "electric dx", and the "dx" in it stays for the piano qualifier to find. A meaning
    // must therefore be spelt the way the heads and qualifiers spell it.
    std::string_view means;
};

// The first entry with the word wins. Each entry also makes its word a known one, which changes
// how names are joined and taken apart, and an entry of four letters or more becomes a word that
// misspellings can be matched to.
constexpr Alias aliases[] = {
    {"acou", "acoustic"}, {"acous", "acoustic"}, {"ac", "acoustic"}, {"aco", "acoustic"}, {"acc", "accordion"},
    {"accordian", "accordion"}, {"accord", "accordion"}, {"elec", "electric"}, {"el", "electric"},
    {"e", "electric"}, {"elc", "electric"}, {"ele", "electric"}, {"electronic", "electric"},
    {"ep", "electric piano"}, {"epiano", "electric piano"}, {"pno", "piano"}, {"pian", "piano"},
    {"pf", "piano"}, {"pianos", "piano"}, {"org", "organ"}, {"orgn", "organ"}, {"organs", "organ"},
    {"str", "strings"}, {"strs", "strings"}, {"string", "strings"}, {"strg", "strings"},
    {"strgs", "strings"}, {"stg", "strings"}, {"brs", "brass"}, {"brss", "brass"}, {"gtr", "guitar"},
    {"gt", "guitar"}, {"guit", "guitar"}, {"gtar", "guitar"}, {"guitars", "guitar"}, {"bs", "bass"},
    {"syn", "synth"}, {"syth", "synth"}, {"synthe", "synth"}, {"sy", "synth"}, {"synthesizer", "synth"},
    {"orch", "orchestra"}, {"orche", "orchestra"}, {"orchestral", "orchestra"}, {"orchestr", "orchestra"},
    {"orc", "orchestra"}, {"perc", "percussion"}, {"percus", "percussion"}, {"harpsi", "harpsichord"},
    {"hpsd", "harpsichord"}, {"harpsichrd", "harpsichord"}, {"clav", "clavinet"}, {"clavi", "clavinet"},
    {"vibe", "vibraphone"}, {"vibes", "vibraphone"}, {"vib", "vibraphone"}, {"vibraphon", "vibraphone"},
    {"glock", "glockenspiel"}, {"glocken", "glockenspiel"}, {"xylo", "xylophone"}, {"tpt", "trumpet"},
    {"trp", "trumpet"}, {"trpt", "trumpet"}, {"trumpets", "trumpet"}, {"tbn", "trombone"},
    {"trb", "trombone"}, {"tromb", "trombone"}, {"trombones", "trombone"}, {"hrn", "horn"}, {"hn", "horn"},
    {"horns", "horn"}, {"fr", "french"}, {"frn", "french"}, {"engl", "english"}, {"eng", "english"},
    {"saxophone", "sax"}, {"saxes", "sax"}, {"clar", "clarinet"}, {"clari", "clarinet"}, {"clt", "clarinet"},
    {"fl", "flute"}, {"flt", "flute"}, {"flutes", "flute"}, {"picc", "piccolo"}, {"vln", "violin"},
    {"vl", "violin"}, {"violins", "violin"}, {"vla", "viola"}, {"violas", "viola"}, {"vc", "cello"},
    {"vcl", "cello"}, {"cellos", "cello"}, {"celli", "cello"}, {"contrabs", "contrabass"},
    {"dbass", "contrabass"}, {"timp", "timpani"}, {"timpany", "timpani"}, {"pizz", "pizzicato"},
    {"pizzicat", "pizzicato"}, {"trem", "tremolo"}, {"ens", "ensemble"}, {"ensmbl", "ensemble"},
    {"vox", "voice"}, {"voices", "voice"}, {"vocal", "voice"}, {"vocals", "voice"}, {"aah", "aahs"},
    {"ahh", "aahs"}, {"ooh", "oohs"}, {"chorus", "choir"}, {"choral", "chorale"}, {"bells", "bell"},
    {"bel", "bell"}, {"drums", "drum"}, {"drm", "drum"}, {"dr", "drum"}, {"toms", "tom"},
    {"cym", "cymbal"}, {"cymb", "cymbal"}, {"cymbals", "cymbal"}, {"castanet", "castanets"},
    {"bottles", "bottle"}, {"pipes", "pipe"}, {"whistles", "whistle"}, {"whis", "whistle"},
    {"whstl", "whistle"}, {"harps", "harp"}, {"mallets", "mallet"}, {"muted", "mute"}, {"mt", "mute"},
    {"overdrive", "overdriven"}, {"od", "overdriven"}, {"odrive", "overdriven"}, {"dist", "distortion"},
    {"distorted", "distortion"}, {"harmonic", "harmonics"}, {"harm", "harmonics"}, {"fretles", "fretless"},
    {"fretls", "fretless"}, {"sawtooth", "saw"}, {"sqr", "square"}, {"fifths", "fifth"},
    {"brightness", "bright"}, {"brite", "bright"}, {"goblins", "goblin"}, {"echoes", "echo"},
    {"scifi", "sci fi"}, {"metallic", "metal"}, {"polysynth", "poly synth"}, {"newage", "new age"},
    {"effect", "fx"}, {"effects", "fx"}, {"sfx", "fx"}, {"honky", "honkytonk"}, {"shannai", "shanai"},
    {"shenai", "shanai"}, {"shehnai", "shanai"}, {"bagpipes", "bagpipe"}, {"phone", "telephone"},
    {"copter", "helicopter"}, {"gun", "gunshot"}, {"gunshots", "gunshot"}, {"birds", "bird"},
    {"sea", "seashore"}, {"waves", "seashore"}, {"glasses", "glass"}, {"hi", "high"}, {"hgh", "high"},
    {"lo", "low"}, {"md", "mid"}, {"middle", "mid"}, {"clsd", "closed"}, {"cls", "closed"},
    {"close", "closed"}, {"opn", "open"}, {"op", "open"}, {"bd", "kick"}, {"kik", "kick"},
    {"sd", "snare"}, {"snr", "snare"}, {"snar", "snare"}, {"hh", "hihat"}, {"hat", "hihat"},
    {"tamb", "tambourine"}, {"tambo", "tambourine"}, {"tamborine", "tambourine"}, {"cowbel", "cowbell"},
    {"maraca", "maracas"}, {"clave", "claves"}, {"congas", "conga"}, {"bongos", "bongo"},
    {"timbales", "timbale"}, {"timb", "timbale"}, {"claps", "clap"}, {"handclap", "hand clap"},
    {"woodblk", "woodblock"}, {"tri", "triangle"}, {"crsh", "crash"},
    {"grand", "grand piano"}, {"rhodes", "electric piano"}, {"wurlitzer", "electric piano"}, {"dx", "electric dx"},
    {"xylofon", "xylophone"}, {"bx", "box"}, {"ht", "hit"}, {"sx", "sax"}, {"ld", "lead"}, {"pd", "pad"},
    {"bsn", "bassoon"}, {"fagott", "bassoon"}, {"cathedral", "church"}, {"feedback", "distortion"},
    {"blk", "block"}, {"wd", "wood"}, {"rev", "reverse"}, {"cy", "cymbal"}, {"tel", "telephone"},
    {"nz", "noise"}, {"trk", "track"}, {"laugh", "laughing"}, {"footstep", "footsteps"}, {"steps", "footsteps"},
    {"explode", "explosion"}, {"bubble", "bubbles"}, {"ocean", "seashore"}, {"jet", "jet plane"},
    {"heart", "heartbeat"}, {"ukelele", "ukulele"},
    // Words that say nothing of the instrument.
    {"sect", ""}, {"section", ""}, {"solo", ""}, {"soft", ""}, {"hard", ""}, {"the", ""}, {"and", ""},
    {"of", ""}, {"smba", ""}, {"samba", ""}, {"sound", ""}, {"sounds", ""}, {"game", ""}, {"custom", ""},
    {"user", ""}, {"patch", ""}, {"tone", ""}, {"no", ""}, {"my", ""}, {"concert", ""}, {"tonk", ""},
    {"machine", ""}, {"init", ""}, {"memory", ""}, {"wave", ""}, {"waveform", ""},
};

// A word, or words read whole, that name an instrument: the program it is
// (0 to 127), or the drum key. `leads`: the family word of a synth sound
// list ("Lead", "Pad", "FX"), which the words after it only qualify;
// `weak`: a word that names the sound only where nothing else does ("Wind
// Bell" is a bell).
struct Head {
    // Lower case, parted by single blanks, and in the spelling that is left once aliases are
    // replaced: a head "pno" would not be found, as add_word has already made "piano" of it.
    // Several words must stand next to each other and in this order in the name.
    std::string_view words;
    // In the program table this is the program from 0, as gm() gives it; in the drum table it is
    // the key number itself.
    std::uint8_t sound;
    // A name with such a word takes its sound from it wherever it stands: "Lead Bass" is program
    // 87, a lead qualified by "bass", and not a bass.
    bool leads = false;
    // A weak word that is passed over as a head still stands in the reading and can qualify:
    // "Guitar Distortion" drops the head "distortion", then finds it as a qualifier of "guitar"
    // and gives program 30.
    bool weak = false;
};

// Words that choose among the programs of a head: all must be in the name.
struct Qualifier {
    // Must be the same text as the `words` of a head in the table it is paired with, since
    // read_with compares the two strings whole. A qualifier for "hihat" does nothing for "high
    // hat".
    std::string_view head;
    // Their order and place in the name don't matter, unlike those of a head. A number here is
    // looked for among the name's numbers, so "synth 2" fits "SynStr2", read as "synth strings"
    // with the number 2.
    std::string_view words;
    std::uint8_t sound;
};

// Programs counted from 1 as General MIDI lists them.
constexpr std::uint8_t gm(int program) { return static_cast<std::uint8_t>(program - 1); }

// The words also feed known_word and whole_words, for drum names as well as programs. A new word
// here can therefore change how an unrelated name is split, joined or corrected, and not only add
// a sound.
constexpr Head program_heads[] = {
    // Piano
    {"piano", gm(1)}, {"honkytonk", gm(4)}, {"harpsichord", gm(7)}, {"clavinet", gm(8)},
    // Chromatic percussion
    {"celesta", gm(9)}, {"celeste", gm(9)}, {"glockenspiel", gm(10)}, {"music box", gm(11)},
    {"vibraphone", gm(12)}, {"marimba", gm(13)}, {"mallet", gm(13)}, {"xylophone", gm(14)}, {"bell", gm(15)},
    {"chime", gm(15)}, {"chimes", gm(15)}, {"carillon", gm(15)}, {"dulcimer", gm(16)}, {"santur", gm(16)},
    // Organ
    {"organ", gm(17)}, {"drawbar", gm(17)}, {"hammond", gm(17)}, {"harmonium", gm(21)}, {"accordion", gm(22)},
    {"musette", gm(22)}, {"harmonica", gm(23)}, {"bandoneon", gm(24)},
    // Guitar
    {"guitar", gm(25)}, {"ukulele", gm(25)}, {"mandolin", gm(26)}, {"overdriven", gm(30), false, true},
    {"distortion", gm(31), false, true}, {"harmonics", gm(32), false, true},
    // Bass
    {"bass", gm(33)}, {"fretless", gm(36)}, {"bass guitar", gm(34)},
    // Strings
    {"violin", gm(41)}, {"viola", gm(42)}, {"cello", gm(43)}, {"contrabass", gm(44)},
    {"contra bass", gm(44)}, {"double bass", gm(44)}, {"pizzicato", gm(46)}, {"harp", gm(47)},
    {"timpani", gm(48)},
    // Ensemble
    {"strings", gm(49)}, {"orchestra", gm(49)}, {"choir", gm(53)}, {"aahs", gm(53)}, {"chorale", gm(53)},
    {"voice", gm(54)}, {"oohs", gm(54)}, {"singer", gm(54)}, {"orchestra hit", gm(56)}, {"hit", gm(56)},
    // Brass
    {"trumpet", gm(57)}, {"cornet", gm(57)}, {"trombone", gm(58)}, {"tuba", gm(59)}, {"euphonium", gm(59)},
    {"sousaphone", gm(59)}, {"horn", gm(61)},
    {"brass", gm(62)},
    // Reed
    {"sax", gm(66)}, {"oboe", gm(69)}, {"cor anglais", gm(70)}, {"bassoon", gm(71)}, {"clarinet", gm(72)},
    // Pipe
    {"piccolo", gm(73)}, {"flute", gm(74)}, {"recorder", gm(75)}, {"pipe", gm(76)}, {"panflute", gm(76)},
    {"bottle", gm(77)}, {"shakuhachi", gm(78)}, {"whistle", gm(79)}, {"ocarina", gm(80)},
    // Synth lead
    {"lead", gm(81), true}, {"square", gm(81)}, {"saw", gm(82)}, {"calliope", gm(83)}, {"chiff", gm(84)},
    {"charang", gm(85)},
    // Synth pad
    {"pad", gm(89), true}, {"fantasy", gm(89)}, {"fantasia", gm(89)}, {"poly synth", gm(91)}, {"halo", gm(95)},
    {"sweep", gm(96), false, true},
    // Synth effects
    {"fx", gm(97), true}, {"rain", gm(97)}, {"soundtrack", gm(98)}, {"crystal", gm(99)}, {"glass", gm(99)},
    {"atmosphere", gm(100)}, {"goblin", gm(102)}, {"sci fi", gm(104)}, {"track", gm(98), false, true},
    {"bright", gm(101), false, true}, {"echo", gm(103), false, true},
    // Ethnic
    {"sitar", gm(105)}, {"banjo", gm(106)}, {"shamisen", gm(107)}, {"koto", gm(108)}, {"kalimba", gm(109)},
    {"bagpipe", gm(110)}, {"bag pipe", gm(110)}, {"fiddle", gm(111)}, {"shanai", gm(112)}, {"sho", gm(112)},
    // Percussive
    {"tinkle bell", gm(113)}, {"triangle", gm(113)}, {"agogo", gm(114)}, {"steel drum", gm(115)},
    {"woodblock", gm(116)}, {"wood block", gm(116)}, {"castanets", gm(116)}, {"rim", gm(116)},
    {"taiko", gm(117)}, {"taiko drum", gm(117)}, {"tom", gm(118)}, {"drum", gm(119)},
    {"percussion", gm(119)}, {"snare", gm(119)}, {"kick", gm(117)}, {"cymbal", gm(120)},
    // Sound effects
    {"fret noise", gm(121)}, {"breath noise", gm(122)}, {"noise", gm(122)}, {"seashore", gm(123)},
    {"sea shore", gm(123)}, {"bird", gm(124)}, {"telephone", gm(125)}, {"helicopter", gm(126)},
    {"applause", gm(127)}, {"gunshot", gm(128)}, {"gun shot", gm(128)},
    // General MIDI has one program for each kind of sound effect; the
    // others are its variations.
    {"breath", gm(122), false, true}, {"thunder", gm(123), false, true}, {"wind", gm(123), false, true},
    {"storm", gm(123), false, true}, {"surf", gm(123), false, true}, {"stream", gm(123), false, true},
    {"water", gm(123), false, true}, {"bubbles", gm(123), false, true}, {"dog", gm(124), false, true},
    {"bark", gm(124), false, true}, {"horse", gm(124), false, true}, {"gallop", gm(124), false, true},
    {"cat", gm(124), false, true}, {"door", gm(125), false, true}, {"creak", gm(125), false, true},
    {"knock", gm(125), false, true}, {"slam", gm(125), false, true}, {"car", gm(126), false, true},
    {"engine", gm(126), false, true}, {"motor", gm(126), false, true}, {"siren", gm(126), false, true},
    {"train", gm(126), false, true}, {"plane", gm(126), false, true}, {"starship", gm(126), false, true},
    {"laughing", gm(127), false, true}, {"scream", gm(127), false, true}, {"crowd", gm(127), false, true},
    {"cheer", gm(127), false, true}, {"heartbeat", gm(127), false, true}, {"footsteps", gm(127), false, true},
    {"punch", gm(127), false, true}, {"laser", gm(128), false, true}, {"explosion", gm(128), false, true},
    {"bomb", gm(128), false, true},
};

// The entry with the most words that fit wins, and among equally long ones the earlier. The order
// matters: "E.Guitar Mute" fits both "mute" and "electric", and gives program 28 because "mute"
// comes first. General words such as "electric" belong after the particular ones they may appear
// with.
constexpr Qualifier program_qualifiers[] = {
    {"piano", "electric grand", gm(3)}, {"piano", "electric 2", gm(6)}, {"piano", "electric dx", gm(6)},
    {"piano", "bright", gm(2)},
    {"piano", "electric", gm(5)}, {"piano", "honkytonk", gm(4)}, {"piano", "tack", gm(4)},
    {"bell", "tinkle", gm(113)}, {"bell", "tubular", gm(15)}, {"bell", "tube", gm(15)}, {"bell", "agogo", gm(114)},
    {"harp", "blues", gm(23)},
    {"organ", "drawbar", gm(17)}, {"organ", "percussive", gm(18)}, {"organ", "percussion", gm(18)},
    {"organ", "rock", gm(19)}, {"organ", "church", gm(20)}, {"organ", "pipe", gm(20)},
    {"organ", "reed", gm(21)}, {"accordion", "tango", gm(24)},
    {"guitar", "electric jazz", gm(27)}, {"guitar", "electric clean", gm(28)}, {"guitar", "steel", gm(26)},
    {"guitar", "nylon", gm(25)}, {"guitar", "classical", gm(25)}, {"guitar", "folk", gm(26)},
    {"guitar", "jazz", gm(27)}, {"guitar", "clean", gm(28)}, {"guitar", "mute", gm(29)},
    {"guitar", "overdriven", gm(30)}, {"guitar", "distortion", gm(31)}, {"guitar", "harmonics", gm(32)},
    {"guitar", "electric", gm(27)}, {"guitar", "bass", gm(34)}, {"guitar", "12", gm(26)}, {"guitar", "fret", gm(121)},
    {"bass", "electric finger", gm(34)}, {"bass", "finger", gm(34)}, {"bass", "pick", gm(35)},
    {"bass", "electric", gm(35)}, {"bass", "fretless", gm(36)}, {"bass", "slap 2", gm(38)},
    {"bass", "slap", gm(37)}, {"bass", "synth 2", gm(40)}, {"bass", "synth", gm(39)},
    {"bass", "brass", gm(39)}, {"bass", "acid", gm(39)}, {"bass", "moog", gm(39)}, {"bass", "analog", gm(39)},
    {"bass", "acoustic", gm(33)}, {"bass", "upright", gm(33)}, {"bass", "wood", gm(33)},
    {"strings", "synth 2", gm(52)}, {"strings", "synth", gm(51)}, {"strings", "tremolo", gm(45)},
    {"strings", "pizzicato", gm(46)}, {"strings", "ensemble 2", gm(50)}, {"strings", "slow", gm(50)},
    {"voice", "synth", gm(55)}, {"choir", "synth", gm(55)}, {"orchestra", "hit", gm(56)},
    {"trumpet", "mute", gm(60)}, {"horn", "english", gm(70)}, {"horn", "french", gm(61)},
    {"brass", "synth 2", gm(64)}, {"brass", "synth", gm(63)},
    {"sax", "soprano", gm(65)}, {"sax", "alto", gm(66)}, {"sax", "tenor", gm(67)},
    {"sax", "baritone", gm(68)}, {"sax", "bari", gm(68)},
    {"flute", "pan", gm(76)}, {"pipe", "breath", gm(77)}, {"pipe", "pan", gm(76)},
    {"lead", "square", gm(81)}, {"lead", "saw", gm(82)}, {"lead", "calliope", gm(83)},
    {"lead", "chiff", gm(84)}, {"lead", "charang", gm(85)}, {"lead", "voice", gm(86)},
    {"lead", "fifth", gm(87)}, {"lead", "bass", gm(88)},
    {"pad", "new age", gm(89)}, {"pad", "warm", gm(90)}, {"pad", "poly", gm(91)}, {"pad", "choir", gm(92)},
    {"pad", "bowed", gm(93)}, {"pad", "metal", gm(94)}, {"pad", "halo", gm(95)}, {"pad", "sweep", gm(96)},
    {"fx", "rain", gm(97)}, {"fx", "soundtrack", gm(98)}, {"fx", "crystal", gm(99)},
    {"fx", "atmosphere", gm(100)}, {"fx", "bright", gm(101)}, {"fx", "goblin", gm(102)},
    {"fx", "echo", gm(103)}, {"fx", "sci fi", gm(104)},
    {"drum", "steel", gm(115)}, {"drum", "taiko", gm(117)}, {"drum", "bass", gm(117)},
    {"drum", "synth", gm(119)}, {"cymbal", "reverse", gm(120)},
};

// Keys are written as they are, without gm(). A sound that can be spelt as one word or two needs a
// head for each spelling, as "woodblock" and "wood block", because heads are compared word by
// word.
constexpr Head drum_heads[] = {
    {"kick", 36}, {"bass drum", 36}, {"rim", 37}, {"rim shot", 37}, {"side stick", 37}, {"stick", 37},
    {"snare", 38}, {"clap", 39}, {"hand clap", 39}, {"tom", 47}, {"hihat", 42}, {"high hat", 42},
    {"cymbal", 49}, {"crash", 49}, {"ride", 51}, {"chinese", 52}, {"china", 52}, {"tambourine", 54},
    {"splash", 55}, {"cowbell", 56}, {"cow bell", 56}, {"vibraslap", 58}, {"bongo", 60}, {"conga", 63},
    {"timbale", 65}, {"agogo", 67}, {"cabasa", 69}, {"maracas", 70}, {"whistle", 72}, {"guiro", 74},
    {"quijada", 73}, {"claves", 75}, {"woodblock", 76}, {"wood block", 76}, {"cuica", 79},
    {"triangle", 81}, {"drum", 38}, {"timpani", 41},
};

// The same rule of most words, then first entry, holds here: "Low Mid Tom" fits "low", "mid" and
// "low mid", and the two-word entry gives 47, where "Low Tom" gives 41. Heads with two spellings
// have their qualifiers written out for both. "drum" with "bass" serves names in the other order,
// such as "Drum Bass", where the head "bass drum" is not found.
constexpr Qualifier drum_qualifiers[] = {
    {"kick", "acoustic", 35}, {"bass drum", "acoustic", 35},
    {"snare", "electric", 40}, {"snare", "acoustic", 38},
    {"tom", "low floor", 41}, {"tom", "high floor", 43}, {"tom", "low mid", 47}, {"tom", "high mid", 48},
    {"tom", "floor", 41}, {"tom", "low", 41}, {"tom", "mid", 47}, {"tom", "high", 50},
    {"hihat", "pedal", 44}, {"hihat", "open", 46}, {"hihat", "closed", 42},
    {"high hat", "pedal", 44}, {"high hat", "open", 46}, {"high hat", "closed", 42},
    {"cymbal", "ride", 51}, {"cymbal", "crash 2", 57}, {"cymbal", "crash", 49}, {"cymbal", "china", 52},
    {"cymbal", "chinese", 52}, {"cymbal", "splash", 55}, {"ride", "bell", 53}, {"ride", "2", 59},
    {"crash", "2", 57},
    {"bongo", "low", 61}, {"bongo", "high", 60},
    {"conga", "mute high", 62}, {"conga", "open high", 63}, {"conga", "low", 64}, {"conga", "high", 63},
    {"conga", "mute", 62},
    {"timbale", "low", 66}, {"timbale", "high", 65}, {"agogo", "low", 68}, {"agogo", "high", 67},
    {"whistle", "short", 71}, {"whistle", "long", 72}, {"whistle", "s", 71}, {"whistle", "l", 72},
    {"guiro", "short", 73}, {"guiro", "long", 74},
    {"woodblock", "low", 77}, {"woodblock", "high", 76}, {"wood block", "low", 77}, {"wood block", "high", 76},
    {"cuica", "mute", 78}, {"cuica", "open", 79}, {"triangle", "mute", 80}, {"triangle", "open", 81},
    {"drum", "bass", 36}, {"drum", "kick", 36},
};

// One head table with the qualifiers that go with it. The spans only point at the arrays, which
// live as long as the program.
struct Reader {
    std::span<const Head> heads;
    std::span<const Qualifier> qualifiers;
};

// Both readers share read_name and the aliases and differ only in these tables, so "BassDrum" is
// read as the same two words by each: program 116 through the head "drum" and its qualifier
// "bass", key 36 through the head "bass drum".
constexpr Reader program_reader{program_heads, program_qualifiers};
constexpr Reader drum_reader{drum_heads, drum_qualifiers};

// Whether `word` is one the tables read, as it stands or as an alias.
bool known_word(std::string_view word)
{
    // Compares with each blank-separated word of an entry, so "floor" is known from "low floor",
    // though no entry consists of it alone.
    auto in = [&](std::string_view words) {
        for (std::size_t at = 0; at <= words.size();) {
            // Without a further blank, find gives npos and min makes it the end of the text; `at`
            // then goes one past the size and the loop stops.
            std::size_t end = std::min(words.find(' ', at), words.size());
            if (words.substr(at, end - at) == word)
                return true;
            at = end + 1;
        }
        return false;
    };
    // All the tables are searched, whichever reader asked, so what a name's words are does not
    // depend on whether a program or a drum key is wanted.
    for (const Alias& alias : aliases)
        if (alias.word == word)
            return true;
    for (const Head& head : program_heads)
        if (in(head.words))
            return true;
    for (const Qualifier& qualifier : program_qualifiers)
        if (in(qualifier.words))
            return true;
    for (const Head& head : drum_heads)
        if (in(head.words))
            return true;
    for (const Qualifier& qualifier : drum_qualifiers)
        if (in(qualifier.words))
            return true;
    return false;
}

// Two or more known words run together ("bottleblow", "synthstrings"),
// in the fewest pieces; none when they are not.
std::vector<std::string> run_together(const std::string& word)
{
    std::size_t n = word.size();
    // pieces[k] is the fewest known words that make up the first k letters, SIZE_MAX where none
    // do, and from[k] is where the last of them begins. SIZE_MAX has to be ruled out before one is
    // added to it, or it would wrap round to 0 and look like the best.
    std::vector<std::size_t> pieces(n + 1, SIZE_MAX);
    std::vector<std::size_t> from(n + 1, 0);
    // No letters take no pieces; every split grows from here.
    pieces[0] = 0;
    // A piece has at least two letters. The tables know single letters such as "e" and "s", which
    // would otherwise let stray letters pass as words. For "synthstrings", pieces[5] becomes 1
    // with "synth", then pieces[12] becomes 2 with from[12] = 5.
    for (std::size_t end = 2; end <= n; ++end)
        for (std::size_t begin = 0; begin + 2 <= end; ++begin)
            if (pieces[begin] != SIZE_MAX && pieces[begin] + 1 < pieces[end] &&
                known_word(std::string_view(word).substr(begin, end - begin))) {
                pieces[end] = pieces[begin] + 1;
                from[end] = begin;
            }
    // One piece would be the word itself, already known, and there is nothing to take apart.
    if (pieces[n] == SIZE_MAX || pieces[n] < 2)
        return {};
    std::vector<std::string> parts;
    // Walks back from the end over the start of each last piece, so the parts are found in reverse
    // and put in at the front.
    for (std::size_t end = n; end > 0; end = from[end])
        parts.insert(parts.begin(), word.substr(from[end], end - from[end]));
    return parts;
}

// The name's words as the tables read them: aliases replaced, words run
// together taken apart, numbers kept apart from the words.
struct Reading {
    std::vector<std::string> words;   // letters only, in order
    std::vector<std::string> numbers; // as written
};

// A word's first letter and the consonants after it, a letter written twice
// once: what a word with its vowels dropped keeps ("trumpet" "trmpt").
std::string skeleton(std::string_view word)
{
    // The first letter is kept even if it is a vowel, and taking it by substr leaves an empty word
    // empty.
    std::string kept(word.substr(0, 1));
    // Each letter is compared with the last one kept, not with its neighbour, so equal consonants
    // with only vowels between them also count once: "bassoon" gives "bsn" and "cuica" just "c".
    for (char c : word.substr(std::min<std::size_t>(1, word.size())))
        if (std::string_view("aeiou").find(c) == std::string_view::npos && c != kept.back())
            kept.push_back(c);
    return kept;
}

// Whether the letters of `word` all come in `whole` in the same order, with others allowed between
// them: "clrnt" in "clarinet". Taking each letter at the first place it fits is enough, since an
// earlier place leaves more of `whole` for the rest.
bool spelt_within(std::string_view word, std::string_view whole)
{
    std::size_t at = 0;
    for (char c : whole)
        if (at < word.size() && word[at] == c)
            ++at;
    return at == word.size();
}

// Letters put in, left out, changed or two swapped (the optimal string
// alignment distance).
std::size_t misspellings(std::string_view a, std::string_view b)
{
    // d[i][j] is the distance between the first i letters of `a` and the first j of `b`. Row and
    // column 0 stand for an empty beginning, which is reached by leaving out or putting in every
    // letter.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of leaving out a letter of `a`, putting in one of `b`, and setting one
            // against the other, which costs nothing where they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
            // Two neighbours swapped count as one slip: "trupmet" is 1 from "trumpet", where two
            // changed letters would make it 2. likeness relies on that for four-letter words,
            // which are allowed one slip at most.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// How well `word` stands for the whole word `whole`, cut, with vowels
// dropped or misspelt: the share of `whole` it holds, 0 where it does not.
// Both begin with the same letter, as a person's shortening keeps it.
double likeness(std::string_view word, std::string_view whole)
{
    // Fewer than three letters fit too many words to tell anything. The upper length loses no
    // match, since at most two slips are allowed below and each adds one letter at most. An equal
    // word gives 0 too: likeness is for words that are not known as they stand.
    if (word.size() < 3 || word.size() >= whole.size() + 3 || word[0] != whole[0] || word == whole)
        return 0;
    // A shortening must keep the order of the letters and also be the beginning of the word, the
    // beginning of its skeleton, or at least half of its letters; otherwise a few scattered
    // letters would fit many long words. "clrnt" is the skeleton of "clarinet" and scores 5/8 =
    // 0.625.
    if (word.size() < whole.size() && spelt_within(word, whole) &&
        (whole.starts_with(word) || skeleton(whole).starts_with(word) || 2 * word.size() >= whole.size()))
        return static_cast<double>(word.size()) / static_cast<double>(whole.size());
    // Long words may have two slips, middling ones one and short ones none, because a change in a
    // short word soon makes a different word.
    std::size_t allowed = whole.size() >= 8 ? 2 : whole.size() >= 5 ? 1 : 0;
    // A short word with one letter changed is as often another word: only
    // two letters swapped or one written twice are taken for a slip.
    if (whole.size() == 4 && word.size() >= 4) {
        // Sorted letters that agree show that no letter was changed, only moved; the distance
        // below then lets through just a swap of neighbours. "tuab" has the letters of "tuba" and
        // is one swap away, so it scores 1 - 1/4 = 0.75.
        std::string sorted_word(word), sorted_whole(whole);
        std::sort(sorted_word.begin(), sorted_word.end());
        std::sort(sorted_whole.begin(), sorted_whole.end());
        bool doubled = word.size() == 5 && std::adjacent_find(word.begin(), word.end()) != word.end() &&
                       spelt_within(whole, word);
        allowed = sorted_word == sorted_whole || doubled ? 1 : 0;
    }
    // The distance can't be less than the difference in length, so words too far apart in length
    // are turned away before the table is worked out.
    std::size_t apart = word.size() > whole.size() ? word.size() - whole.size() : whole.size() - word.size();
    if (allowed == 0 || apart > allowed)
        return 0;
    std::size_t wrong = misspellings(word, whole);
    // Fewer slips in a longer word score higher: "trumpat" is one letter from "trumpet" and gets 1
    // - 1/7, about 0.86. Scores of cut and of misspelt words are compared directly in likest.
    if (wrong <= allowed)
        return 1.0 - static_cast<double>(wrong) / static_cast<double>(whole.size());
    return 0;
}

// The words a cut or misspelt word is matched to: every word of the tables,
// and the aliases of four letters or more.
const std::vector<std::string>& whole_words()
{
    // Built once, on the first call, and kept to the end of the program, so the reference that is
    // returned stays valid.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> all;
        auto add = [&](std::string_view text) {
            for (std::string& word : split_words(text))
                if (word.size() >= 3 && word[0] >= 'a')
                    all.push_back(std::move(word));
        };
        for (const Head& head : program_heads)
            add(head.words);
        for (const Qualifier& qualifier : program_qualifiers)
            add(qualifier.words);
        for (const Head& head : drum_heads)
            add(head.words);
        for (const Qualifier& qualifier : drum_qualifiers)
            add(qualifier.words);
        // The alias itself is added and not what it means; read_name passes the chosen word
        // through add_word again, which replaces it.
        for (const Alias& alias : aliases)
            if (alias.word.size() >= 4)
                add(alias.word);
        // Sorting brings equal words together for unique, as many stand in several tables. It also
        // settles ties: likest keeps the order, so the first candidate is the first by the
        // alphabet.
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    return words;
}

// The whole words most like `word`, all equally.
std::vector<std::string> likest(const std::string& word)
{
    std::vector<std::string> best;
    double most = 0;
    for (const std::string& whole : whole_words()) {
        double like = likeness(word, whole);
        // A score of 0 is no match at all and must not get in while `most` is still 0. Equal
        // scores pass on to be added beside the earlier ones; a higher one empties the list first.
        if (like <= 0 || like < most)
            continue;
        if (like > most)
            best.clear();
        most = like;
        best.push_back(whole);
    }
    return best;
}

// A word matched by likeness, its place in the words, until the others are
// read.
struct Unsure {
    // The place of the empty string that add_word left in Reading::words. It holds as long as
    // nothing before it is put in or taken out.
    std::size_t at;
    std::vector<std::string> candidates;
};

// Adds one word to the reading: a number goes to the numbers, an alias becomes its meaning, a
// known word stays. At depth 0 an unknown word is first taken apart and then matched by likeness;
// at depth 1, used for the parts and for a chosen candidate, neither is tried again, so the call
// goes one level deep. A word that nothing fits is kept, and keeps its neighbours from being read
// as one head.
void add_word(Reading& reading, const std::string& word, int depth, std::vector<Unsure>* unsure = nullptr)
{
    if (word[0] >= '0' && word[0] <= '9') {
        // Leading zeros are dropped so that "02" fits a qualifier's "2"; a number of zeros only
        // keeps its last one.
        reading.numbers.push_back(word.substr(word.find_first_not_of('0') == std::string::npos
                                                  ? word.size() - 1
                                                  : word.find_first_not_of('0')));
        return;
    }
    for (const Alias& alias : aliases)
        if (alias.word == word) {
            // An empty meaning has no words, so the word leaves the reading and the words around
            // it become neighbours.
            for (const std::string& part : split_words(alias.means))
                reading.words.push_back(part);
            return;
        }
    if (depth == 0 && !known_word(word)) {
        // Tried before likeness, because pieces that are known exactly say more than a resemblance
        // to one word.
        if (std::vector<std::string> parts = run_together(word); !parts.empty()) {
            for (const std::string& part : parts)
                add_word(reading, part, 1);
            return;
        }
        if (std::vector<std::string> candidates = likest(word); unsure && !candidates.empty()) {
            // The choice waits for the rest of the name, as a word further on may decide it. An
            // empty string holds the place so that the order of the words, which heads of several
            // words depend on, is kept.
            unsure->push_back({reading.words.size(), std::move(candidates)});
            reading.words.emplace_back();
            return;
        }
    }
    reading.words.push_back(word);
}

// Of words equally like a cut one, the one that qualifies an instrument the
// name names ("GtrHarmnc": harmonics, not harmonica), else the first.
const std::string& chosen_candidate(const Unsure& unsure, const Reading& reading)
{
    // Whether every word of a head stands in the reading. Words still undecided are empty strings
    // there and fit none.
    auto named = [&](std::string_view words) {
        for (const std::string& word : split_words(words))
            if (std::find(reading.words.begin(), reading.words.end(), word) == reading.words.end())
                return false;
        return true;
    };
    auto qualifies = [&](const std::string& candidate) {
        auto in = [&](std::span<const Qualifier> qualifiers) {
            return std::any_of(qualifiers.begin(), qualifiers.end(), [&](const Qualifier& q) {
                std::vector<std::string> words = split_words(q.words);
                return std::find(words.begin(), words.end(), candidate) != words.end() && named(q.head);
            });
        };
        // Both tables are asked, as the reading is made without knowing whether a program or a
        // drum key is wanted.
        return in(program_qualifiers) || in(drum_qualifiers);
    };
    // The candidates are in alphabetical order, so the first that qualifies wins, and without one
    // the first of all. The list must not be empty; add_word stores only lists that have something
    // in them.
    auto found = std::find_if(unsure.candidates.begin(), unsure.candidates.end(), qualifies);
    return found != unsure.candidates.end() ? *found : unsure.candidates.front();
}

// Two words that make one the tables know ("Over Drive", "HeartBeat") are
// read as that one.
std::vector<std::string> joined_where_known(std::vector<std::string> words)
{
    // Numbers are not joined to anything: a word from split_words that does not begin with a small
    // letter is digits.
    auto letters = [](const std::string& word) { return !word.empty() && word[0] >= 'a'; };
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        // Two words that are both known stay apart, since each already has a meaning of its own.
        // "heart" is known but "beat" is not, so "HeartBeat" is joined.
        if (!letters(words[i]) || !letters(words[i + 1]) || (known_word(words[i]) && known_word(words[i + 1])))
            continue;
        if (std::string both = words[i] + words[i + 1]; known_word(both)) {
            words[i] = std::move(both);
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    return words;
}

Reading read_name(std::string_view name)
{
    Reading reading;
    std::vector<Unsure> unsure;
    // Joining comes first: once add_word has replaced an alias or guessed at an odd half such as
    // "over", the spelling needed to recognise "overdrive" is gone.
    for (const std::string& word : joined_where_known(split_words(name)))
        add_word(reading, word, 0, &unsure);
    // From the last, so that the places of the others hold.
    for (auto it = unsure.rbegin(); it != unsure.rend(); ++it) {
        Reading part;
        // Candidates can be aliases, so the chosen one goes through add_word at depth 1 and may
        // turn into several words, one or none. `reading` already holds the words decided after
        // this one, which can therefore help to choose it.
        add_word(part, chosen_candidate(*it, reading), 1);
        auto at = reading.words.begin() + static_cast<std::ptrdiff_t>(it->at);
        // Erasing makes the iterator invalid; the one it returns points to the same place, where
        // the new words go in.
        at = reading.words.erase(at);
        reading.words.insert(at, part.words.begin(), part.words.end());
    }
    std::erase(reading.words, std::string());
    return reading;
}

// Whether every word of a qualifier is in the name, in any place. Numbers are looked for only
// among the numbers and compared as text, which works because add_word has taken off their leading
// zeros.
bool has_all(const Reading& reading, std::string_view words)
{
    for (const std::string& word : split_words(words)) {
        bool number = word[0] >= '0' && word[0] <= '9';
        const std::vector<std::string>& among = number ? reading.numbers : reading.words;
        if (std::find(among.begin(), among.end(), word) == among.end())
            return false;
    }
    return true;
}

// Where a head stands in the name.
struct Found {
    // Points into one of the constant head tables, so it outlives the reading.
    const Head* head;
    // `begin` and `end` count the words of the reading, with `end` one past the last: in "steel
    // drum" the head of both words has 0 and 2, the head "drum" 1 and 2.
    std::size_t begin;
    std::size_t end;
};

// Finds every head in the name, settles on one, then lets the qualifiers of that head refine its
// sound. "E.Piano 2" reads as "electric piano" with the number 2; the head is "piano", "electric
// 2" beats "electric" by having more words, and the program is 5 instead of the head's own 0.
// Without any head the result is nullopt, whatever qualifiers are there.
std::optional<std::uint8_t> read_with(const Reader& reader, std::string_view name)
{
    Reading reading = read_name(name);
    std::vector<Found> found;
    for (const Head& head : reader.heads) {
        std::vector<std::string> words = split_words(head.words);
        // The sizes are unsigned, so the bound is written as a sum: subtracting a long head from a
        // short name would wrap round. A head is noted at each place it stands.
        for (std::size_t at = 0; at + words.size() <= reading.words.size(); ++at)
            if (std::equal(words.begin(), words.end(), reading.words.begin() + static_cast<std::ptrdiff_t>(at)))
                found.push_back({&head, at, at + words.size()});
    }
    // Words read whole come before the words in them.
    std::erase_if(found, [&](const Found& f) {
        return std::any_of(found.begin(), found.end(), [&](const Found& g) {
            return g.end - g.begin > f.end - f.begin && g.begin <= f.begin && f.end <= g.end;
        });
    });
    // A weak word names the sound only where no other does.
    if (std::any_of(found.begin(), found.end(), [](const Found& f) { return !f.head->weak; }))
        std::erase_if(found, [](const Found& f) { return f.head->weak; });
    if (found.empty())
        return std::nullopt;
    // A sound list's family word leads; otherwise the last instrument named
    // is the one the others qualify ("Brass Bass" is a bass).
    const Found* chosen = &found.front();
    // `found` follows the order of the table, so with two family words the one listed first leads,
    // not the one that comes first in the name: "Pad Lead" is a lead.
    auto leading = std::find_if(found.begin(), found.end(), [](const Found& f) { return f.head->leads; });
    if (leading != found.end()) {
        chosen = &*leading;
    } else {
        for (const Found& f : found)
            if (f.end > chosen->end || (f.end == chosen->end && f.begin < chosen->begin))
                chosen = &f;
    }
    const Qualifier* best = nullptr;
    std::size_t best_words = 0;
    for (const Qualifier& qualifier : reader.qualifiers) {
        // The whole reading is searched, so other instruments named can qualify as well: in "Brass
        // Bass" the head is "bass", its qualifier "brass" fits, and the program is 38.
        if (qualifier.head != chosen->head->words || !has_all(reading, qualifier.words))
            continue;
        std::size_t words = split_words(qualifier.words).size();
        // Only more words replace the best so far, which is why the earlier of two equally long
        // qualifiers stays.
        if (words > best_words) {
            best = &qualifier;
            best_words = words;
        }
    }
    return best ? best->sound : chosen->head->sound;
}

// The form in which names of the map are stored and looked up: no blanks, tabs or zero bytes at
// either end, and A to Z made small. Blanks inside are left alone, so two between words don't
// match one. Both sides must go through here, or names that differ only in case would not meet.
std::string matched_name(std::string_view name)
{
    // Zero bytes count as blanks so that a name padded with them to a fixed length equals the same
    // name without padding.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    std::string text(name);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

// The program is counted from 0; nullopt means that no instrument was recognised.
std::optional<std::uint8_t> program_from_name(std::string_view name) { return read_with(program_reader, name); }

// The same reading of the words as for a program, but against the drum heads, whose numbers are
// keys.
std::optional<std::uint8_t> drum_key_from_name(std::string_view name) { return read_with(drum_reader, name); }

// Matches the whole name, apart from case and padding, without aliases or guesses. Where a name
// stands on several lines the first counts. The pointer leads into the map's own lines, so it is
// good only while they are left unchanged; nullptr means no line has the name.
const TimbreMapLine* TimbreMap::find(std::string_view name) const
{
    std::string wanted = matched_name(name);
    for (const TimbreMapLine& line : lines)
        if (line.name == wanted)
            return &line;
    return nullptr;
}

// Reads lines of the form name = program, with the name in quotes or without. The first bad line
// ends the reading and is returned with its number and what is wrong; the map then holds the lines
// before it, so a caller that wants all or nothing has to drop it. A name given twice is not
// refused.
TimbreMapProblem parse_timbre_map(std::span<const std::uint8_t> text, TimbreMap& map)
{
    // Cleared first, so that a map used again does not keep lines of an earlier text.
    map.lines.clear();
    std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    std::size_t number = 0;
    for (std::size_t at = 0; at < all.size();) {
        // The last line may lack its newline; the end of the text then closes it. A newline at the
        // very end does not start another line.
        std::size_t end = std::min(all.find('\n', at), all.size());
        std::string_view line = all.substr(at, end - at);
        at = end + 1;
        // Counted before blank lines and comments are skipped, so that the number is the one an
        // editor shows, beginning at 1.
        ++number;
        // Lines that end in "\r\n" leave the "\r" behind, which would otherwise make a blank line
        // look like a name.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string name;
        std::size_t i = 0;
        auto skip_blanks = [&] {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
        };
        skip_blanks();
        if (i == line.size() || line[i] == '#')
            continue;
        // Quotes let a name contain '=' or '#'. There is no escape, so the name ends at the next
        // quote, and only blanks may come between that and the '='.
        if (line[i] == '"') {
            std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos)
                return {number, "its name's quotes are not closed"};
            name = std::string(line.substr(i + 1, close - i - 1));
            i = close + 1;
            skip_blanks();
            if (i == line.size() || line[i] != '=')
                return {number, "it has no '=' after its name"};
        } else {
            std::size_t equals = line.find('=', i);
            std::size_t comment = line.find('#', i);
            // A '#' before the '=' begins a comment and leaves the line without a program. Without
            // a '#', `comment` is npos, which is never less than `equals`.
            if (equals == std::string_view::npos || comment < equals)
                return {number, "it has no '='"};
            name = std::string(line.substr(i, equals - i));
            i = equals;
        }
        ++i; // the '='
        std::string_view rest = line.substr(i);
        // With no '#' find gives npos and substr keeps the whole rest.
        rest = rest.substr(0, rest.find('#'));
        std::string value = matched_name(rest);
        // Only one to three digits get through, so stoi below can neither throw nor overflow;
        // signs and inner blanks are refused. "007" passes and is 7.
        if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos)
            return {number, "its program is not a number from 1 to 128"};
        int program = std::stoi(value);
        if (program < 1 || program > 128)
            return {number, "its program is not a number from 1 to 128"};
        // Trimmed after the quotes are gone, so blanks just inside them don't count either, and
        // the length below is that of the name as it will be compared.
        name = matched_name(name);
        if (name.empty())
            return {number, "its name is empty"};
        if (name.size() > 10)
            return {number, "its name is longer than the 10 characters of a timbre's"};
        // The file counts programs from 1 and the rest of the code from 0: "= 128" is stored as
        // 127. The range was checked above, so the value fits the byte.
        map.lines.push_back({name, static_cast<std::uint8_t>(program - 1), number});
    }
    return {};
}

// The map comes first, so that its author can overrule what the words suggest; only a name it
// lacks is read for instruments. `map` may be null, which leaves the words alone to decide. When
// neither gives a program the result is a default TimbreChoice.
TimbreChoice choose_program(std::string_view name, const TimbreMap* map)
{
    if (map)
        if (const TimbreMapLine* line = map->find(name))
            return {line->program, ChosenBy::TIMBRE_MAP, line->line};
    if (std::optional<std::uint8_t> program = program_from_name(name))
        return {program, ChosenBy::NAME, 0};
    return {};
}

// The map gives programs only, so a drum key comes from the words of the name alone.
std::optional<std::uint8_t> choose_drum_key(std::string_view name) { return drum_key_from_name(name); }
