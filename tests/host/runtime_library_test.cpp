/*
 * Exercises the run-time loading of shared libraries: a missing library or function is remembered
 * and reported only when Require is called, as a ToolError with the exit code the caller passed.
 */
#include "host/images/runtime_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/images/pdf_library.h"
#include "host/images/png_library.h"
#include "host/images/tiff_library.h"

namespace {

// Returns Success and leaves `message` as it was when Require does not throw.
ExitCode RequireFailure(const RuntimeLibrary& library, ExitCode failure, std::string& message) {
    try {
        library.Require(failure, "TIFF");
    } catch (const ToolError& error) {
        message = error.what();
        return error.Code();
    }
    return ExitCode::Success;
}

TEST(RuntimeLibrary, MissingLibraryNamesItWithTheCallersExitCode) {
    const RuntimeLibrary library("libpcx-absent.so.0");
    std::string message;
    EXPECT_EQ(RequireFailure(library, ExitCode::BadInput, message), ExitCode::BadInput);
    const std::string lead = "TIFF support needs libpcx-absent.so.0: ";
    EXPECT_EQ(message.rfind(lead, 0), 0u) << message;
    // The search starts behind the lead, which already holds the name, so only a second mention in
    // the loader's own text can match.
    EXPECT_NE(message.find("libpcx-absent.so.0", lead.size()), std::string::npos) << "the loader's reason: " << message;
}

TEST(RuntimeLibrary, MissingFunctionMakesTheLibraryUnusable) {
    RuntimeLibrary library("libc.so.6");
    int (*function)() = nullptr;
    // Resolve does not throw for an absent name; it leaves the pointer null, and the failure comes
    // out at Require.
    library.Resolve(function, "pcx_absent_function");
    EXPECT_EQ(function, nullptr);
    std::string message;
    EXPECT_EQ(RequireFailure(library, ExitCode::BadOutput, message), ExitCode::BadOutput);
    EXPECT_NE(message.find("pcx_absent_function"), std::string::npos) << message;
}

TEST(RuntimeLibrary, PresentFunctionResolves) {
    RuntimeLibrary library("libc.so.6");
    // Taking the type from the declaration keeps the call through the pointer matched to the real
    // function.
    decltype(&::getpid) function = nullptr;
    library.Resolve(function, "getpid");
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function(), ::getpid());
    std::string message;
    EXPECT_EQ(RequireFailure(library, ExitCode::BadInput, message), ExitCode::Success) << message;
}

// Every function pcx uses is exported by the libraries the build found.
TEST(RuntimeLibrary, PngTiffAndHaruResolveEveryFunction) {
    EXPECT_NO_THROW(Png(ExitCode::BadInput));
    EXPECT_NO_THROW(Tiff(ExitCode::BadInput));
    EXPECT_NO_THROW(Haru(ExitCode::BadOutput));
}

} // namespace
