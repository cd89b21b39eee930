// SPDX-License-Identifier: GPL-2.0-or-later
// The reading of timbres' names, and the timbre map's text.
#include "timbre_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks how instrument names are turned into General MIDI programs and drum keys, and how a
// timbre map's text overrides that reading. Constant tables pair names with expected answers, and
// the tests run them through program_from_name, drum_key_from_name and choose_program. Tables of
// clear names are held to exact answers, while the preset and voice list tables are scored by
// rates and held to a floor. Tables and map text count programs from 1, but the functions under
// test count from 0, so nearly every comparison shifts by one. The tests share just the constant
// tables and can run in any order.
struct Named {
    const char* name;
    int program; // counted from 1; 0 where the name says nothing
};

// The MT-32's preset names with the example map's programs for them.
const Named mt32_names[] = {
    {"AcouPiano1", 1}, {"AcouPiano2", 2}, {"AcouPiano3", 1}, {"ElecPiano1", 5},
    {"ElecPiano2", 5}, {"ElecPiano3", 5}, {"ElecPiano4", 6}, {"Honkytonk", 4},
    {"Elec Org 1", 17}, {"Elec Org 2", 18}, {"Elec Org 3", 19}, {"Elec Org 4", 17},
    {"Pipe Org 1", 20}, {"Pipe Org 2", 20}, {"Pipe Org 3", 21}, {"Accordion", 22},
    {"Harpsi 1", 7}, {"Harpsi 2", 7}, {"Harpsi 3", 7}, {"Clavi 1", 8},
    {"Clavi 2", 8}, {"Clavi 3", 8}, {"Celesta 1", 9}, {"Celesta 2", 9},
    {"Syn Brass1", 63}, {"Syn Brass2", 64}, {"Syn Brass3", 63}, {"Syn Brass4", 64},
    {"Syn Bass 1", 39}, {"Syn Bass 2", 40}, {"Syn Bass 3", 39}, {"Syn Bass 4", 40},
    {"Fantasy", 89}, {"Harmo Pan", 91}, {"Chorale", 53}, {"Glasses", 99},
    {"Soundtrack", 98}, {"Atmosphere", 100}, {"Warm Bell", 15}, {"Funny Vox", 55},
    {"Echo Bell", 99}, {"Ice Rain", 97}, {"Oboe 2001", 69}, {"Echo Pan", 96},
    {"DoctorSolo", 82}, {"Schooldaze", 88}, {"BellSinger", 113}, {"SquareWave", 81},
    {"Str Sect 1", 49}, {"Str Sect 2", 49}, {"Str Sect 3", 50}, {"Pizzicato", 46},
    {"Violin 1", 41}, {"Violin 2", 41}, {"Cello 1", 43}, {"Cello 2", 43},
    {"Contrabass", 44}, {"Harp 1", 47}, {"Harp 2", 47}, {"Guitar 1", 25},
    {"Guitar 2", 26}, {"Elec Gtr 1", 27}, {"Elec Gtr 2", 28}, {"Sitar", 105},
    {"Acou Bass1", 33}, {"Acou Bass2", 33}, {"Elec Bass1", 35}, {"Elec Bass2", 35},
    {"Slap Bass1", 37}, {"Slap Bass2", 38}, {"Fretless 1", 36}, {"Fretless 2", 36},
    {"Flute 1", 74}, {"Flute 2", 74}, {"Piccolo 1", 73}, {"Piccolo 2", 73},
    {"Recorder", 75}, {"Panpipes", 76}, {"Sax 1", 65}, {"Sax 2", 66},
    {"Sax 3", 67}, {"Sax 4", 68}, {"Clarinet 1", 72}, {"Clarinet 2", 72},
    {"Oboe", 69}, {"Engl Horn", 70}, {"Bassoon", 71}, {"Harmonica", 23},
    {"Trumpet 1", 57}, {"Trumpet 2", 57}, {"Trombone 1", 58}, {"Trombone 2", 58},
    {"Fr Horn 1", 61}, {"Fr Horn 2", 61}, {"Tuba", 59}, {"Brs Sect 1", 62},
    {"Brs Sect 2", 62}, {"Vibe 1", 12}, {"Vibe 2", 12}, {"Syn Mallet", 100},
    {"Wind Bell", 113}, {"Glock", 10}, {"Tube Bell", 15}, {"Xylophone", 14},
    {"Marimba", 13}, {"Koto", 108}, {"Sho", 112}, {"Shakuhachi", 78},
    {"Whistle 1", 79}, {"Whistle 2", 79}, {"BottleBlow", 77}, {"BreathPipe", 77},
    {"Timpani", 48}, {"MelodicTom", 118}, {"Deep Snare", 117}, {"Elec Perc1", 119},
    {"Elec Perc2", 119}, {"Taiko", 117}, {"Taiko Rim", 116}, {"Cymbal", 120},
    {"Castanets", 116}, {"Triangle", 113}, {"Orche Hit", 56}, {"Telephone", 125},
    {"Bird Tweet", 124}, {"OneNoteJam", 95}, {"WaterBells", 99}, {"JungleTune", 122},};

// Every General MIDI name must give its own program.
const Named gm_names[] = {
    {"Acoustic Grand Piano", 1}, {"Bright Acoustic Piano", 2}, {"Electric Grand Piano", 3}, {"Honky-tonk Piano", 4},
    {"Electric Piano 1", 5}, {"Electric Piano 2", 6}, {"Harpsichord", 7}, {"Clavinet", 8},
    {"Celesta", 9}, {"Glockenspiel", 10}, {"Music Box", 11}, {"Vibraphone", 12},
    {"Marimba", 13}, {"Xylophone", 14}, {"Tubular Bells", 15}, {"Dulcimer", 16},
    {"Drawbar Organ", 17}, {"Percussive Organ", 18}, {"Rock Organ", 19}, {"Church Organ", 20},
    {"Reed Organ", 21}, {"Accordion", 22}, {"Harmonica", 23}, {"Tango Accordion", 24},
    {"Acoustic Guitar (nylon)", 25}, {"Acoustic Guitar (steel)", 26}, {"Electric Guitar (jazz)", 27}, {"Electric Guitar (clean)", 28},
    {"Electric Guitar (muted)", 29}, {"Overdriven Guitar", 30}, {"Distortion Guitar", 31}, {"Guitar Harmonics", 32},
    {"Acoustic Bass", 33}, {"Electric Bass (finger)", 34}, {"Electric Bass (pick)", 35}, {"Fretless Bass", 36},
    {"Slap Bass 1", 37}, {"Slap Bass 2", 38}, {"Synth Bass 1", 39}, {"Synth Bass 2", 40},
    {"Violin", 41}, {"Viola", 42}, {"Cello", 43}, {"Contrabass", 44},
    {"Tremolo Strings", 45}, {"Pizzicato Strings", 46}, {"Orchestral Harp", 47}, {"Timpani", 48},
    {"String Ensemble 1", 49}, {"String Ensemble 2", 50}, {"SynthStrings 1", 51}, {"SynthStrings 2", 52},
    {"Choir Aahs", 53}, {"Voice Oohs", 54}, {"Synth Voice", 55}, {"Orchestra Hit", 56},
    {"Trumpet", 57}, {"Trombone", 58}, {"Tuba", 59}, {"Muted Trumpet", 60},
    {"French Horn", 61}, {"Brass Section", 62}, {"SynthBrass 1", 63}, {"SynthBrass 2", 64},
    {"Soprano Sax", 65}, {"Alto Sax", 66}, {"Tenor Sax", 67}, {"Baritone Sax", 68},
    {"Oboe", 69}, {"English Horn", 70}, {"Bassoon", 71}, {"Clarinet", 72},
    {"Piccolo", 73}, {"Flute", 74}, {"Recorder", 75}, {"Pan Flute", 76},
    {"Blown Bottle", 77}, {"Shakuhachi", 78}, {"Whistle", 79}, {"Ocarina", 80},
    {"Lead 1 (square)", 81}, {"Lead 2 (sawtooth)", 82}, {"Lead 3 (calliope)", 83}, {"Lead 4 (chiff)", 84},
    {"Lead 5 (charang)", 85}, {"Lead 6 (voice)", 86}, {"Lead 7 (fifths)", 87}, {"Lead 8 (bass+lead)", 88},
    {"Pad 1 (new age)", 89}, {"Pad 2 (warm)", 90}, {"Pad 3 (polysynth)", 91}, {"Pad 4 (choir)", 92},
    {"Pad 5 (bowed)", 93}, {"Pad 6 (metallic)", 94}, {"Pad 7 (halo)", 95}, {"Pad 8 (sweep)", 96},
    {"FX 1 (rain)", 97}, {"FX 2 (soundtrack)", 98}, {"FX 3 (crystal)", 99}, {"FX 4 (atmosphere)", 100},
    {"FX 5 (brightness)", 101}, {"FX 6 (goblins)", 102}, {"FX 7 (echoes)", 103}, {"FX 8 (sci-fi)", 104},
    {"Sitar", 105}, {"Banjo", 106}, {"Shamisen", 107}, {"Koto", 108},
    {"Kalimba", 109}, {"Bag pipe", 110}, {"Fiddle", 111}, {"Shannai", 112},
    {"Tinkle Bell", 113}, {"Agogo", 114}, {"Steel Drums", 115}, {"Woodblock", 116},
    {"Taiko Drum", 117}, {"Melodic Tom", 118}, {"Synth Drum", 119}, {"Reverse Cymbal", 120},
    {"Guitar Fret Noise", 121}, {"Breath Noise", 122}, {"Seashore", 123}, {"Bird Tweet", 124},
    {"Telephone Ring", 125}, {"Helicopter", 126}, {"Applause", 127}, {"Gunshot", 128},};


// Names in the styles of synth voice lists, of this project's own making:
// cut to eight or ten letters, vowels dropped, words run together,
// misspelt; with the General MIDI program each is meant to be.
const Named voice_list_names[] = {
    // Piano
    {"GrndPno", 1}, {"Grand Pno", 1}, {"AcPiano", 1}, {"Piano 1", 1}, {"Pianno", 1}, {"ConcrtGrnd", 1},
    {"Brght Pno", 2}, {"BritePiano", 2}, {"ElGrand", 3}, {"ElecGrnd", 3}, {"HonkyTnk", 4}, {"Hnky Tonk", 4},
    {"TackPiano", 4}, {"E.Pno 1", 5}, {"ElPno", 5}, {"Rhodes", 5}, {"RhodesEP", 5}, {"Wurlitzr", 5},
    {"EPiano", 5}, {"DX EPiano", 6}, {"EPno 2", 6}, {"Harpsicrd", 7}, {"Hrpschrd", 7}, {"Harpsichrd", 7},
    {"Clavint", 8}, {"Clvnet", 8}, {"Clavinett", 8},
    // Chromatic percussion
    {"Celsta", 9}, {"Celeste", 9}, {"Glcknspl", 10}, {"Glockenspl", 10}, {"Glokenspel", 10}, {"MusicBx", 11},
    {"MscBox", 11}, {"Vibrphn", 12}, {"Vibraphne", 12}, {"Vibes", 12}, {"Marmba", 13}, {"Marimba2", 13},
    {"Mrmba", 13}, {"Xylophne", 14}, {"Xylfn", 14}, {"Xylophon", 14}, {"TubBells", 15}, {"TubulrBel", 15},
    {"Chimes", 15}, {"Carillon", 15}, {"Dulcmer", 16}, {"Santur", 16}, {"HamDulcmr", 16},
    // Organ
    {"Orgn 1", 17}, {"Drawbar", 17}, {"DrwbrOrg", 17}, {"Hammond", 17}, {"JazzOrgan", 17}, {"PercOrgn", 18},
    {"Prc Organ", 18}, {"RockOrgn", 19}, {"RckOrg", 19}, {"ChrchOrg", 20}, {"ChurchOrgn", 20}, {"PipeOrgan", 20},
    {"CathdrlOrg", 20}, {"ReedOrgn", 21}, {"Harmonium", 21}, {"Acordion", 22}, {"Accrdn", 22}, {"Musette", 22},
    {"Harmnca", 23}, {"Harmonca", 23}, {"Blues Harp", 23}, {"TangoAcc", 24}, {"Bandoneon", 24}, {"Bndneon", 24},
    // Guitar
    {"NylonGtr", 25}, {"NylnGt", 25}, {"ClasGuit", 25}, {"Classic Gt", 25}, {"Ukulele", 25}, {"AcGuitar", 25},
    {"SteelGtr", 26}, {"StlGtr", 26}, {"FolkGuitr", 26}, {"12StrGtr", 26}, {"Mandolin", 26}, {"JzzGuitr", 27},
    {"JazzGt", 27}, {"ElGuitar", 27}, {"CleanGtr", 28}, {"ClnGtr", 28}, {"MuteGtr", 29}, {"MutedGuit", 29},
    {"OvrdrvGt", 30}, {"OverDrive", 30}, {"Distortion", 31}, {"DistrtGtr", 31}, {"FeedbkGtr", 31},
    {"GtrHarmnc", 32}, {"Harmonics", 32},
    // Bass
    {"AcBass", 33}, {"UprightBs", 33}, {"WoodBass", 33}, {"AcouBass", 33}, {"FngrBass", 34}, {"FingerBs", 34},
    {"ElBass", 35}, {"PickBass", 35}, {"PckBs", 35}, {"Frtls Bs", 36}, {"Fretles", 36}, {"FretlsBass", 36},
    {"SlapBs", 37}, {"SlpBass1", 37}, {"SlapBass2", 38}, {"SynBass", 39}, {"SynBs 1", 39}, {"SynthBs2", 40},
    {"AcidBass", 39}, {"Moog Bass", 39},
    // Strings
    {"Violn", 41}, {"Vilin", 41}, {"Voilin", 41}, {"Vln Solo", 41}, {"Viola", 42}, {"Viola Solo", 42},
    {"Vla", 42}, {"Cello", 43}, {"Chello", 43}, {"Cllo", 43}, {"VCello", 43}, {"Contrbass", 44},
    {"CntrBass", 44}, {"DoubleBs", 44}, {"TremStr", 45}, {"TremoloStr", 45}, {"Trmlo Str", 45}, {"PizzStr", 46},
    {"Pizzcato", 46}, {"Pizzicto", 46}, {"Harp", 47}, {"Hrp", 47}, {"OrchHarp", 47}, {"ConcHarp", 47},
    {"Timpni", 48}, {"Timpany", 48}, {"Tympani", 48},
    // Ensemble
    {"Strings", 49}, {"StrEns", 49}, {"StrgEnsmb", 49}, {"Strngs", 49}, {"Stringz", 49}, {"Orchestra", 49},
    {"SlwStrng", 50}, {"SlowStrgs", 50}, {"SynStrng", 51}, {"SynthStr", 51}, {"SynStr 2", 52}, {"ChoirAah", 53},
    {"Choir", 53}, {"Chior", 53}, {"Choral", 53}, {"Aahs", 53}, {"VoiceOoh", 54}, {"Oohs", 54}, {"Voices", 54},
    {"SynVoice", 55}, {"SynthVox", 55}, {"SynChoir", 55}, {"OrchstrHit", 56}, {"OrchHt", 56},
    // Brass
    {"Trmpt", 57}, {"Trumpt", 57}, {"Trumpet1", 57}, {"Trompet", 57}, {"Cornet", 57}, {"Trmbn", 58},
    {"Trombne", 58}, {"Trmbone", 58}, {"Tuba", 59}, {"Euphonium", 59}, {"Sousaphone", 59}, {"MuteTrpt", 60},
    {"MutedTpt", 60}, {"FrHorn", 61}, {"FrnchHrn", 61}, {"FrenchHrn", 61}, {"Horns", 61}, {"Brass", 62},
    {"BrssSctn", 62}, {"Brass Ens", 62}, {"SynBrass", 63}, {"SynBrs 1", 63}, {"SynthBrs2", 64},
    // Reed
    {"SprnoSax", 65}, {"Soprano Sx", 65}, {"AltoSax", 66}, {"AltSax", 66}, {"Alto Sx", 66}, {"TenrSax", 67},
    {"TenorSx", 67}, {"Tenr Sax", 67}, {"BariSax", 68}, {"BartnSax", 68}, {"Oboe 2", 69}, {"Obeo", 69},
    {"EnglHorn", 70}, {"EngHrn", 70}, {"CorAnglais", 70}, {"Bssoon", 71}, {"Basoon", 71}, {"Bsn", 71},
    {"Fagott", 71}, {"Clarnet", 72}, {"Clrnt", 72}, {"Clarinette", 72},
    // Pipe
    {"Picolo", 73}, {"Pcclo", 73}, {"Flte", 74}, {"Flut", 74}, {"Flute2", 74}, {"Flt Solo", 74},
    {"Recordr", 75}, {"Rcrdr", 75}, {"PanFlut", 76}, {"PanPip", 76}, {"BotlBlow", 77}, {"Bottle", 77},
    {"Shakuhach", 78}, {"Shakhchi", 78}, {"Whistl", 79}, {"Whstle", 79}, {"Ocarna", 80}, {"Ocrina", 80},
    // Synth lead
    {"SqrLead", 81}, {"Square", 81}, {"SquareLd", 81}, {"SawLead", 82}, {"Sawtooth", 82}, {"SawLd", 82},
    {"Calliope", 83}, {"Calliop", 83}, {"ChiffLd", 84}, {"Charang", 85}, {"VoiceLead", 86}, {"Vox Lead", 86},
    {"FifthLead", 87}, {"BassLead", 88}, {"Bass&Lead", 88},
    // Synth pad
    {"NewAgePad", 89}, {"Fantasia", 89}, {"Warm Pd", 90}, {"PolySynth", 91}, {"PolySyn", 91}, {"BowedPad", 93},
    {"Bowd Pad", 93}, {"MetalPad", 94}, {"MetlPad", 94}, {"HaloPad", 95}, {"SweepPad", 96}, {"Sweep", 96},
    {"Swp Pad", 96},
    // Synth effects
    {"Rain", 97}, {"SoundTrk", 98}, {"Sndtrack", 98}, {"Crystal", 99}, {"Crystl", 99}, {"Atmosphr", 100},
    {"Atmos", 100}, {"Brightness", 101}, {"Goblins", 102}, {"Goblin", 102}, {"Echoes", 103}, {"EchoDrop", 103},
    {"SciFi", 104}, {"Sci-Fi", 104},
    // Ethnic
    {"Sitr", 105}, {"Bnjo", 106}, {"Banjoo", 106}, {"Shamisn", 107}, {"Kotto", 108}, {"Klmba", 109},
    {"Kalimba", 109}, {"BagPipes", 110}, {"Bgpipe", 110}, {"Fidle", 111}, {"Fiddle", 111}, {"Shenai", 112},
    // Percussive
    {"TinkleBel", 113}, {"Tnkl Bell", 113}, {"Agogo", 114}, {"Agogo Bell", 114}, {"SteelDrm", 115},
    {"StlDrums", 115}, {"WoodBlk", 116}, {"Woodblock", 116}, {"Castnets", 116}, {"TaikoDrm", 117},
    {"MeldcTom", 118}, {"MelTom", 118}, {"SynDrum", 119}, {"SynthDrm", 119}, {"ElecDrum", 119},
    {"RevCymbl", 120}, {"RevrsCym", 120}, {"ReverseCy", 120},
    // Sound effects
    {"FretNoise", 121}, {"FretNoiz", 121}, {"GtrFret", 121}, {"Breath", 122}, {"BreathNz", 122},
    {"Seashre", 123}, {"Surf", 123}, {"Waves", 123}, {"Thunder", 123}, {"Thundr", 123}, {"Wind", 123},
    {"Wind Howl", 123}, {"Storm", 123}, {"Stream", 123}, {"Bubbles", 123}, {"Bird", 124}, {"BirdTweet", 124},
    {"Dog Bark", 124}, {"Horse", 124}, {"Phone", 125}, {"TelRing", 125}, {"Door", 125}, {"DoorCreak", 125},
    {"Door Slam", 125}, {"Knock", 125}, {"Helicptr", 126}, {"Car Engine", 126}, {"Siren", 126}, {"Train", 126},
    {"Jet Plane", 126}, {"Starship", 126}, {"Engine", 126}, {"Aplause", 127}, {"Crowd", 127}, {"Laughing", 127},
    {"Scream", 127}, {"HeartBeat", 127}, {"Heartbt", 127}, {"Footsteps", 127}, {"Punch", 127},
    {"GunShot", 128}, {"Gun", 128}, {"MachnGun", 128}, {"Laser", 128}, {"LaserGun", 128}, {"Explosion", 128},
    {"Explosn", 128},
};

// A second table of the same kind, written after the reading was made, and
// not fitted to it: its figures say how it reads names it has not met.
const Named voice_list_names_unseen[] = {
    {"AcGrand", 1}, {"Upright", 1}, {"MellowGrnd", 1}, {"BrtGrand", 2}, {"ElctrcPno", 5}, {"FM EPiano", 6},
    {"Harpschd", 7}, {"Harpsi 2", 7}, {"Clav 3", 8}, {"FunkClav", 8}, {"HonkyPno", 4}, {"Celest", 9},
    {"Glock 2", 10}, {"MusBox", 11}, {"Vibrfone", 12}, {"Vibraphon2", 12}, {"Marimbah", 13}, {"Xylo 2", 14},
    {"TubeBel", 15}, {"ChurchBell", 15}, {"Dulcimr", 16}, {"Organ 3", 17}, {"JazzOrg", 17}, {"PercOrg2", 18},
    {"RockOrg2", 19}, {"ChrchOrgn", 20}, {"PipOrg", 20}, {"ReedOrg", 21}, {"Accordn", 22}, {"Harmnica", 23},
    {"Bandneon", 24}, {"NylnGtr", 25}, {"ClscGtr", 25}, {"SteelStr", 26}, {"AcGtr 2", 25}, {"JazzGtr2", 27},
    {"ClnGuit", 28}, {"MutdGtr", 29}, {"OvrDrGtr", 30}, {"DistGtr2", 31}, {"Harmonix", 32}, {"AcoBs", 33},
    {"FingrBass", 34}, {"PickBs", 35}, {"FrtlsBs", 36}, {"SlapBas", 37}, {"SynBas2", 40}, {"SynthBas", 39},
    {"Upright Bs", 33}, {"Violin 2", 41}, {"Vioin", 41}, {"Violaa", 42}, {"Cello 2", 43}, {"Cellos", 43},
    {"Contrabas", 44}, {"TremStrgs", 45}, {"PizzStrg", 46}, {"Harp 3", 47}, {"Timpan", 48}, {"StrSectn", 49},
    {"Str Sect", 49}, {"SlowStr", 50}, {"SynStrgs", 51}, {"SynStrs", 51}, {"ChoirAhs", 53}, {"Choir 2", 53},
    {"Vox Oohs", 54}, {"SynVox 2", 55}, {"OrchHit2", 56}, {"Trumpet 2", 57}, {"Trmpet", 57}, {"Tromb 2", 58},
    {"Trombon", 58}, {"TubaSolo", 59}, {"MuteTrmp", 60}, {"FrHrn", 61}, {"Frnch Hrn", 61}, {"BrassSec", 62},
    {"BrsEns", 62}, {"SynthBrss", 63}, {"SynBras2", 64}, {"SopSax", 65}, {"AltoSx", 66}, {"Tenor Sax2", 67},
    {"BarSax", 68}, {"Oboe Solo", 69}, {"EngHorn", 70}, {"Bassoon2", 71}, {"Bassn", 71}, {"Clarinet2", 72},
    {"Clrinet", 72}, {"Piccolo2", 73}, {"Picc 2", 73}, {"Flute 3", 74}, {"Flutte", 74}, {"Recrder", 75},
    {"PanFlte", 76}, {"Pan Pipe", 76}, {"BtlBlow", 77}, {"Shakuhch", 78}, {"Whistle2", 79}, {"Ocarina2", 80},
    {"SquarLd", 81}, {"SqrWave", 81}, {"SawWave", 82}, {"SawtthLd", 82}, {"CallpLd", 83}, {"ChfLead", 84},
    {"VoxLd", 86}, {"BsLead", 88}, {"NewAge", 89}, {"WarmPad2", 90}, {"PolySyn2", 91}, {"ChoirPd", 92},
    {"MetalPd", 94}, {"HaloPd", 95}, {"SweepPd", 96}, {"RainDrop", 97}, {"SndTrk", 98}, {"Crystl 2", 99},
    {"Atmosph", 100}, {"Brghtnss", 101}, {"Goblns", 102}, {"Echos", 103}, {"Sci Fi 2", 104}, {"Sitar 2", 105},
    {"Banjo2", 106}, {"Shamisen2", 107}, {"Koto 2", 108}, {"Kalimb", 109}, {"Bagpip", 110}, {"Fiddl", 111},
    {"Shanai2", 112}, {"TinklBell", 113}, {"Agogo2", 114}, {"SteelDrum", 115}, {"WoodBlck", 116},
    {"Taiko 2", 117}, {"MeloTom", 118}, {"SynDrm", 119}, {"RevCym", 120}, {"FretNse", 121}, {"BrthNoise", 122},
    {"SeaShr", 123}, {"Thunder2", 123}, {"WindGust", 123}, {"BirdSong", 124}, {"Telephon", 125},
    {"Helicoptr", 126}, {"Siren 2", 126}, {"Applaus", 127}, {"Laughter", 127}, {"HeartBt", 127},
    {"GunShot2", 128}, {"Explsion", 128},
};

// Rhythm keys' names as voice lists cut them, with their General MIDI keys.
const std::pair<const char*, int> voice_list_drums[] = {
    {"KckDrm", 36},  {"BassDrm", 36}, {"Kick2", 36},    {"SnrDrm", 38},  {"Snare2", 38},   {"ElecSnr", 40},
    {"ClsdHH", 42},  {"OpnHH", 46},   {"PdlHH", 44},    {"CrshCym", 49}, {"RideCym", 51},  {"Tmbrn", 54},
    {"Cowbl", 56},   {"HiTom", 50},   {"LoTom", 41},    {"HndClap", 39}, {"RimSht", 37},   {"Tamborine", 54},
    {"SplshCym", 55}, {"ChnaCym", 52}, {"Maracs", 70},  {"Clavs", 75},   {"Triangl", 81},  {"HiBongo", 60},
    {"LoConga", 64}, {"Cabsa", 69},   {"Guiro", 74},    {"Timbal Hi", 65}, {"WdBlk Lo", 77}, {"OpnTrngl", 81},
};

// Names that say nothing of an instrument: not read, today's choice kept.
const char* voice_list_nothing[] = {
    "Custom 12", "Untitled", "Init", "Patch 001", "UserTone", "XQ-7", "Blank", "Init Tone", "Zzyzx", "A-1",
    "Tone 64", "Memory 3", "New Sound", "Dflt", "Nrmlzd",
};

// Hits counted over one table, not percentages: the caller must divide by the size of the table it
// passed. A right program is also a right family, so family is expected to be at least as large as
// program.
struct Rates {
    int family = 0;
    int program = 0;
};

// Scores a table by reading each name once and comparing the answer at two levels, exact program
// and family. The array arrives as a bare pointer, so count must be its true length; callers take
// it from std::size. A row's program must be 1 to 128 here, because the family check subtracts one
// from it and a 0 would wrap to 255.
Rates rates(const Named* names, std::size_t count)
{
    Rates hits;
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<std::uint8_t> got = program_from_name(names[i].name);
        // A name that is not read adds nothing to either count but stays in the caller's total, so
        // a refusal costs as much as a wrong family. Skipping it here also keeps the lines below
        // from dereferencing an empty optional.
        if (!got)
            continue;
        // The comparison gives 0 or 1, which is added to the count. For a row {"Flute 2", 74} an
        // answer of 73 gives 73 + 1 == 74 and scores. The sum is done in int, so the highest
        // program, 127, becomes 128 without wrapping.
        hits.program += *got + 1 == names[i].program;
        // Here the row is brought down to the function's numbering instead, since gm_family takes
        // programs counted from 0. For "Flute 2" that compares gm_family(73) with the family of
        // whatever was read, so another instrument of the same family still scores.
        hits.family += gm_family(*got) == gm_family(static_cast<std::uint8_t>(names[i].program - 1));
    }
    return hits;
}

// The table lists the 128 standard names in program order, and unlike the scored tables it allows
// no miss. A new abbreviation or spelling rule that captures a standard name by accident shows up
// here with that name.
TEST(TimbreNames, EveryGeneralMidiNameGivesItsOwnProgram)
{
    for (const Named& named : gm_names) {
        std::optional<std::uint8_t> got = program_from_name(named.name);
        // A fatal check, because the next line dereferences the optional. The first unread name
        // therefore ends the whole test, while a name read as the wrong program is reported and
        // the loop goes on.
        ASSERT_TRUE(got.has_value()) << named.name;
        EXPECT_EQ(*got + 1, named.program) << named.name;
    }
}

// The MT-32's own names hold sounds no word names ("Schooldaze"): the
// judgment is held to what it reaches now, family and program, so that a
// change that reads fewer of them fails.
TEST(TimbreNames, TheMt32PresetNamesMostlyGiveTheExampleMapsProgram)
{
    // The table has 128 rows, and the message below writes that total as a literal, so the two
    // must be changed together if a row is added or removed.
    Rates hits = rates(mt32_names, std::size(mt32_names));
    std::printf("MT-32 preset names: family %d of 128, program %d of 128\n", hits.family, hits.program);
    // The floors are absolute counts, not shares: 118 of 128 is about 92 %, and 101 of 128 about
    // 79 %. Not all 128 can be reached, since "OneNoteJam" has program 95 in this table while
    // another test requires that it not be read at all.
    EXPECT_GE(hits.family, 118);
    EXPECT_GE(hits.program, 101);
    // Those whose words do name an instrument are read right.
    for (const char* name : {"Flute 2", "Syn Brass1", "Brs Sect 1", "Fr Horn 1", "Engl Horn", "Str Sect 1",
                             "Elec Gtr 1", "Slap Bass1", "Orche Hit", "Panpipes", "BottleBlow", "MelodicTom"}) {
        // The expected program is looked up in the table instead of being written twice. Both
        // names are C strings, so one side is made a std::string; a plain == would compare
        // addresses and not letters.
        auto named = std::find_if(std::begin(mt32_names), std::end(mt32_names),
                                  [&](const Named& n) { return std::string(n.name) == name; });
        // Catches a name in the list above that is not spelt as in the table. Without this stop
        // the next line would read past the end of the array.
        ASSERT_NE(named, std::end(mt32_names));
        // An unread name becomes 200 + 1 = 201, which lies above the highest program, 128, and so
        // cannot pass for a right answer.
        EXPECT_EQ(program_from_name(name).value_or(200) + 1, named->program) << name;
    }
}

// Each row fixes one decision of the reader, and every row must match exactly. Word order matters:
// "Brass Bass" is a bass (39), while "Bass Clar" is a clarinet (72). A trailing number may choose
// a variant, as "E.Piano 2" gives 6, or change nothing, as "Flute 2" gives 74.
TEST(TimbreNames, NamesInTheStylesOfSoundLists)
{
    const Named names[] = {
        // Two words read whole before their words; the last instrument is the one the others qualify.
        {"Brass Bass", 39}, {"Bass Drum", 117}, {"Syn Brass", 63}, {"Bass Clar", 72}, {"Bass Guitar", 34},
        {"Orch Hit", 56}, {"Orch Str", 49}, {"Taiko Dr", 117}, {"Steel Drums", 115},
        // Abbreviations and numbers.
        {"Slow Strs", 50}, {"Str Ens 2", 50}, {"Syn Str 2", 52}, {"Pizz Str", 46}, {"Nylon Gt", 25},
        {"Steel Gtr", 26}, {"Acou Gtr", 25}, {"Muted Gtr", 29}, {"E.Piano 2", 6}, {"Honky Pno", 4},
        {"Rock Org", 19}, {"Tpt Mute", 60}, {"Fr.Horns", 61}, {"Tenor Sax", 67}, {"Timp", 48},
        {"Vibraphon", 12}, {"Kalimba 1", 109}, {"Flute 2", 74}, {"SynVox", 55}, {"BIRDS", 124},
        // Words run together.
        {"JazzGtr", 27}, {"DistGtr", 31}, {"ChurchOrg", 20}, {"PanFlute", 76}, {"OrchHit", 56},
        {"SynDrum", 119}, {"FretlessBs", 36}, {"SlapBass 2", 38}, {"GrandPiano", 1}, {"MusicBox", 11},
        {"TubeBells", 15}, {"BrassSect", 62}, {"Bagpipes", 110},
        // A family word of a sound list leads.
        {"Choir Pad", 92}, {"Saw Lead", 82}, {"Warm Pad", 90},
        // Names that say nothing of an instrument.
        {"Custom 12", 0}, {"", 0}, {"Game #3", 0}, {"XQ-7", 0}, {"   ", 0}, {"OneNoteJam", 0},
    };
    // Both sides are moved to a number no program has when there is nothing to read. An unread
    // name gives 255 + 1 = 256, and a row with 0 expects 256, so "XQ-7" passes only if it is
    // refused. A row with a program, such as 74 for "Flute 2", fails on 256 when the name is not
    // read.
    for (const Named& named : names)
        EXPECT_EQ(program_from_name(named.name).value_or(255) + 1, named.program == 0 ? 256 : named.program)
            << named.name;
}

// Exact answers for the drum reader, including pairs that one word or letter tells apart: "High
// Conga" is 63 but "Mt HiConga" 62, and "SmbaWhis L" is 72 but "SmbaWhis S" 71. The same name can
// have an answer in each reader: "Bass Drum" is key 36 here and program 117 in the program test.
TEST(TimbreNames, DrumNamesGiveTheirGeneralMidiKeys)
{
    // The MT-32's rhythm timbres, and drums of sound lists.
    const std::pair<const char*, int> drums[] = {
        {"Acou BD", 35},    {"Acou SD", 38},    {"Acou HiTom", 50}, {"AcouMidTom", 47}, {"AcouLowTom", 41},
        {"Elec SD", 40},    {"Clsd HiHat", 42}, {"OpenHiHat1", 46}, {"Crash Cym", 49},  {"Ride Cym", 51},
        {"Rim Shot", 37},   {"Hand Clap", 39},  {"Cowbell", 56},    {"Mt HiConga", 62}, {"High Conga", 63},
        {"Low Conga", 64},  {"Hi Timbale", 65}, {"LowTimbale", 66}, {"High Bongo", 60}, {"Low Bongo", 61},
        {"High Agogo", 67}, {"Low Agogo", 68},  {"Tambourine", 54}, {"Claves", 75},     {"Maracas", 70},
        {"SmbaWhis L", 72}, {"SmbaWhis S", 71}, {"Cabasa", 69},     {"Quijada", 73},    {"Kick 1", 36},
        {"Snare", 38},      {"Pedal HH", 44},   {"Bass Drum", 36},  {"SplashCym", 55},  {"Open Cuica", 79},
    };
    // Drum keys are MIDI note numbers and are compared as they stand, without the shift by one
    // that programs need. The fallback 0 stands for an unread name and cannot match, as the lowest
    // key in the table is 35.
    for (const auto& [name, key] : drums)
        EXPECT_EQ(drum_key_from_name(name).value_or(0), key) << name;
    // The drum reader must also refuse. "Custom 12" names no instrument at all, while "Flute 2" is
    // a name the program reader does accept, so being an instrument is not enough to get a key.
    EXPECT_FALSE(drum_key_from_name("Custom 12"));
    EXPECT_FALSE(drum_key_from_name("Flute 2"));
}

// Families first: the wrong instrument of the right family is the smaller
// fault. The figures are printed for the note that tells them.
TEST(TimbreNames, NamesAsSynthVoiceListsWriteThem)
{
    // The size is taken from the table, so rows can be added without touching the figures. The
    // percentages below rely on each table having at least one row.
    std::size_t count = std::size(voice_list_names);
    Rates hits = rates(voice_list_names, count);
    std::printf("voice list names: family %d of %zu (%.1f %%), program %d of %zu (%.1f %%)\n", hits.family, count,
                100.0 * hits.family / static_cast<double>(count), hits.program, count,
                100.0 * hits.program / static_cast<double>(count));
    // A second reading of the table, for the printed list alone: it names the rows that lost a
    // family point and fails nothing by itself. A right family with the wrong program is not
    // listed. In the output, "gives 0" means the name was not read, as real programs start at 1.
    for (const Named& named : voice_list_names) {
        std::optional<std::uint8_t> got = program_from_name(named.name);
        // The test for an empty answer must come first, since the right side of the ||
        // dereferences it.
        if (!got || gm_family(*got) != gm_family(static_cast<std::uint8_t>(named.program - 1)))
            std::printf("  wrong family: %s gives %d, not %d\n", named.name, got ? *got + 1 : 0, named.program);
    }
    // At least 90 % right families and 70 % right programs, in whole numbers so that no rounding
    // decides the result. With 201 rows, 180 families give 1800 against 1809 and fail, while 181
    // give 1810 and pass. The shares follow the table's size, so a new row that is misread can
    // push a rate under its floor.
    EXPECT_GE(hits.family * 10, static_cast<int>(count) * 9);
    EXPECT_GE(hits.program * 10, static_cast<int>(count) * 7);

    // This table is held to the same floors as the first. A reading rule added just to make one of
    // these rows pass would take away what the figures tell, because the row would no longer be a
    // name the reader has not met.
    std::size_t unseen = std::size(voice_list_names_unseen);
    Rates fresh = rates(voice_list_names_unseen, unseen);
    std::printf("voice list names not fitted: family %d of %zu (%.1f %%), program %d of %zu (%.1f %%)\n",
                fresh.family, unseen, 100.0 * fresh.family / static_cast<double>(unseen), fresh.program, unseen,
                100.0 * fresh.program / static_cast<double>(unseen));
    for (const Named& named : voice_list_names_unseen) {
        std::optional<std::uint8_t> got = program_from_name(named.name);
        if (!got || gm_family(*got) != gm_family(static_cast<std::uint8_t>(named.program - 1)))
            std::printf("  wrong family: %s gives %d, not %d\n", named.name, got ? *got + 1 : 0, named.program);
    }
    EXPECT_GE(fresh.family * 10, static_cast<int>(unseen) * 9);
    EXPECT_GE(fresh.program * 10, static_cast<int>(unseen) * 7);

    // Only for the printed total. The check inside the loop already requires each drum name to be
    // right, so unlike the program rates this part passes at 30 of 30 and nothing less.
    std::size_t drums = 0;
    for (const auto& [name, key] : voice_list_drums) {
        drums += drum_key_from_name(name).value_or(0) == key;
        EXPECT_EQ(drum_key_from_name(name).value_or(0), key) << name;
    }
    std::printf("voice list drum names: %zu of %zu\n", drums, std::size(voice_list_drums));
    // Misreading is tested from the other side: a reader made too eager, to raise the rates above,
    // would start to find instruments in these. Each must be refused by both readers, and then by
    // the choice built on them.
    for (const char* name : voice_list_nothing) {
        // The message is built only when the check fails, that is when a program was found, so the
        // number shown is that program counted from 1.
        EXPECT_FALSE(program_from_name(name)) << name << " gives " << program_from_name(name).value_or(0) + 1;
        EXPECT_FALSE(drum_key_from_name(name)) << name;
        // A null map means that no timbre map is given, so the name alone decides. As it says
        // nothing, the choice has to fall through to OWN_LINE.
        EXPECT_EQ(choose_program(name, nullptr).by, ChosenBy::OWN_LINE) << name;
    }
}

// Turns a string into the byte vector that parse_timbre_map takes, with no terminating zero added.
// The tests pass the result as a temporary that is gone after the parse statement, so entries
// looked up later must not depend on these bytes.
std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// One good text is parsed and searched, then a series of bad ones is parsed for the place of the
// fault. The result of parse_timbre_map tests as false on success, and otherwise carries a line
// number and a reason. The same map object is handed to the later parses too, but its contents are
// not looked at after them.
TEST(TimbreMap, LinesNamesAndComments)
{
    TimbreMap map;
    std::string good = "# the game's own sounds\n"
                       "Flute 2 = 57\n"
                       "  \"Game #3\"  =  12   # a bell\n"
                       "\n"
                       "\"a=b\" = 128\r\n"
                       "SPACED   = 1\n";
    // Fatal, because the lookups below dereference what find returns and have nothing to point at
    // if the text was not taken in.
    ASSERT_FALSE(parse_timbre_map(text(good), map));
    ASSERT_EQ(map.lines.size(), 4u);
    // The text says 57 and the entry holds 56, so the shift from counting from 1 to counting from
    // 0 happens in the parser. The name was written "Flute 2", which shows that the search ignores
    // case.
    EXPECT_EQ(map.find("FLUTE 2")->program, 56);
    EXPECT_EQ(map.find("FLUTE 2")->line, 2u);
    // The explicit length 10 keeps the zeros in the string: seven characters of name and three of
    // padding. Without it the constructor would stop at the first zero, and a padded name would
    // not be tested.
    EXPECT_EQ(map.find(std::string("Game #3\0\0\0", 10))->program, 11);
    // The = inside the quotes belongs to the name and does not split the line. The line number is
    // still 5 after the skipped empty line.
    EXPECT_EQ(map.find("a=b")->line, 5u);
    // Spaces around the name are ignored in the search as well as in the file, where several stand
    // before the =. The written 1 is the lowest program allowed and becomes 0.
    EXPECT_EQ(map.find(" spaced ")->program, 0);
    // A name must match as a whole: "Flute" is only the start of the entry "Flute 2" and finds
    // nothing.
    EXPECT_EQ(map.find("Flute"), nullptr);

    // Each text is paired with the line its fault is on. The second and third rows put good or
    // empty lines first, to show that the count goes on over them. 0 and 129 are the nearest
    // values outside 1 to 128, and the name of eleven letters is one over the limit. The others
    // are a missing =, a value that is no number, an unclosed quote, an empty name, an unquoted #
    // in a name and a second number.
    const std::pair<const char*, std::size_t> bad[] = {
        {"Flute 2 57\n", 1},          {"ok = 3\nFlute = 0\n", 2},     {"ok = 3\n\nFlute = 129\n", 3},
        {"Flute = x\n", 1},           {"ABCDEFGHIJK = 3\n", 1},        {"\"Flute = 3\n", 1},
        {"= 3\n", 1},                 {"Flute # = 3\n", 1},            {"\"Flute\" 3\n", 1},
        {"Flute = 3 4\n", 1},
    };
    for (const auto& [line, number] : bad) {
        // Here line is the whole text of the row, which may hold several lines, and problem.line
        // is the number the parser reports. Besides the number there must be some reason to show
        // the user, whose wording is left open.
        TimbreMapProblem problem = parse_timbre_map(text(line), map);
        EXPECT_EQ(problem.line, number) << line;
        EXPECT_FALSE(problem.why.empty()) << line;
    }
    // Ten characters are a timbre's whole name.
    EXPECT_FALSE(parse_timbre_map(text("ABCDEFGHIJ = 3"), map));
}

// Goes through the three sources in their order of rank with a single map: an entry in the map,
// then the name's own words, then OWN_LINE when neither helps.
TEST(TimbreMap, ComesBeforeTheName)
{
    TimbreMap map;
    ASSERT_FALSE(parse_timbre_map(text("Flute 2 = 57\n"), map));
    // The map and the name disagree on purpose. "Flute 2" read as a name is program 74, or 73
    // counted from 0, so getting 56 proves that the map's 57 was used. The choice also reports the
    // map line it came from.
    TimbreChoice mapped = choose_program("Flute 2", &map);
    EXPECT_EQ(mapped.by, ChosenBy::TIMBRE_MAP);
    EXPECT_EQ(mapped.program, 56);
    EXPECT_EQ(mapped.map_line, 1u);
    // The map has no entry for "Flute 1", so having a map does not stop the name from being read.
    // The answer is the flute, 74 counted from 1.
    TimbreChoice named = choose_program("Flute 1", &map);
    EXPECT_EQ(named.by, ChosenBy::NAME);
    EXPECT_EQ(named.program, 73);
    // Neither the map nor the words settle this one, so the result must say so through OWN_LINE
    // and give no program, instead of passing off a default as a choice.
    TimbreChoice nothing = choose_program("Custom 12", &map);
    EXPECT_EQ(nothing.by, ChosenBy::OWN_LINE);
    EXPECT_FALSE(nothing.program);
}

} // namespace
