// The independent tools that read and write PCX and DCX files, run as black
// boxes in a scratch folder.
#ifndef PCXFILTER_TESTS_INTEROP_ORACLES_H
#define PCXFILTER_TESTS_INTEROP_ORACLES_H

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "picture.h"

namespace interop {

enum class Tool { ImageMagick, GraphicsMagick, Netpbm, Pillow };

// Short names for the tables of cases.
inline constexpr Tool IM = Tool::ImageMagick;
inline constexpr Tool GM = Tool::GraphicsMagick;
inline constexpr Tool NB = Tool::Netpbm;
inline constexpr Tool PIL = Tool::Pillow;

// The pages of a DCX file, each from its offset to the next higher one or
// the end of the file, found through the directory.
std::vector<Bytes> DcxPageBytes(const Bytes& file);

const char* ToolName(Tool tool);
bool Installed(Tool tool);

// The tools of `tools` that are not installed, by name; empty when all are.
std::string Missing(std::initializer_list<Tool> tools);
// Whether a missing tool fails the test rather than skipping it (CI sets
// PCX_REQUIRE_ORACLES=1).
bool OraclesRequired();

// Skips the test, or fails it under PCX_REQUIRE_ORACLES=1, unless every tool
// named is installed.
#define REQUIRE_TOOLS(...)                                                          \
    do {                                                                            \
        const std::string missing_ = ::interop::Missing({__VA_ARGS__});             \
        if (!missing_.empty()) {                                                    \
            if (::interop::OraclesRequired()) FAIL() << "missing oracles:" << missing_; \
            GTEST_SKIP() << "missing oracles:" << missing_;                         \
        }                                                                           \
    } while (0)

// A scratch folder, removed with everything in it when the object goes.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::string Path(const std::string& name) const;
    void Write(const std::string& name, const Bytes& bytes) const;
    Bytes Read(const std::string& name) const; // empty when missing

    // Runs a shell command with this folder as its working folder; names in
    // it are relative to the folder. Returns whether it exited with 0.
    bool Run(const std::string& command) const;

private:
    std::filesystem::path dir_;
};

// Decodes page `pageIndex` (from 0) of a PCX or DCX file with one tool's
// reader; nothing when the tool refuses the file. netpbm reads only plain
// PCX files.
std::optional<Picture> ReadWith(Tool tool, const Workspace& work, const std::string& name, int pageIndex = 0);

} // namespace interop

#endif
