/*
 * Checks that an output is written under a hidden temporary name, takes its own name on Commit and
 * leaves nothing behind when it fails. The fixture gives each test an empty folder, so a listing
 * of it shows leftovers. The larger cases send bytes without a short repeat in pieces to a file, a
 * slow pipe and targets that fail, to see that the order holds and that a failure is reported
 * early.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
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
        // Hidden names are listed too, so a temporary file left behind shows. The order is not
        // fixed, which does not matter for the lists of at most one name compared here.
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

// Bytes that do not repeat within a buffer's length, so that a buffer
// written twice or out of order shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 1;
    for (char& byte : bytes) {
        // A linear congruential step that wraps at 32 bits. The top byte is taken because the low
        // bits of such a sequence repeat soon: the lowest byte comes round every 256 steps.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// In pieces of every awkward size: single bytes, pieces that straddle a
// buffer's end, a buffer's worth and more.
void WriteInPieces(OutputFile& out, std::string_view bytes, std::span<const size_t> sizes) {
    // Goes round the sizes until the bytes run out; the list must not be empty or hold only zeros.
    // With AwkwardSizes one round is 567143 bytes, so 1300000 take two rounds, then 1, 4999,
    // 131071 and a last piece of 29643.
    for (size_t k = 0; !bytes.empty(); ++k) {
        const size_t n = std::min(sizes[k % sizes.size()], bytes.size());
        out.Write(bytes.data(), n);
        bytes.remove_prefix(n);
    }
}

constexpr size_t AwkwardSizes[] = {1, 4999, 131071, 131072, 300000};

// Lowers the soft file size limit of the whole process for one scope. With SIGXFSZ ignored, a
// write past the limit fails with EFBIG instead of ending the process. The hard limit is left
// alone, so the old value can be put back.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        handler_ = std::signal(SIGXFSZ, SIG_IGN); // as pcx sets it
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }

private:
    rlimit saved_{};
    void (*handler_)(int) = SIG_DFL;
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
        // The name was free when `out` was made and is taken before Commit, so Commit itself has
        // to notice.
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

TEST_F(OutputFileTest, AnOutputOfManyBuffersKeepsItsBytesInOrder) {
    const std::string bytes = Pattern(1'300'000);
    {
        OutputFile out(At("out.ppm"), Existing::Keep);
        WriteInPieces(out, bytes, AwkwardSizes);
        out.Commit();
    }
    EXPECT_TRUE(Get(At("out.ppm")) == bytes);

    // A stream whose reader is slower than the writer.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string got;
    {
        // Declared before `out`, so it is joined after `out` is destroyed and its end of the pipe
        // closed. With ends[1] closed below as well, read then returns 0 and the loop ends; a
        // write end still open would leave the join waiting.
        std::jthread reader([&] {
            char chunk[4096];
            for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0; ::usleep(100)) got.append(chunk, size_t(n));
        });
        OutputFile out("/dev/fd/" + std::to_string(ends[1]), Existing::Keep);
        ::close(ends[1]); // the output holds a descriptor of its own
        WriteInPieces(out, bytes, AwkwardSizes);
        out.Commit();
    }
    ::close(ends[0]);
    EXPECT_TRUE(got == bytes) << "the stream got " << got.size() << " of " << bytes.size() << " bytes, or others";
}

TEST_F(OutputFileTest, AWriteThatFailsLateIsReportedAndLeavesNothing) {
    const std::string bytes = Pattern(2'000'000);
    // The limit of 700000 falls within the 59th of 167 pieces of 12000 bytes, while /dev/full
    // refuses writes with ENOSPC from the start.
    const struct {
        fs::path Target;
        rlim_t Limit;
        int Error;
    } cases[] = {
        {At("out.ppm"), 700'000, EFBIG},
        {"/dev/full", RLIM_INFINITY, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        const FileSizeLimit limit(c.Limit);
        // Set once the last piece is handed over, so an error caught while it is still false did
        // not come from Commit.
        bool committing = false;
        try {
            OutputFile out(c.Target, Existing::Keep);
            WriteInPieces(out, bytes, std::array<size_t, 1>{12000}); // a 4000-pixel row of a PPM
            committing = true;
            out.Commit();
            ADD_FAILURE() << "the failed write was not reported";
        } catch (const ToolError& error) {
            // By the next write after it, long before the end.
            EXPECT_FALSE(committing) << "reported only on Commit";
            EXPECT_EQ(error.Code(), ExitCode::BadOutput);
            const std::string said = std::string("cannot write: ") + std::strerror(c.Error);
            EXPECT_NE(std::string(error.what()).find(said), std::string::npos) << error.what();
        }
        // `out` was destroyed as the exception left the try block, so its temporary file must be
        // gone by now.
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
}

} // namespace
