#include "check_forms.hpp"
#include "platform.hpp"
#include "words.hpp"

#include <algorithm>

CheckStatus status_of(Verdict verdict)
{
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

CheckOptions check_options(const Options& options) { return {!options.factory_patches}; }

WritingOptions writing_options(const Options& options) { return {check_options(options), options.any_device}; }

std::string read_problem(const std::string& name, const FileRead& read, std::uint64_t limit)
{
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

std::vector<NewFile> smf_files(const SmfPlan& smf, std::span<const std::uint8_t> source, const PatchTable& table)
{
    std::vector<NewFile> files;
    for (const WrittenFile& entry : smf.written) {
        if (smf.standard) {
            files.push_back({entry.file, [&smf, source, &table](ByteSink& sink) {
                                 return write_exact_copy(source, smf.plan, table, sink);
                             }});
        } else {
            const SmfSong& song = smf.conversion.songs[entry.song - 1];
            files.push_back({entry.file, [&song](ByteSink& sink) { return sink.write(song.bytes); }});
        }
    }
    return files;
}
