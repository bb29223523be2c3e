#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/files/output_file.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "output-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path At(const std::string& name) const { return folder_ / name; }
    static void Put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string Get(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        return names;
    }
    static mode_t Mode(const fs::path& path) {
        struct stat status{};
        ::stat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    fs::path folder_;
};

TEST_F(OutputFileTest, KeepsAFileThatTookTheNameMeanwhile) {
    const fs::path target = At("out.png");
    {
        OutputFile out(target, Existing::Keep);
        out.Write("mine", 4);
        // Hidden and short while it is written.
        ASSERT_EQ(Names().size(), 1u);
        EXPECT_EQ(Names()[0].rfind(TemporaryNamePrefix, 0), 0u);
        EXPECT_EQ(Names()[0].size(), TemporaryNamePrefix.size() + 6);
        Put(target, "theirs");
        try {
            out.Commit();
            ADD_FAILURE() << "a file that appeared meanwhile was replaced";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.Code(), ExitCode::BadOutput);
            EXPECT_NE(std::string(error.what()).find("out.png: already exists"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(Get(target), "theirs");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.png"});
}

TEST_F(OutputFileTest, ReplacesKeepingThePermissionBits) {
    const fs::path target = At("out.pcx");
    Put(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    {
        OutputFile out(target, Existing::Replace);
        out.Write("new", 3);
        out.Commit();
    }
    EXPECT_EQ(Get(target), "new");
    EXPECT_EQ(Mode(target), 0604u);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.pcx"});
}

TEST_F(OutputFileTest, AnyNameThatFitsTheFolderWorks) {
    // The temporary name must not be longer than the longest name allowed.
    const fs::path target = At(std::string(251, 'n') + ".png");
    OutputFile out(target, Existing::Keep);
    out.Write("x", 1);
    out.Commit();
    EXPECT_EQ(Get(target), "x");
}

TEST_F(OutputFileTest, APickedNameAlreadyTakenIsRefusedAtOnce) {
    Put(At("page.pgm"), "theirs");
    OutputFile out(At("page.pnm"), Existing::Keep);
    EXPECT_THROW(out.Retarget(At("page.pgm")), ToolError);
    EXPECT_EQ(Get(At("page.pgm")), "theirs");
}

} // namespace
