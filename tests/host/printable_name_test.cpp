/*
 * Checks how file names are made fit to print, byte by byte for unprintable input, and how a
 * scoped object substitutes another name for a path.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/printable_name.h"

// C0 AF and E0 80 AF are longer spellings of the slash, and F4 90 80 80 would be U+110000, just
// past the last code point. Each byte of a refused sequence is escaped on its own.
TEST(PrintableName, EscapesControlsAndBrokenUtf8Only) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"scans/s01.pcx", "scans/s01.pcx"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84.png", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84.png"},
        {"\x1B[31mred.png", "\\x1b[31mred.png"},
        {"two\nlines\r.pcx", "two\\x0alines\\x0d.pcx"},
        {"tab\t\x7F", "tab\\x09\\x7f"},
        {"csi\xC2\x9B" "2J", "csi\\xc2\\x9b2J"},     // U+009B, a C1 control
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},           // U+00A0, the first character after them
        {"latin1 \xE9t\xE9", "latin1 \\xe9t\\xe9"}, // not UTF-8
        {"cut \xE2\x82", "cut \\xe2\\x82"},
        {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xF4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintableName(c.name), c.shown) << c.shown;
}

TEST(NameShownAs, ShowsTheGivenNameWhileItLives) {
    {
        // ShownName gives the substitute raw, while PrintableName escapes it. Other paths are
        // unaffected, and the block's end restores the path itself.
        const NameShownAs shown("/proc/self/fd/7", "scan\x1B.pcx");
        EXPECT_EQ(ShownName("/proc/self/fd/7"), "scan\x1B.pcx");
        EXPECT_EQ(PrintableName("/proc/self/fd/7"), "scan\\x1b.pcx"); // escaped like any name
        EXPECT_EQ(ShownName("/proc/self/fd/8"), "/proc/self/fd/8");
    }
    EXPECT_EQ(ShownName("/proc/self/fd/7"), "/proc/self/fd/7");
}
