/*
 * Feeds lists of words to the command-line parser and checks either the sorted result or the exact
 * error. Parse supplies one fixed set of known options, and Failure turns a thrown ToolError into
 * a code and message that can be compared. Number is tested on values already parsed, while
 * ParsePageList takes its list, the page count and the file name directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/cli/arguments.h"
#include "host/cli/reporting.h"
#include "host/tool_error.h"

namespace {

// Options that take a value come first, then plain flags. --help, --quiet and --verbose are not
// listed here, yet the cases below use them: the parser knows them by itself.
const KnownOptions Known{{"--page", "--output", "--jobs", "--format"}, {"--json", "--force"}};

// The list starts at the first argument, without a program name. The pointers lead into `words`,
// which lives only as long as this call; the result holds strings of its own and may outlive it.
Arguments Parse(std::vector<std::string> words, std::string_view command = {}) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    return ParseArguments(pointers, Known, command);
}

// The code and message of the ToolError that `run` throws; empty if none.
template <typename Run>
std::optional<std::pair<ExitCode, std::string>> Failure(Run run) {
    try {
        run();
    } catch (const ToolError& error) {
        return std::pair{error.Code(), std::string(error.what())};
    }
    return std::nullopt;
}

// A value option takes the next word whatever it looks like, or the text after the first '=', so
// --output=a=b yields a=b. In a group of short letters, flags are read one by one until a letter
// that wants a value takes the rest: -hj4 is --help and --jobs 4. A lone - is positional, and
// after -- everything is.
TEST(ParseArguments, SortsWordsIntoPositionalValuesAndFlags) {
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> positional;
        std::map<std::string, std::string> values;
        std::set<std::string> flags;
    } cases[] = {
        {{"a", "--page", "3", "b"}, {"a", "b"}, {{"--page", "3"}}, {}},
        {{"--page=3"}, {}, {{"--page", "3"}}, {}},
        {{"--page="}, {}, {{"--page", ""}}, {}},
        {{"-o", "out", "-j", "4"}, {}, {{"--output", "out"}, {"--jobs", "4"}}, {}},
        {{"--page", "--json"}, {}, {{"--page", "--json"}}, {}}, // a value may look like an option
        {{"--json", "-h"}, {}, {}, {"--json", "--help"}},
        // getopt's spellings of one value
        {{"-j4"}, {}, {{"--jobs", "4"}}, {}},
        {{"--jobs=4"}, {}, {{"--jobs", "4"}}, {}},
        {{"-odir"}, {}, {{"--output", "dir"}}, {}},
        {{"--output=a=b"}, {}, {{"--output", "a=b"}}, {}},
        {{"-t", "png"}, {}, {{"--format", "png"}}, {}},
        {{"-tpng"}, {}, {{"--format", "png"}}, {}},
        {{"--format=png"}, {}, {{"--format", "png"}}, {}},
        {{"-j", "-3"}, {}, {{"--jobs", "-3"}}, {}},
        // short flags together, the last letter may take a value
        {{"-qh"}, {}, {}, {"--quiet", "--help"}},
        {{"-hj4"}, {}, {{"--jobs", "4"}}, {"--help"}},
        {{"-ho", "dir"}, {}, {{"--output", "dir"}}, {"--help"}},
        {{"--force", "--force"}, {}, {}, {"--force"}}, // a flag twice is still the flag
        {{"-", "x"}, {"-", "x"}, {}, {}},
        {{"--", "--json", "-o"}, {"--json", "-o"}, {}, {}},
    };
    for (const auto& c : cases) {
        const Arguments parsed = Parse(c.words);
        const std::string label = ::testing::PrintToString(c.words);
        EXPECT_EQ(parsed.Positional, c.positional) << label;
        EXPECT_EQ(parsed.Values, c.values) << label;
        EXPECT_EQ(parsed.Flags, c.flags) << label;
    }
    // Verbosity outlives the parse, so without this later tests in the same process would run
    // quiet.
    SetVerbosity(Verbosity::Normal); // which -q set
}

// Repeats are found by the long name, so -t followed by --format counts as two, even if both
// values were equal. A word whose first letter is unknown is reported whole, as with -page; once a
// letter has been accepted, the message names the bad letter and its word, as with -hx. When a
// command is given, the message ends by pointing to its help.
TEST(ParseArguments, RefusesWhatItDoesNotKnow) {
    const struct {
        std::vector<std::string> words;
        std::string message;
        std::string_view command = {}; // whose help the message points to
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"-page", "3"}, "unknown option -page"},
        {{"--page"}, "--page needs a value"},
        {{"a", "-o"}, "--output needs a value"},
        {{"--json=yes"}, "--json takes no value"},
        {{"--help=1"}, "--help takes no value"},
        {{"-hx"}, "unknown option -x in -hx"},
        {{"-f"}, "unknown option -f"},
        {{"-j"}, "--jobs needs a value"},
        {{"--page", "1", "--page", "2"}, "--page is given more than once"},
        {{"--page=1", "--page", "1"}, "--page is given more than once"},
        {{"-t", "png", "--format=pcx"}, "--format is given more than once"},
        {{"-j4", "-j", "4"}, "--jobs is given more than once"},
        {{"-q", "-v"}, "--quiet and --verbose exclude each other"},
        {{"--bogus"}, "unknown option --bogus (see pcx convert --help)", "convert"},
        {{"-x"}, "unknown option -x (see pcx info --help)", "info"},
        {{"--page"}, "--page needs a value (see pcx convert --help)", "convert"},
        {{"-j1", "-j2"}, "--jobs is given more than once (see pcx extract --help)", "extract"},
    };
    for (const auto& c : cases) {
        const auto failure = Failure([&] { Parse(c.words, c.command); });
        // Stops here if nothing was thrown, since the lines below read the optional.
        ASSERT_TRUE(failure) << c.message;
        EXPECT_EQ(failure->first, ExitCode::Usage) << c.message;
        EXPECT_EQ(failure->second, c.message);
    }
}

TEST(ArgumentsNumber, AcceptsWholeNumbersInRangeOnly) {
    const struct {
        std::string text;
        std::optional<int32_t> value; // empty: refused
    } cases[] = {
        {"1", 1}, {"1023", 1023}, {"0", {}},  {"1024", {}},        {"-1", {}}, {"", {}},
        {"3x", {}}, {" 3", {}},  {"+3", {}}, {"99999999999", {}}, {"2.0", {}},
    };
    for (const auto& c : cases) {
        // Parsing accepts any text as a value, "3x" and the empty string included. The range and
        // the digits are judged only when Number is called.
        const Arguments parsed = Parse({"--page", c.text});
        if (c.value) {
            EXPECT_EQ(parsed.Number("--page", 1, 1023), c.value) << c.text;
            continue;
        }
        const auto failure = Failure([&] { parsed.Number("--page", 1, 1023); });
        ASSERT_TRUE(failure) << c.text;
        EXPECT_EQ(failure->first, ExitCode::Usage);
        EXPECT_EQ(failure->second, "--page wants a whole number from 1 to 1023, not '" + c.text + "'");
    }
    // An option that was not given is no error; the caller gets an empty optional and can choose a
    // default.
    EXPECT_EQ(Parse({}).Number("--page", 1, 1023), std::nullopt);
}

// With 10 pages, an open end runs to the last page and an open start begins at page 1, so 8- is 8,
// 9, 10 and -3 is 1, 2, 3. Overlaps add only what is new: 2-4,3-5,1 gives 2, 3, 4, 5, 1.
TEST(ParsePageList, ExpandsListsAndRanges) {
    const struct {
        std::string list;
        std::vector<int32_t> pages;
    } cases[] = {
        {"1,3,5-7", {1, 3, 5, 6, 7}},
        {"2", {2}},
        {"4-4", {4}},
        {"10", {10}},
        {"3,1,3", {3, 1}}, // in the order first asked, each once
        {"2-4,3-5,1", {2, 3, 4, 5, 1}},
        {"1-10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"8-", {8, 9, 10}},
        {"10-", {10}},
        {"-3", {1, 2, 3}},
        {"-1,9-", {1, 9, 10}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParsePageList(c.list, 10, "book.dcx"), c.pages) << c.list;
}

// A list that is malformed, starts from page 0 or runs backwards is a usage error, while a
// well-formed one that asks for a page beyond the count is bad input. A closed range is reported
// by its end: 1,3-12 with 10 pages names page 12, not 11.
TEST(ParsePageList, RefusesMalformedListsAndMissingPages) {
    const struct {
        std::string list;
        int32_t high;
        ExitCode code;
        std::string message; // empty: the usage message naming the list
    } cases[] = {
        {"", 10, ExitCode::Usage, ""},
        {"1,", 10, ExitCode::Usage, ""},
        {",1", 10, ExitCode::Usage, ""},
        {"0", 10, ExitCode::Usage, ""},
        {"5-3", 10, ExitCode::Usage, ""},
        {"-", 10, ExitCode::Usage, ""},
        {"--2", 10, ExitCode::Usage, ""},
        {"2--", 10, ExitCode::Usage, ""},
        {"0-", 10, ExitCode::Usage, ""},
        {"x-", 10, ExitCode::Usage, ""},
        {"11-", 10, ExitCode::BadInput, "book.dcx: page 11: no such page (the file has 10 pages)"},
        {"-12", 10, ExitCode::BadInput, "book.dcx: page 12: no such page (the file has 10 pages)"},
        {"1-2-3", 10, ExitCode::Usage, ""},
        {"a", 10, ExitCode::Usage, ""},
        {"1;2", 10, ExitCode::Usage, ""},
        {"11", 10, ExitCode::BadInput, "book.dcx: page 11: no such page (the file has 10 pages)"},
        {"1,3-12", 10, ExitCode::BadInput, "book.dcx: page 12: no such page (the file has 10 pages)"},
        {"2", 1, ExitCode::BadInput, "book.dcx: page 2: no such page (the file has 1 page)"},
    };
    for (const auto& c : cases) {
        const auto failure = Failure([&] { ParsePageList(c.list, c.high, "book.dcx"); });
        ASSERT_TRUE(failure) << c.list;
        EXPECT_EQ(failure->first, c.code) << c.list;
        const std::string message =
            c.message.empty() ? "--pages wants a list such as 1,3,5-7, 5- or -3, not '" + c.list + "'" : c.message;
        EXPECT_EQ(failure->second, message);
    }
}

} // namespace
