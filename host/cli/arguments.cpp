/*
 * Turns the words of a command line into an Arguments and reads numbers and page lists out of the
 * stored text. ParseArguments runs one Parser over the words; it sorts each by its leading dashes
 * and checks options against KnownOptions before storing them. The option handlers share the
 * position in the word list, so one that needs a value can consume the following word. Values stay
 * text until Number or ParsePageList checks them.
 */
#include "host/cli/arguments.h"

#include <algorithm>
#include <charconv>

#include "host/cli/reporting.h"
#include "host/tool_error.h"

namespace {

// The whole text must be the number: "4x" stops early and is refused, as are an empty text, a
// leading plus or space, and a value beyond 64 bits. A minus is accepted, so callers check the
// range.
std::optional<int64_t> ParseWhole(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

struct ShortOption {
    char Letter;
    const char* Long;
};

constexpr ShortOption ShortOptions[] = {
    {'o', "--output"}, {'j', "--jobs"}, {'t', "--format"}, {'h', "--help"}, {'q', "--quiet"}, {'v', "--verbose"},
};

const char* LongNameOf(char letter) {
    for (const ShortOption& option : ShortOptions) {
        if (option.Letter == letter) return option.Long;
    }
    return nullptr;
}

bool EveryCommandKnows(const std::string& flag) { return flag == "--help" || flag == "--quiet" || flag == "--verbose"; }

class Parser {
public:
    Parser(std::span<char* const> words, const KnownOptions& known, std::string_view command)
        : words_(words), known_(known), command_(command) {}

    Arguments Run() {
        bool optionsEnded = false;
        // `at_` is a member so that NextWord can move it: in "-j 4 a.pcx" the option takes word 1
        // as well, and the loop goes on with word 2.
        for (at_ = 0; at_ < words_.size(); ++at_) {
            const std::string word = words_[at_];
            // The length test guards the look at the second character below, and makes an empty
            // word positional.
            if (optionsEnded || word.size() < 2 || word[0] != '-') {
                parsed_.Positional.push_back(word);
            } else if (word == "--") {
                optionsEnded = true;
            } else if (word[1] == '-') {
                LongOption(word);
            } else {
                ShortOptions(word);
            }
        }
        return parsed_;
    }

private:
    bool IsFlag(const std::string& name) const { return known_.Flags.count(name) != 0 || EveryCommandKnows(name); }
    bool TakesValue(const std::string& name) const { return known_.WithValue.count(name) != 0; }

    [[noreturn]] void Fail(const std::string& message) const {
        FailUsage(command_.empty() ? message : message + " (see pcx " + std::string(command_) + " --help)");
    }

    // The next word, as the value of `name`.
    std::string NextWord(const std::string& name) {
        // The word is taken as it stands, even with a leading dash, so "--pages -3" works.
        if (at_ + 1 >= words_.size()) Fail(name + " needs a value");
        return words_[++at_];
    }

    void SetValue(const std::string& name, std::string value) {
        // emplace keeps the first value and reports the clash. A repeated flag is no error, since
        // flags go into a set.
        if (!parsed_.Values.emplace(name, std::move(value)).second) Fail(name + " is given more than once");
    }

    void LongOption(std::string word) {
        std::optional<std::string> inlineValue;
        // Only the first equals sign splits: "--output=a=b" has the value "a=b", and "--jobs=" has
        // an empty value, which still counts as given.
        if (const size_t equals = word.find('='); equals != std::string::npos) {
            inlineValue = word.substr(equals + 1);
            word.resize(equals);
        }
        if (IsFlag(word)) {
            if (inlineValue) Fail(word + " takes no value");
            parsed_.Flags.insert(word);
        } else if (TakesValue(word)) {
            SetValue(word, inlineValue ? *inlineValue : NextWord(word));
        } else {
            Fail("unknown option " + word);
        }
    }

    // "-qv", "-j4", "-j 4", "-qj4": flags until a letter that takes a value,
    // which takes the rest of the word or else the next word.
    void ShortOptions(const std::string& word) {
        for (size_t k = 1; k < word.size(); ++k) {
            const char* name = LongNameOf(word[k]);
            // The null test comes first because IsFlag builds a string from the name. A letter in
            // the table is still refused when this command does not know its long name.
            if (name == nullptr || !(IsFlag(name) || TakesValue(name))) {
                Fail("unknown option " + (k == 1 ? word : "-" + std::string(1, word[k]) + " in " + word));
            }
            if (IsFlag(name)) {
                parsed_.Flags.insert(name);
                continue;
            }
            SetValue(name, k + 1 < word.size() ? word.substr(k + 1) : NextWord(name));
            return;
        }
    }

    std::span<char* const> words_;
    const KnownOptions& known_;
    std::string_view command_;
    size_t at_ = 0;
    Arguments parsed_;
};

} // namespace

std::optional<std::string> Arguments::Value(const std::string& name) const {
    const auto found = Values.find(name);
    if (found == Values.end()) return std::nullopt;
    return found->second;
}

std::optional<int32_t> Arguments::Number(const std::string& name, int32_t low, int32_t high) const {
    const auto text = Value(name);
    if (!text) return std::nullopt;
    const auto value = ParseWhole(*text);
    // Compared at 64 bits before the narrowing below, so 5000000000 is refused instead of
    // wrapping.
    if (!value || *value < low || *value > high) {
        FailUsage(name + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                  ", not '" + *text + "'");
    }
    return static_cast<int32_t>(*value);
}

Arguments ParseArguments(std::span<char* const> words, const KnownOptions& known, std::string_view command) {
    Arguments parsed = Parser(words, known, command).Run();
    // The reporting level changes only once the whole line has parsed, and stays as it was when
    // neither flag is given.
    if (parsed.Has("--quiet") && parsed.Has("--verbose")) FailUsage("--quiet and --verbose exclude each other");
    if (parsed.Has("--quiet")) SetVerbosity(Verbosity::Quiet);
    if (parsed.Has("--verbose")) SetVerbosity(Verbosity::Verbose);
    return parsed;
}

std::vector<int32_t> ParsePageList(const std::string& list, int32_t high, const std::string& file) {
    std::vector<int32_t> pages;
    std::vector<bool> listed(static_cast<size_t>(std::max(high, 0)) + 1);
    size_t start = 0;
    // Also runs when `start` equals the length, so an empty list or a trailing comma yields an
    // empty item, which is refused.
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        const size_t dash = item.find('-');
        // An open end runs to the last page, an open start from the first.
        const std::string from = item.substr(0, dash);
        const std::string to = dash == std::string::npos ? from : item.substr(dash + 1);
        const bool ranged = dash != std::string::npos;
        const std::optional<int64_t> first = ranged && from.empty() && !to.empty() ? 1 : ParseWhole(from);
        // In a file of 9 pages, "5-" gives 5 to 9 and "-3" gives 1 to 3. "12-" gives 12 to 12, so
        // it is reported as a missing page and not as a bad list; a lone "-" has no first page and
        // is refused.
        const std::optional<int64_t> last =
            ranged && to.empty() && first ? std::max<int64_t>(high, *first) : ParseWhole(to);
        if (!first || !last || *first < 1 || *last < *first) {
            FailUsage("--pages wants a list such as 1,3,5-7, 5- or -3, not '" + list + "'");
        }
        // Checked before the loop below, which indexes `listed` by page number.
        if (*last > high) {
            FailInput(file + ": page " + std::to_string(*last) + ": no such page (the file has " + std::to_string(high) +
                      (high == 1 ? " page)" : " pages)"));
        }
        for (int64_t page = *first; page <= *last; ++page) {
            if (listed[static_cast<size_t>(page)]) continue;
            listed[static_cast<size_t>(page)] = true;
            pages.push_back(static_cast<int32_t>(page));
        }
        start = comma + 1;
    }
    return pages;
}
