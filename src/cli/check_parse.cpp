// SPDX-License-Identifier: GPL-2.0-or-later
#include "check_parse.hpp"

#include "platform.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// "4096", "64K", "100M", "2G": bytes, or KiB, MiB, GiB.
bool parse_size(const std::string& text, std::uint64_t& size)
{
    std::size_t digits = 0;
    // On a false return the caller's `size` is left as it was, since the sum is built here and
    // stored only at the end.
    std::uint64_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        unsigned digit = static_cast<unsigned>(text[digits++] - '0');
        // Tested before the multiply, so the sum cannot wrap: after 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // Refuses empty text and a bare unit such as "K". parse_count leans on this, since empty text
    // passes its own digits test.
    if (digits == 0)
        return false;
    std::string unit = text.substr(digits);
    // The unit is all that follows the digits, so "64K" is 64 << 10 = 65536 but "64KB" matches
    // nothing and gets 64, the mark of an unknown unit.
    unsigned shift = unit.empty() ? 0
                     : unit == "K" || unit == "k" ? 10
                     : unit == "M" || unit == "m" ? 20
                     : unit == "G" || unit == "g" ? 30
                                                  : 64;
    // The mark must be tested first: shifting a 64-bit value by 64 is undefined. The second test
    // refuses what would lose high bits, so with G the largest number taken is 17179869183.
    if (shift == 64 || value > UINT64_MAX >> shift)
        return false;
    size = value << shift;
    return true;
}

// Digits alone, from `low` to `high`.
bool parse_count(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& count)
{
    // The digits test keeps out "4K", which parse_size alone would read as 4096.
    return text.find_first_not_of("0123456789") == std::string::npos && parse_size(text, count) && count >= low &&
           count <= high;
}

const CheckOption* find_option(std::string_view name)
{
    for (const CheckOption& option : check_options)
        if (option.help.name == name)
            return &option;
    // A found pointer is into the table itself, which lets take_option turn it into an index by
    // subtraction.
    return nullptr;
}

// An option as it stands: "--map=FILE" and "-j8" carry their value, and
// "-j" is "--jobs"; a short form that takes no value stands alone ("-h").
struct Argument {
    std::string name;
    std::string value{};
    bool has_value = false;
};

Argument split(const std::string& arg)
{
    Argument given{arg};
    // "-j8" becomes "--jobs" with the value "8". Letters after a flag's short form match no row,
    // so "-hx" keeps its whole text as the name and ends as an unknown option.
    if (arg.size() >= 2 && arg[1] != '-')
        for (const CheckOption& option : check_options)
            if (option.help.short_name == arg[1] && (arg.size() == 2 || option.read != Read::FLAG)) {
                given.name = option.help.name;
                if (arg.size() > 2) {
                    given.value = arg.substr(2);
                    given.has_value = true;
                }
            }
    // Only the first '=' divides, so "--map=a=b" has the value "a=b". "--map=" carries an empty
    // value, which still counts as one, and the next argument is not taken for it.
    if (std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
        given.name = arg.substr(0, equals);
        given.value = arg.substr(equals + 1);
        given.has_value = true;
    }
    return given;
}

// Letters inserted, left out or changed to turn one into the other.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // One row of the usual table is enough: after pass i, row[j] is the distance from the first i
    // letters of `a` to the first j of `b`.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            // The least of leaving out a letter of `a`, inserting one of `b`, and keeping or
            // changing one. Two swapped letters cost 2, so "--jbos" is still near "--jobs".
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
    const CheckOption* nearest = nullptr;
    // One past the farthest distance accepted. While `nearest` is null a distance of 3 cannot win
    // the tie test either.
    std::size_t best = 3;
    for (const CheckOption& option : check_options)
        if (std::size_t distance = edit_distance(name, option.help.name);
            distance < best || (distance == best && nearest && option.slip_rank < nearest->slip_rank)) {
            best = distance;
            nearest = &option;
        }
    if (!nearest)
        return {FailureKind::UNKNOWN_OPTION, name};
    return {.kind = FailureKind::UNKNOWN_OPTION_NEAR, .name = name, .other = std::string(nearest->help.name)};
}

} // namespace

Failure read_option_value(const CheckOption& option, const std::string& text, Options& options)
{
    OptionValue value{text};
    bool good = true;
    switch (option.read) {
    case Read::FLAG:
        break;
    case Read::PATH:
        value.text = native_separators(text);
        break;
    case Read::COUNT:
        good = parse_count(text, option.low, option.high, value.number);
        break;
    case Read::SIZE:
        good = parse_size(text, value.number);
        break;
    case Read::DEVICE_ID:
        if (text.starts_with("0x") || text.starts_with("0X")) {
            // from_chars reads no "0x" itself, so it starts after it. It also stops quietly at the
            // first bad character, and `stop == end` is what refuses "0x10z".
            const char* end = text.data() + text.size();
            auto [stop, error] = std::from_chars(text.data() + 2, end, value.number, 16);
            good = error == std::errc{} && stop == end && text.size() > 2 && value.number >= option.low &&
                   value.number <= option.high;
        } else {
            good = parse_count(text, option.low, option.high, value.number);
        }
        break;
    case Read::WORD:
        // A word that is not found gives the end of the list, so its number equals words.size()
        // and the next test fails.
        value.number = static_cast<std::uint64_t>(std::find(option.words.begin(), option.words.end(), text) -
                                                  option.words.begin());
        good = value.number < option.words.size();
        break;
    }
    // Leaves before the store, so a refused value changes nothing in `options`.
    if (!good)
        return {option.bad, text};
    option.store(options, value);
    if (option.form != FileForm::CHECK)
        options.file.form = option.form;
    return {};
}

namespace {

// The option at args[i], with its value from args[i + 1] when it takes one
// and does not carry it; `given` marks it.
Failure take_option(const std::vector<std::string>& args, std::size_t& i, Options& options, std::vector<bool>& given)
{
    Argument argument = split(args[i]);
    const CheckOption* option = find_option(argument.name);
    if (!option)
        return unknown_option(argument.name);
    // Marked by table row, for belonging to check once the whole command line is read.
    given[static_cast<std::size_t>(option - check_options.data())] = true;
    if (option->read == Read::FLAG) {
        if (argument.has_value)
            return {FailureKind::OPTION_TAKES_NO_VALUE, argument.name};
        option->store(options, {});
        return {};
    }
    // Asking for the same form again passes; only a second, different writing form is refused.
    if (option->form != FileForm::CHECK && options.writes() && options.file.form != option->form) {
        const WritingForm* first = writing_form(options.file.form);
        if (first->form == FileForm::WRITE_AUDIO || option->form == FileForm::WRITE_AUDIO)
            return {.kind = FailureKind::FORMS_TOGETHER, .name = std::string(first->option),
                    .other = std::string(option->help.name)};
        return {FailureKind::WRITING_FORMS_TOGETHER};
    }
    if (!argument.has_value) {
        if (i + 1 >= args.size())
            return {FailureKind::OPTION_NEEDS_VALUE, argument.name};
        // Moves the caller's index too, so the loop does not read the value again as a name. It is
        // taken as it stands, even if it starts with '-'.
        argument.value = args[++i];
    }
    return read_option_value(*option, argument.value, options);
}

// An option given without the form it belongs to; the first in the order
// of the forms.
Failure belonging(const Options& options, const std::vector<bool>& given)
{
    const CheckOption* first = nullptr;
    for (std::size_t i = 0; i < check_options.size(); ++i) {
        const CheckOption& option = check_options[i];
        // The strict comparison keeps the earlier table row when two options belong to the same
        // form. Their order on the command line plays no part.
        if (given[i] && !asked(option.belongs, options) && (!first || option.belongs < first->belongs))
            first = &option;
    }
    if (!first)
        return {};
    return {first->without};
}

Failure name_rules(Options& options, const std::vector<bool>& given)
{
    if (options.names.empty())
        return {FailureKind::NO_SOURCE};
    // A writing form takes one name. Without one, a second name is allowed and turns the run into
    // VERIFY below. With `each` there is no upper limit.
    if (!options.each && options.names.size() > (options.writes() ? 1u : 2u))
        return {FailureKind::TOO_MANY_NAMES};
    // Comes before VERIFY is set, so options are judged against the form that the options
    // themselves asked for.
    if (Failure failure = belonging(options, given))
        return failure;
    if (!options.writes() && !options.each && options.names.size() == 2)
        options.file.form = FileForm::VERIFY;
    return {};
}

} // namespace

Failure parse_arguments(const std::vector<std::string>& args, Options& options)
{
    options.file.separators = path_separators;
    bool names_only = false;
    std::vector<bool> given(check_options.size());
    // Starts at 1 because args[0] is the program's own name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!names_only && slash_question_is_help && arg == "/?") {
            options.help = true;
            continue;
        }
        // A lone "-" and an empty argument are too short to be options and count as names.
        if (names_only || arg.size() < 2 || arg[0] != '-') {
            options.names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            names_only = true;
            continue;
        }
        if (Failure failure = take_option(args, i, options, given))
            return failure;
    }
    // Returns before the name rules, so --help without a source is no failure. A bad option met in
    // the loop has still stopped the parse.
    if (options.help || options.version)
        return {};
    for (std::string& name : options.names)
        name = native_separators(name);
    return name_rules(options, given);
}

Failure parse_names(Options& options)
{
    // Needs at least one name, which parse_arguments ensures when it succeeds without help or
    // version.
    options.collection = options.each || is_folder(options.names[0]);
    if (!options.collection)
        return {};
    options.file.layout = Layout::ROW;
    if (options.file.song != 0)
        return {FailureKind::SONG_WITH_COLLECTION};
    // name_rules chooses VERIFY only when there are two names, so names[1] is there to read.
    if (options.file.form == FileForm::VERIFY && !is_folder(options.names[1]))
        return {FailureKind::COPIES_NOT_A_FOLDER, options.names[0], options.names[1]};
    return {};
}
