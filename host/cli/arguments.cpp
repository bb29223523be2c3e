#include "host/cli/arguments.h"

#include <charconv>

#include "host/tool_error.h"

namespace {

std::optional<int64_t> ParseWhole(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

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
    if (!value || *value < low || *value > high) {
        FailUsage(name + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                  ", not '" + *text + "'");
    }
    return static_cast<int32_t>(*value);
}

Arguments ParseArguments(std::span<char* const> words, const KnownOptions& known) {
    Arguments parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            parsed.Positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (const size_t equals = word.find('='); word.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = word.substr(equals + 1);
            word.resize(equals);
        }
        if (word == "-o") word = "--output";
        if (word == "-j") word = "--jobs";
        if (word == "-h") word = "--help";
        if (known.Flags.count(word) != 0 || word == "--help") {
            if (inlineValue) FailUsage(word + " takes no value");
            parsed.Flags.insert(word);
        } else if (known.WithValue.count(word) != 0) {
            if (inlineValue) {
                parsed.Values[word] = *inlineValue;
            } else if (i + 1 < words.size()) {
                parsed.Values[word] = words[++i];
            } else {
                FailUsage(word + " needs a value");
            }
        } else {
            FailUsage("unknown option " + word);
        }
    }
    return parsed;
}

std::vector<int32_t> ParsePageList(const std::string& list, int32_t high, const std::string& file) {
    std::vector<int32_t> pages;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        const size_t dash = item.find('-');
        const auto first = ParseWhole(item.substr(0, dash));
        const auto last = dash == std::string::npos ? first : ParseWhole(item.substr(dash + 1));
        if (!first || !last || *first < 1 || *last < *first) {
            FailUsage("--pages wants a list such as 1,3,5-7, not '" + list + "'");
        }
        if (*last > high) {
            FailInput(file + ": page " + std::to_string(*last) + ": no such page (the file has " + std::to_string(high) +
                      (high == 1 ? " page)" : " pages)"));
        }
        for (int64_t page = *first; page <= *last; ++page) pages.push_back(static_cast<int32_t>(page));
        start = comma + 1;
    }
    return pages;
}
