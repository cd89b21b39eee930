/*
 * Decides what a writing form may write and under which names, and words the reason when it may
 * not. plan_smf goes one of two ways: a source that begins "MThd" passes through plan_for_writing
 * and becomes one exact copy, while any other passes through smf_songs and becomes one file a
 * song. On both ways the structure is judged before the device, and the device before the song
 * number. The outcome gathers in one SmfPlan, whose entries smf_files turns into writers to be run
 * later; planning itself writes nothing.
 */
#include "check_forms.hpp"
#include "platform.hpp"
#include "words.hpp"

#include <algorithm>

CheckStatus status_of(Verdict verdict)
{
    // UNREADABLE leaves the switch for the final return, so a value outside the listed cases also
    // ends as unreadable and never as a success.
    switch (verdict) {
    case Verdict::EXACT:
        return CheckStatus::EXACT;
    case Verdict::DATA:
    case Verdict::TIMING:
        return CheckStatus::DATA_OR_TIMING;
    case Verdict::STRUCTURE:
        return CheckStatus::STRUCTURE;
    case Verdict::UNREADABLE:
        break;
    }
    return CheckStatus::UNREADABLE;
}

// The option is turned round here: --factory-patches makes the first field false, its absence
// true. Exact copies and conversions both take their setting from this function.
CheckOptions check_options(const Options& options) { return {!options.factory_patches}; }

std::string read_problem(const std::string& name, const FileRead& read, std::uint64_t limit)
{
    // The limit is worded only for TOO_LARGE and must be the bound the read was given, or the
    // message names the wrong figure.
    switch (read.status) {
    case ReadStatus::DONE:
        break;
    case ReadStatus::CANNOT_OPEN:
    case ReadStatus::READ_FAILED:
        return "cannot read " + name + ": " + read.why;
    case ReadStatus::TOO_LARGE:
        return name + ": too large to check: more than " + std::to_string(limit) +
               " bytes (--max-size sets the bound)";
    }
    return "";
}

std::string place_problem(const PlaceResult& placed)
{
    const std::string& name = placed.name;
    // CANNOT_CREATE, WRITE_FAILED and CANNOT_PLACE quote placed.why; the other refusals explain
    // themselves.
    switch (placed.status) {
    case PlaceStatus::DONE:
        break;
    case PlaceStatus::SAME_AS_SOURCE:
        return "not writing " + name + ": it is the source itself";
    case PlaceStatus::EXISTS:
        return name + " exists already; --force replaces it";
    case PlaceStatus::CANNOT_CREATE:
        return "cannot create a file beside " + name + ": " + placed.why;
    case PlaceStatus::WRITE_FAILED:
        return "writing " + name + " failed (" + placed.why + "); nothing was left behind";
    case PlaceStatus::APPEARED:
        return name + " appeared while the copy was written; it is left alone";
    case PlaceStatus::CANNOT_PLACE:
        return "cannot put the copy in place as " + name + ": " + placed.why + "; nothing was left behind";
    }
    return "";
}

std::string song_file_name(const std::string& destination, std::size_t song)
{
    std::size_t folder = destination.find_last_of(path_separators);
    std::size_t base = folder == std::string::npos ? 0 : folder + 1;
    // The search covers the whole path, so the dot may belong to a folder: in "out.d/music" it is
    // at 3 while the name begins at 6. The test against base then treats the name as having no
    // extension, and song 2 becomes "out.d/music-2".
    std::size_t dot = destination.rfind('.');
    // A dot that begins the name ("out/.mid") starts no extension.
    if (dot == std::string::npos || dot <= base)
        dot = destination.size();
    // Without an extension dot equals the size, where substr gives an empty string instead of
    // throwing, so the number lands at the end: "out/.mid" becomes "out/.mid-2".
    return destination.substr(0, dot) + "-" + std::to_string(song) + destination.substr(dot);
}

namespace {

// Why a structure that does not read to the end cannot be written anew.
std::string unreadable_because(MusicFormat format, const std::vector<Irregularity>& irregularities)
{
    // The test for an empty list also guards front() below, which needs at least one irregularity.
    if (format == MusicFormat::NONE || irregularities.empty())
        return "it is neither a Standard MIDI nor an XMI file";
    return irregularities.front().what + " at byte " + std::to_string(irregularities.front().offset);
}

} // namespace

DeviceVerdict judge_device(const Options& options, const DeviceReport& devices, const std::string& source_name,
                           const std::string& destination)
{
    std::string warning = device_warning(devices, source_name);
    if (warning.empty())
        return {};
    // At most one of the two texts is set. A device that is only likely, or --any-device, lets the
    // writing go ahead with the warning; otherwise the warning becomes the body of the refusal.
    if (devices.likely || options.any_device)
        return {warning, ""};
    // The last character is cut so that the sentence can run on into the hint. The warning is not
    // empty here, so size() - 1 cannot wrap round.
    return {"", "not writing " + destination + ": " + warning.substr(0, warning.size() - 1) +
                    "; --any-device writes it all the same"};
}

std::string plan_for_writing(const Options& options, const std::vector<std::uint8_t>& source,
                             const std::string& source_name, const std::string& destination, std::string_view what,
                             ExactPlan& plan, std::string& warning)
{
    // The plan is filled before any check, so the caller has it even with a refusal. The warning
    // is set only once the structure has read to the end; until then it keeps what the caller put
    // there.
    plan = plan_exact_copy(source, check_options(options));
    if (!plan.structure.complete())
        return "not writing " + std::string(what) + " of " + source_name +
               ": its structure cannot be read to the end (" +
               unreadable_because(plan.structure.format, plan.structure.irregularities) + ")";
    DeviceVerdict device = judge_device(options, plan.devices, source_name, destination);
    warning = device.warning;
    return device.refusal;
}

// Appends to the lists in smf without clearing them, so it expects a fresh one. Every refusal
// returns before an entry is added to written, which leaves smf_files nothing to do.
void plan_smf(const Options& options, const std::vector<std::uint8_t>& source, const std::string& source_name,
              const std::string& destination, std::size_t song, const PatchTable& table, SmfPlan& smf)
{
    // The size is tested first because the comparison takes four bytes of the source whatever its
    // length.
    smf.standard = source.size() >= 4 && std::equal(source.begin(), source.begin() + 4, "MThd");
    if (smf.standard) {
        smf.refusal = plan_for_writing(options, source, source_name, destination, "a Standard MIDI file", smf.plan,
                                       smf.warning);
        if (!smf.refusal.empty())
            return;
        // Both 0 and 1 mean the whole file here. usage_error sets this refusal, which lies in the
        // command line, apart from those that lie in the source.
        if (song > 1) {
            smf.usage_error = true;
            smf.refusal = source_name + " is a Standard MIDI file, one song; --song " + std::to_string(song) +
                          " names none";
            return;
        }
        WrittenFile entry{destination, 1, 0, 0};
        for (const TrackSummary& track : smf.plan.structure.tracks) {
            // The latest track end gives the length while the notes add up: tracks of 60 and 95
            // seconds with 100 and 40 notes make 95 seconds and 140 notes.
            entry.seconds = std::max(entry.seconds, seconds_at(smf.plan.structure, track.end_tick));
            entry.notes += track.notes;
        }
        smf.written.push_back(entry);
        smf.remarks.push_back("A Standard MIDI file plays anywhere already: " + destination + " is its exact copy, " +
                              plural(smf.plan.programs.size(), "program change", "program changes") +
                              " mapped, no other byte changed.");
        return;
    }

    // judge_device below reads the devices handed over here, so the conversion has to come first.
    smf.conversion = smf_songs(source, table, check_options(options), smf.plan.devices);
    if (smf.conversion.status != SmfStatus::DONE) {
        std::string why = smf.conversion.status == SmfStatus::NOT_XMI
                              ? "it is neither a Standard MIDI nor an XMI file"
                              : smf.conversion.problem + " at byte " + std::to_string(smf.conversion.problem_offset);
        smf.refusal = "not writing a Standard MIDI file of " + source_name +
                      ": its structure cannot be read to the end (" + why + ")";
        return;
    }
    DeviceVerdict device = judge_device(options, smf.plan.devices, source_name, destination);
    smf.warning = device.warning;
    smf.refusal = device.refusal;
    if (!smf.refusal.empty())
        return;
    std::size_t count = smf.conversion.songs.size();
    // Tested before the song number, so a file without songs is reported as such whatever --song
    // says, and not as a usage error.
    if (count == 0) {
        smf.refusal = "not writing a Standard MIDI file of " + source_name + ": it holds no song";
        return;
    }
    if (song > count) {
        smf.usage_error = true;
        smf.refusal = source_name + " has " + plural(count, "song", "songs") + "; --song " + std::to_string(song) +
                      " names none";
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (song != 0 && song != i + 1)
            continue;
        const SmfSong& made = smf.conversion.songs[i];
        // Only several files are numbered. Three songs to "music.mid" become "music-1.mid" to
        // "music-3.mid", but song 2 asked for alone is written as "music.mid".
        std::string name = song != 0 || count == 1 ? destination : song_file_name(destination, i + 1);
        smf.written.push_back({name, i + 1, made.seconds, made.notes});
    }
    std::size_t drums = 0;
    for (const SmfSong& made : smf.conversion.songs)
        drums += made.drum_programs_left_out;
    if (smf.conversion.had_timbres)
        smf.remarks.push_back("The TIMB chunks (the timbres a song asks the game's driver to load) have no place in "
                              "a Standard MIDI file and are left out.");
    if (drums > 0)
        smf.remarks.push_back(plural(drums, "program change", "program changes") +
                              " on channel 10 left out: the MT-32's rhythm part has no programs, and on a General "
                              "MIDI device a program change there selects another drum kit.");
}

std::vector<NewFile> smf_files(const SmfPlan& smf, const std::vector<std::uint8_t>& source, const PatchTable& table)
{
    // Keeps the order of the plan, so files[i] belongs to smf.written[i].
    std::vector<NewFile> files;
    for (const WrittenFile& entry : smf.written) {
        if (smf.standard) {
            // The table is held by reference too, so it must live until the writer has run, just
            // like smf and source.
            files.push_back({entry.file, [&smf, &source, &table](ByteSink& sink) {
                                 return write_exact_copy(source, smf.plan, table, sink);
                             }});
        } else {
            // entry.song counts from 1. The writer refers to the song inside smf.conversion.songs,
            // not to a copy, so that vector must stay unchanged until the writer has run.
            const SmfSong& song = smf.conversion.songs[entry.song - 1];
            files.push_back({entry.file, [&song](ByteSink& sink) { return sink.write(song.bytes); }});
        }
    }
    return files;
}
