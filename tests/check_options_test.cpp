// SPDX-License-Identifier: GPL-2.0-or-later
// kalven-check's table of options against what is made of it: every row
// shown by --help and taken by the parse as its row says, and the rules
// between options told as before.
#include "check_options.hpp"
#include "check_parse.hpp"
#include "writing_forms.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

// How --help begins the row's line: "  -j N, --jobs N".
std::string help_left(const CheckOption& option)
{
    // Appended, not added to a literal: g++ 12 warns falsely of an overlap
    // in the optimized operator+ of a literal and a temporary string.
    std::string value;
    // The value carries its own leading space, so a flag, whose placeholder is empty, leaves no
    // stray blank after its short or its long name.
    if (!option.help.placeholder.empty())
        value.append(" ").append(option.help.placeholder);
    std::string left = "  ";
    // A short_name of 0 means the row has no short form. The braces matter: they list two
    // characters, giving "-j", while parentheses would read the first as a count and repeat the
    // letter.
    if (option.help.short_name != 0)
        left += std::string{'-', option.help.short_name} + value + ", ";
    return left + std::string(option.help.name) + value;
}

// A value the row takes.
std::string good_value(const CheckOption& option)
{
    switch (option.read) {
    case Read::COUNT:
    case Read::DEVICE_ID:
        // The top of the range is the largest number the row must still take. It is written in
        // decimal, for a device ID as well.
        return std::to_string(option.high);
    case Read::WORD:
        // back() needs at least one word, which TheTableIsWhole demands of every WORD row.
        return std::string(option.words.back());
    default:
        // "1" serves as a path as well as a number. A flag does not get here, since
        // TheParseTakesEveryOption asks for a value only when the row reads one.
        return "1";
    }
}

Failure parse(std::vector<std::string> args, Options& options)
{
    // The program's name takes the place of argv[0], so the tests list only what a user types
    // after it. The list is taken by value, which leaves the caller's copy as it was.
    args.insert(args.begin(), "kalven-check");
    return parse_arguments(args, options);
}

// For tests that look only at the outcome; what was stored in the options is dropped.
Failure parse(const std::vector<std::string>& args)
{
    Options options;
    return parse(args, options);
}

// Tells a command line that could not be read as options from one that was read but holds a bad
// value or breaks a rule between options.
bool is_syntax(FailureKind kind)
{
    return kind == FailureKind::UNKNOWN_OPTION || kind == FailureKind::UNKNOWN_OPTION_NEAR ||
           kind == FailureKind::OPTION_NEEDS_VALUE || kind == FailureKind::OPTION_TAKES_NO_VALUE;
}

TEST(CheckOptions, TheTableIsWhole)
{
    std::set<std::string_view> names;
    std::set<char> shorts;
    std::set<unsigned> ranks;
    for (const CheckOption& option : check_options) {
        std::string_view name = option.help.name;
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(name.starts_with("--") && name.size() > 2);
        EXPECT_TRUE(names.insert(name).second) << "twice in the table";
        // Rows without a short form all hold 0, so 0 must stay out of the set or the second such
        // row would count as a duplicate.
        if (option.help.short_name != 0) {
            EXPECT_TRUE(shorts.insert(option.help.short_name).second) << "its short form is another's";
        }
        // Ranks are unique except UINT8_MAX, which any number of rows may share: a second 3 fails
        // here, a second 255 passes by the right-hand test.
        EXPECT_TRUE(ranks.insert(option.slip_rank).second || option.slip_rank == UINT8_MAX);
        EXPECT_NE(option.store, nullptr);
        // --help shows a placeholder exactly where the parse takes a value.
        EXPECT_EQ(option.read == Read::FLAG, option.help.placeholder.empty());
        EXPECT_FALSE(option.help.lines.empty() || option.help.lines.ends_with('\n'));
        if (option.read != Read::FLAG && option.read != Read::PATH) {
            EXPECT_NE(option.bad, FailureKind::NONE) << "a value it cannot take has no words";
        }
        if (option.read == Read::COUNT || option.read == Read::DEVICE_ID) {
            EXPECT_LE(option.low, option.high);
        }
        if (option.read == Read::WORD) {
            EXPECT_FALSE(option.words.empty());
        }
        // This holds both ways: a row bound to certain forms must name the failure told without
        // them, and a row for every form must name none.
        EXPECT_EQ(option.belongs == Belongs::EVERY_FORM, option.without == FailureKind::NONE);
        if (option.form != FileForm::CHECK) {
            EXPECT_EQ(option.read, Read::PATH) << "a writing form without its destination";
        }
    }
}

// Each option's line in --help, in the table's order, and no other
// option's line.
TEST(CheckOptions, HelpShowsEveryOptionInItsOrder)
{
    std::size_t at = 0;
    for (const CheckOption& option : check_options) {
        // The newline in front and the two spaces behind pin the match to the start of a line and
        // to the whole name, so an option cannot be found inside a longer one that begins alike.
        std::string line = "\n";
        line.append(help_left(option)).append("  ");
        std::size_t found = help_text.find(line, at);
        // This has to stop the test: npos + 1 wraps to 0, and the next search would start over
        // from the top and lose the order.
        ASSERT_NE(found, std::string::npos) << line << " is not in --help after the option before it";
        at = found + 1;
    }
    std::size_t lines = 0;
    for (std::size_t start = 0; (start = help_text.find("\n  -", start)) != std::string::npos; ++start)
        ++lines;
    // The one line beyond the table's rows is that of "--", which ends up in the count because it
    // too begins with a dash.
    EXPECT_EQ(lines, check_options.size() + 1) << "--help shows an option the table does not hold (or -- twice)";
}

// Each option is taken: with its value after it, after '=' or, short,
// joined to it; a flag alone.
TEST(CheckOptions, TheParseTakesEveryOption)
{
    for (const CheckOption& option : check_options) {
        std::string name(option.help.name);
        SCOPED_TRACE(name);
        // The spellings to try. For --jobs, whose highest value is 1024, they are "--jobs 1024",
        // "--jobs=1024" and "-j1024".
        std::vector<std::vector<std::string>> lines;
        if (option.read == Read::FLAG) {
            lines.push_back({name, "a.mid"});
            if (option.help.short_name != 0)
                lines.push_back({std::string{'-', option.help.short_name}, "a.mid"});
            EXPECT_EQ(parse({name + "=1", "a.mid"}).kind, FailureKind::OPTION_TAKES_NO_VALUE);
        } else {
            std::string value = good_value(option);
            lines.push_back({name, value, "a.mid"});
            lines.push_back({name + "=" + value, "a.mid"});
            if (option.help.short_name != 0)
                lines.push_back({std::string{'-', option.help.short_name} + value, "a.mid"});
            // The option stands last so that nothing follows it; placed before a.mid, it would
            // take the file's name as its value.
            Failure missing = parse({"a.mid", name});
            EXPECT_EQ(missing.kind, FailureKind::OPTION_NEEDS_VALUE);
            EXPECT_EQ(missing.name, name);
        }
        for (const std::vector<std::string>& line : lines) {
            Failure failure = parse(line);
            // Only syntax failures count, because an option alone may rightly break a rule:
            // "--force a.mid" is read well and still ends in FORCE_WITHOUT_WRITING.
            EXPECT_FALSE(is_syntax(failure.kind)) << line[0] << " is refused: " << failure.name;
        }
    }
}

// A letter too many in any option is told as a slip of that option.
TEST(CheckOptions, EveryOptionIsOfferedForItsSlips)
{
    for (const CheckOption& option : check_options) {
        // The last letter is doubled, so --jobs becomes --jobss, one letter away from the name
        // that must be offered.
        std::string slip = std::string(option.help.name) + option.help.name.back();
        Failure failure = parse({slip, "a.mid"});
        EXPECT_EQ(failure.kind, FailureKind::UNKNOWN_OPTION_NEAR) << slip;
        EXPECT_EQ(failure.other, option.help.name) << slip;
    }
}

// An option without the form it goes with; of two, the one of the wider
// form is told.
TEST(CheckOptions, OptionsWithoutTheirForm)
{
    struct Case {
        std::vector<std::string> args;
        FailureKind kind;
    };
    // The order on the command line does not decide which failure is told: --setup-song comes
    // before --song in the fourth case, yet the song is named. Two different writing forms clash
    // even before the second one's missing destination is noticed, while the same form given twice
    // is accepted.
    const Case cases[] = {
        {{"--force", "a.mid"}, FailureKind::FORCE_WITHOUT_WRITING},
        {{"--song", "2", "--force", "a.mid"}, FailureKind::FORCE_WITHOUT_WRITING},
        {{"--loops", "2", "--write-exact", "o", "a.mid"}, FailureKind::LOOPS_WITHOUT_SMF},
        {{"--setup-song", "2", "--song", "3", "--write-exact", "o", "a.mid"}, FailureKind::SONG_WITHOUT_SMF},
        {{"--setup-song", "2", "--setup", "", "a.mid"}, FailureKind::SETUP_SONG_WITHOUT_SETUP},
        {{"--setup-song", "2", "--setup", "s.syx", "--force", "--song", "1", "--write-smf", "o", "a.mid"},
         FailureKind::NONE},
        {{"--write-exact", "o", "--write-smf"}, FailureKind::WRITING_FORMS_TOGETHER},
        {{"--write-smf", "o", "--write-smf", "p", "a.mid"}, FailureKind::NONE},
    };
    for (const Case& c : cases) {
        Failure failure = parse(c.args);
        EXPECT_EQ(failure.kind, c.kind) << c.args[0] << " " << c.args[1];
    }
}

TEST(CheckOptions, ValuesAreReadAsTheirRowSays)
{
    static constexpr std::array<std::string_view, 3> formats = {"wav", "flac", "ogg"};
    // A made-up row, read directly and not through the table. Its store puts the word's number
    // into jobs, where the test can see it, and BAD_JOBS is merely borrowed as its failure.
    const CheckOption format{.help = {"--format", 0, "wav|flac|ogg", "the format"},
                             .read = Read::WORD,
                             .store = [](Options& o, const OptionValue& v) { o.jobs = static_cast<unsigned>(v.number); },
                             .words = formats,
                             .bad = FailureKind::BAD_JOBS};
    Options options;
    EXPECT_EQ(read_option_value(format, "ogg", options).kind, FailureKind::NONE);
    // A word's number is its position counted from 0, so "ogg", the third, gives 2.
    EXPECT_EQ(options.jobs, 2u);
    Failure bad = read_option_value(format, "Ogg", options);
    EXPECT_EQ(bad.kind, FailureKind::BAD_JOBS);
    EXPECT_EQ(bad.name, "Ogg");

    struct Case {
        std::vector<std::string> args;
        FailureKind kind;
    };
    // The cases sit at the edges: 0x1F is taken and 0x20 is not, and decimal 15 falls just under
    // 0x10. Size suffixes work for --max-size but not for --jobs. 17179869184G is 2^34 times 2^30,
    // or 2^64, which would wrap to 0 in 64 bits and so must be refused.
    const Case cases[] = {
        {{"--device-id", "0x1F"}, FailureKind::NONE},  {{"--device-id", "0X10"}, FailureKind::NONE},
        {{"--device-id", "0x20"}, FailureKind::BAD_DEVICE_ID}, {{"--device-id", "0x"}, FailureKind::BAD_DEVICE_ID},
        {{"--device-id", "15"}, FailureKind::BAD_DEVICE_ID},   {{"--device-id", "0x1G"}, FailureKind::BAD_DEVICE_ID},
        {{"--jobs", "1024"}, FailureKind::NONE},       {{"-j1025"}, FailureKind::BAD_JOBS},
        {{"--jobs", "4K"}, FailureKind::BAD_JOBS},     {{"--max-size", "4K"}, FailureKind::NONE},
        {{"--max-size", "16G"}, FailureKind::NONE},    {{"--max-size", "17179869184G"}, FailureKind::BAD_MAX_SIZE},
        {{"--max-size", "4T"}, FailureKind::BAD_MAX_SIZE},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("a.mid");
        EXPECT_EQ(parse(args).kind, c.kind) << args[0] << " " << args[1];
    }
    // Clears the jobs value left by the made-up row before the same object is filled by a real
    // parse.
    options = {};
    ASSERT_EQ(parse({"--max-size=64K", "--device-id", "0x11", "--map", "m.txt", "a.mid"}, options).kind,
              FailureKind::NONE);
    EXPECT_EQ(options.max_size, 64u << 10);
    EXPECT_EQ(options.file.sounds.device_id, 0x11);
    EXPECT_EQ(options.file.map, "m.txt");
    EXPECT_TRUE(options.map_named);
}

// Each writing form of the forms' table is an option that asks for it and
// takes its destination, shown so by --help.
TEST(CheckOptions, EveryWritingFormIsAnOption)
{
    // Counted so that an empty table of forms cannot pass by never entering the loop.
    std::size_t forms = 0;
    for (const WritingForm& row : writing_forms()) {
        ++forms;
        const CheckOption* found = nullptr;
        for (const CheckOption& option : check_options)
            if (option.help.name == row.option)
                found = &option;
        // Must end the test on failure, since the lines below dereference the pointer.
        ASSERT_NE(found, nullptr) << row.option;
        EXPECT_EQ(found->form, row.form) << row.option;
        EXPECT_EQ(found->help.placeholder, "DESTINATION") << row.option;
        EXPECT_NE(help_text.find(help_left(*found)), std::string::npos) << row.option;
    }
    EXPECT_GE(forms, 2u);
}

} // namespace
