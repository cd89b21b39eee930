// SPDX-License-Identifier: GPL-2.0-or-later
#include "writing_forms.hpp"

#include "writing_plan.hpp"

#include <algorithm>

namespace {

using enum FailureKind;
constexpr MusicFormat SMF = MusicFormat::SMF;
constexpr MusicFormat XMI = MusicFormat::XMI;

constexpr std::uint8_t music = music_format_bit(SMF) | music_format_bit(XMI);

// An exact copy is of its source's kind; a rendering is a Standard MIDI file.
constexpr KindRefusal exact_kinds[] = {{SMF, XMI, SMF_OVER_XMI}, {XMI, SMF, XMI_OVER_SMF}};
constexpr KindRefusal smf_kinds[] = {{SMF, XMI, SMF_OVER_XMI}};
constexpr NameRefusal smf_names[] = {{SMF, ".xmi", SMF_NAMED_XMI}};

constexpr WritingForm table[] = {
    {FileForm::WRITE_EXACT, "--write-exact", "exact", false, "", false, music, EXACT_NOT_MUSIC, EXACT_UNREADABLE,
     CLASH_COPY, exact_kinds, smf_names, plan_exact_copy_files},
    {FileForm::WRITE_SMF, "--write-smf", "smf", true, ".mid", true, music, SMF_NOT_MUSIC, SMF_UNREADABLE, CLASH_SMF,
     smf_kinds, smf_names, plan_smf_files},
};

} // namespace

std::span<const WritingForm> writing_forms() { return table; }

const WritingForm* writing_form(FileForm form)
{
    auto row =
        std::find_if(std::begin(table), std::end(table), [form](const WritingForm& r) { return r.form == form; });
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
    if (dot == std::string::npos || dot <= base)
        return name.size();
    return dot;
}

std::string song_file_name(const std::string& destination, std::size_t song, std::string_view separators)
{
    std::size_t dot = extension_at(destination, separators);
    return destination.substr(0, dot) + "-" + std::to_string(song) + destination.substr(dot);
}

std::string folder_file_name(const WritingForm& row, const std::string& relative)
{
    if (row.folder_extension.empty())
        return relative;
    return relative.substr(0, extension_at(relative)) + std::string(row.folder_extension);
}

std::string folder_file_stem(const WritingForm& row, const std::string& relative)
{
    std::string name = folder_file_name(row, relative);
    return row.numbered_songs ? name.substr(0, extension_at(name)) : name;
}
