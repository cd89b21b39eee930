// SPDX-License-Identifier: GPL-2.0-or-later
#include "check_parse.hpp"

#include "platform.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// "4096", "64K", "100M", "2G": bytes, or KiB, MiB, GiB.
bool parse_size(const std::string& text, std::uint64_t& size)
{
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        unsigned digit = static_cast<unsigned>(text[digits++] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (digits == 0)
        return false;
    std::string unit = text.substr(digits);
    unsigned shift = unit.empty() ? 0
                     : unit == "K" || unit == "k" ? 10
                     : unit == "M" || unit == "m" ? 20
                     : unit == "G" || unit == "g" ? 30
                                                  : 64;
    if (shift == 64 || value > UINT64_MAX >> shift)
        return false;
    size = value << shift;
    return true;
}

// Digits alone, from `low` to `high`.
bool parse_count(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& count)
{
    return text.find_first_not_of("0123456789") == std::string::npos && parse_size(text, count) && count >= low &&
           count <= high;
}

// An option as it stands: "--map=FILE" and "-j8" carry their value, and
// "-j" is "--jobs".
struct Argument {
    std::string name;
    std::string value{};
    bool has_value = false;
};

Argument split(const std::string& arg)
{
    Argument option{arg};
    if (arg.starts_with("-j")) {
        option.name = "--jobs";
        if (arg.size() > 2) {
            option.value = arg.substr(2);
            option.has_value = true;
        }
    }
    if (std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
        option.name = arg.substr(0, equals);
        option.value = arg.substr(equals + 1);
        option.has_value = true;
    }
    return option;
}

bool takes_value(const std::string& name)
{
    return name == "--map" || name == "--timbres" || name == "--setup" || name == "--setup-song" ||
           name == "--device-id" || name == "--write-exact" || name == "--write-smf" || name == "--max-size" ||
           name == "--song" || name == "--loops" || name == "--jobs";
}

Failure set_value(const std::string& name, const std::string& value, Options& options)
{
    std::uint64_t number = 0;
    if (name == "--map") {
        options.file.map = value;
        options.map_named = true;
    } else if (name == "--timbres") {
        options.timbres = value;
    } else if (name == "--setup") {
        options.setup = value;
    } else if (name == "--setup-song") {
        if (!parse_count(value, 1, 1000000, number))
            return {FailureKind::BAD_SETUP_SONG, value};
        options.setup_song = static_cast<std::size_t>(number);
    } else if (name == "--device-id") {
        if (value.starts_with("0x") || value.starts_with("0X")) {
            const char* end = value.data() + value.size();
            auto [stop, error] = std::from_chars(value.data() + 2, end, number, 16);
            if (error != std::errc{} || stop != end || value.size() == 2 || number < 0x10 || number > 0x1F)
                return {FailureKind::BAD_DEVICE_ID, value};
        } else if (!parse_count(value, 0x10, 0x1F, number)) {
            return {FailureKind::BAD_DEVICE_ID, value};
        }
        options.file.sounds.device_id = static_cast<std::uint8_t>(number);
    } else if (name == "--write-exact" || name == "--write-smf") {
        options.destination = value;
        options.file.form = name == "--write-exact" ? FileForm::WRITE_EXACT : FileForm::WRITE_SMF;
    } else if (name == "--song") {
        if (!parse_count(value, 1, 1000000, number))
            return {FailureKind::BAD_SONG, value};
        options.file.song = static_cast<std::size_t>(number);
    } else if (name == "--loops") {
        if (!parse_count(value, 1, 100, number))
            return {FailureKind::BAD_LOOPS, value};
        options.file.loops = static_cast<std::size_t>(number);
    } else if (name == "--jobs") {
        if (!parse_count(value, 1, 1024, number))
            return {FailureKind::BAD_JOBS, value};
        options.jobs = static_cast<unsigned>(number);
    } else if (!parse_size(value, options.max_size)) {
        return {FailureKind::BAD_MAX_SIZE, value};
    }
    return {};
}

constexpr std::array<std::string_view, 19> known_options = {
    "--map",       "--timbres", "--setup", "--setup-song",     "--device-id",  "--write-exact", "--write-smf",
    "--max-size",  "--song",    "--loops", "--jobs",           "--each",       "--all",         "--json",
    "--factory-patches",        "--any-device", "--force",     "--help",       "--version"};

// Letters inserted, left out or changed to turn one into the other.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// An unknown option, with the known one it is a slip of, if one is within
// two letters of it.
Failure unknown_option(const std::string& name)
{
    std::string_view nearest;
    std::size_t best = 3;
    for (std::string_view known : known_options)
        if (std::size_t distance = edit_distance(name, known); distance < best) {
            best = distance;
            nearest = known;
        }
    if (nearest.empty())
        return {FailureKind::UNKNOWN_OPTION, name};
    return {.kind = FailureKind::UNKNOWN_OPTION_NEAR, .name = name, .other = std::string(nearest)};
}

bool is_known(const std::string& name)
{
    return std::find(known_options.begin(), known_options.end(), name) != known_options.end();
}

Failure set_flag(const std::string& name, Options& options)
{
    bool* flag = name == "--each"              ? &options.each
                 : name == "--all"             ? &options.file.all
                 : name == "--json"            ? &options.file.json
                 : name == "--factory-patches" ? &options.file.factory_patches
                 : name == "--any-device"      ? &options.file.any_device
                 : name == "--force"           ? &options.force
                 : name == "--help"            ? &options.help
                 : name == "--version"         ? &options.version
                                               : nullptr;
    if (!flag)
        return unknown_option(name);
    *flag = true;
    return {};
}

// The option at args[i], with its value from args[i + 1] when it takes one
// and does not carry it.
Failure take_option(const std::vector<std::string>& args, std::size_t& i, Options& options)
{
    Argument option = split(args[i]);
    bool takes = takes_value(option.name);
    if (option.has_value && !takes)
        return is_known(option.name) ? Failure{FailureKind::OPTION_TAKES_NO_VALUE, option.name}
                                     : unknown_option(option.name);
    if (!takes)
        return set_flag(args[i], options);
    bool exact = option.name == "--write-exact";
    if ((exact || option.name == "--write-smf") && options.writes() &&
        options.file.form != (exact ? FileForm::WRITE_EXACT : FileForm::WRITE_SMF))
        return {FailureKind::WRITING_FORMS_TOGETHER};
    if (!option.has_value) {
        if (i + 1 >= args.size())
            return {FailureKind::OPTION_NEEDS_VALUE, option.name};
        option.value = args[++i];
    }
    return set_value(option.name, option.value, options);
}

Failure name_rules(Options& options)
{
    if (options.names.empty())
        return {FailureKind::NO_SOURCE};
    if (!options.each && options.names.size() > (options.writes() ? 1u : 2u))
        return {FailureKind::TOO_MANY_NAMES};
    if (options.force && !options.writes())
        return {FailureKind::FORCE_WITHOUT_WRITING};
    if (options.file.song != 0 && options.file.form != FileForm::WRITE_SMF)
        return {FailureKind::SONG_WITHOUT_SMF};
    if (options.file.loops != 0 && options.file.form != FileForm::WRITE_SMF)
        return {FailureKind::LOOPS_WITHOUT_SMF};
    if (options.setup_song != 0 && options.setup.empty())
        return {FailureKind::SETUP_SONG_WITHOUT_SETUP};
    if (!options.writes() && !options.each && options.names.size() == 2)
        options.file.form = FileForm::VERIFY;
    return {};
}

} // namespace

Failure parse_arguments(const std::vector<std::string>& args, Options& options)
{
    options.file.separators = path_separators;
    bool names_only = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!names_only && slash_question_is_help && arg == "/?") {
            options.help = true;
            continue;
        }
        if (names_only || arg.size() < 2 || arg[0] != '-') {
            options.names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            names_only = true;
            continue;
        }
        if (arg == "-h") {
            options.help = true;
            continue;
        }
        if (Failure failure = take_option(args, i, options))
            return failure;
    }
    if (options.help || options.version)
        return {};
    for (std::string& name : options.names)
        name = native_separators(name);
    for (std::string* name : {&options.destination, &options.file.map, &options.timbres, &options.setup})
        *name = native_separators(*name);
    return name_rules(options);
}

Failure parse_names(Options& options)
{
    options.collection = options.each || is_folder(options.names[0]);
    if (!options.collection)
        return {};
    options.file.layout = Layout::ROW;
    if (options.file.song != 0)
        return {FailureKind::SONG_WITH_COLLECTION};
    if (options.file.form == FileForm::VERIFY && !is_folder(options.names[1]))
        return {FailureKind::COPIES_NOT_A_FOLDER, options.names[0], options.names[1]};
    return {};
}
