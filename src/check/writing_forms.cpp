// SPDX-License-Identifier: GPL-2.0-or-later
#include "writing_forms.hpp"

#include "writing_plan.hpp"

#include <algorithm>

namespace {

using enum FailureKind;
constexpr FileKind SMF = FileKind::SMF;
constexpr FileKind XMI = FileKind::XMI;
constexpr FileKind AUDIO = FileKind::AUDIO;

// NONE is 0, SMF 1 and XMI 2 in MusicFormat, so this is 2 | 4 = 6; bit 0 stays clear, and
// takes_source turns down a source of no known format.
constexpr std::uint8_t music = music_format_bit(MusicFormat::SMF) | music_format_bit(MusicFormat::XMI);

// An exact copy is of its source's kind; a rendering is a Standard MIDI file.
constexpr KindRefusal exact_kinds[] = {{SMF, XMI, SMF_OVER_XMI}, {XMI, SMF, XMI_OVER_SMF}};
constexpr KindRefusal smf_kinds[] = {{SMF, XMI, SMF_OVER_XMI}};
// The exact form shares this list. Its copy of an XMI file is of kind XMI, which no entry here
// matches, so that copy may keep the name ".xmi".
constexpr NameRefusal smf_names[] = {{SMF, ".xmi", SMF_NAMED_XMI}};
// Sound never replaces music, nor music sound; and a sound file is never
// given a music file's name.
constexpr KindRefusal audio_kinds[] = {
    {AUDIO, SMF, AUDIO_OVER_MUSIC}, {AUDIO, XMI, AUDIO_OVER_MUSIC},
    {SMF, AUDIO, MUSIC_OVER_AUDIO}, {XMI, AUDIO, MUSIC_OVER_AUDIO}};
constexpr NameRefusal audio_names[] = {
    {AUDIO, ".mid", AUDIO_NAMED_MUSIC}, {AUDIO, ".midi", AUDIO_NAMED_MUSIC},
    {AUDIO, ".smf", AUDIO_NAMED_MUSIC}, {AUDIO, ".xmi", AUDIO_NAMED_MUSIC}};

// The values are matched to WritingForm's members by position, so a member added or moved there
// must be added or moved in every row here.
constexpr WritingForm table[] = {
    {FileForm::WRITE_EXACT, "--write-exact", "exact", false, "", false, music, EXACT_NOT_MUSIC, EXACT_UNREADABLE,
     CLASH_COPY, exact_kinds, smf_names, plan_exact_copy_files, false},
    {FileForm::WRITE_SMF, "--write-smf", "smf", true, ".mid", true, music, SMF_NOT_MUSIC, SMF_UNREADABLE, CLASH_SMF,
     smf_kinds, smf_names, plan_smf_files, false},
    {FileForm::WRITE_AUDIO, "--write-audio", "audio", true, ".flac", true, music, AUDIO_NOT_MUSIC, AUDIO_UNREADABLE,
     CLASH_AUDIO, audio_kinds, audio_names, plan_audio_files, true},
};

// The size test comes first, so a head too short for the tag gives false and is not read past its
// end.
bool begins(std::span<const std::uint8_t> head, std::string_view tag, std::size_t at = 0)
{
    return head.size() >= at + tag.size() &&
           std::equal(tag.begin(), tag.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

} // namespace

std::span<const WritingForm> writing_forms() { return table; }

FileKind file_kind_of(std::span<const std::uint8_t> head)
{
    // WAVE stands at byte 8 because a RIFF file's size fills bytes 4 to 7. In the frame test
    // below, FF FB 90 passes: FB & E0 is E0, FB & 06 is 02, and 90 & F0 is 90.
    if ((begins(head, "RIFF") && begins(head, "WAVE", 8)) || begins(head, "fLaC") || begins(head, "OggS") ||
        begins(head, "ID3"))
        return FileKind::AUDIO;
    // An MPEG audio frame: eleven bits of sync, a layer that is one (not 00),
    // a bit-rate index that is not 1111.
    if (head.size() >= 3 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && (head[1] & 0x06) != 0 &&
        (head[2] & 0xF0) != 0xF0)
        return FileKind::AUDIO;
    return file_kind(music_format_of(head));
}

const WritingForm* writing_form(FileForm form)
{
    auto row =
        std::find_if(std::begin(table), std::end(table), [form](const WritingForm& r) { return r.form == form; });
    // The pointer is into the static table, so it stays good for the whole run and nobody frees
    // it.
    return row == std::end(table) ? nullptr : row;
}

const WritingForm* writing_form_named(std::string_view option)
{
    auto row = std::find_if(std::begin(table), std::end(table),
                            [option](const WritingForm& r) { return r.option == option; });
    return row == std::end(table) ? nullptr : row;
}

std::size_t extension_at(const std::string& name, std::string_view separators)
{
    std::size_t folder = name.find_last_of(separators);
    std::size_t base = folder == std::string::npos ? 0 : folder + 1;
    std::size_t dot = name.rfind('.');
    // A dot before the last part belongs to a folder: in "a.b/c" the dot is at 1 and the base at
    // 4, so the length, 5, is returned.
    if (dot == std::string::npos || dot <= base)
        return name.size();
    return dot;
}

std::string song_file_name(const std::string& destination, std::size_t song, std::string_view separators)
{
    std::size_t dot = extension_at(destination, separators);
    // Without an extension `dot` is the name's length, and the second substr gives an empty
    // string.
    return destination.substr(0, dot) + "-" + std::to_string(song) + destination.substr(dot);
}

std::string folder_file_name(const WritingForm& row, const std::string& relative, std::string_view extension)
{
    if (extension.empty())
        extension = row.folder_extension;
    if (extension.empty())
        return relative;
    // A relative path has '/' between its folders, so extension_at's default separators fit.
    return relative.substr(0, extension_at(relative)) + std::string(extension);
}

std::string folder_file_stem(const WritingForm& row, const std::string& relative, std::string_view extension)
{
    // With --write-smf "a.mid" and "a.xmi" both come to "a" and so meet; with --write-exact each
    // keeps its whole name and they stay apart.
    std::string name = folder_file_name(row, relative, extension);
    return row.numbered_songs ? name.substr(0, extension_at(name)) : name;
}
