// The module exports exactly its four entry points.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

TEST(Exports, ExactlyTheFourEntryPoints) {
    const std::string command = std::string("nm -D --defined-only --format=posix '") +
                                PCXFILTER_MODULE_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char name[512];
    char type;
    // The posix format puts the name first, then the type; the suppressed %*[^\n] drops the value
    // and size after them.
    while (std::fscanf(pipe, "%511s %c%*[^\n]", name, &type) == 2) {
        exported.insert(name);
    }
    // A missing module or a failing nm shows here, before the sets are compared.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(exported, (std::set<std::string>{"DllMain", "fltInfo", "fltLoad", "fltSave"}));
}
