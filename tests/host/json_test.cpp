/*
 * Checks that text becomes a JSON string with its broken UTF-8 replaced by U+FFFD, and that a
 * name's raw bytes are given as well when it was not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/cli/json.h"

// E2 82 begins a valid sequence, so the two bytes share one replacement; A0 may not follow ED, so
// ED A0 80 takes three.
TEST(JsonString, EscapesAndReplacesBrokenUtf8) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"nl\ntab\tbell\x07" "esc\x1b", "\"nl\\ntab\\tbell\\u0007esc\\u001b\""},
        {"del\x7F c1\xC2\x9B", "\"del\x7F c1\xC2\x9B\""}, // valid characters, which JSON takes as they are
        {"caf\xC3\xA9 \xF0\x9F\x93\x84", "\"caf\xC3\xA9 \xF0\x9F\x93\x84\""},
        {"latin1 \xE9t\xE9", "\"latin1 \xEF\xBF\xBDt\xEF\xBF\xBD\""},
        {"cut \xE2\x82" "A", "\"cut \xEF\xBF\xBD" "A\""},                             // one maximal subpart
        {"sur\xED\xA0\x80", "\"sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},          // three
        {"end \xF0\x9F\x93", "\"end \xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

// The bytes are listed in decimal: 97 is the letter a, 233 is E9.
TEST(JsonNameFields, GivesTheBytesOfANameThatIsNotUtf8Only) {
    EXPECT_EQ(JsonNameFields("file", "name_bytes", "a\xC3\xA9.pcx"), "\"file\":\"a\xC3\xA9.pcx\"");
    EXPECT_EQ(JsonNameFields("file", "name_bytes", "a\xE9"), "\"file\":\"a\xEF\xBF\xBD\",\"name_bytes\":[97,233]");
}
