/*
 * Runs other PCX readers as shell commands and turns what they write into pictures. Installed
 * probes a tool through its exit status, and Missing gathers the absent ones for REQUIRE_TOOLS. A
 * test writes its file into a Workspace, then ReadWith runs one tool there, reads back the PPM it
 * wrote and decodes it. DcxPageBytes needs no tool: it cuts a DCX file into its pages by the
 * directory.
 */
#include "oracles.h"

#include "format/bytes.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

namespace interop {
namespace {

// The braces make the redirection cover the whole command, so both halves of an "a && b" probe
// stay quiet.
bool Succeeds(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0; }

// Pillow as Debian ships it, never one from a virtual environment.
constexpr const char* Python = "/usr/bin/python3";

bool Probe(Tool tool) {
    switch (tool) {
    case Tool::ImageMagick: return Succeeds("convert -version");
    case Tool::GraphicsMagick: return Succeeds("gm version");
    case Tool::Netpbm: return Succeeds("command -v pcxtoppm && command -v ppmtopcx");
    case Tool::Pillow: return Succeeds(std::string(Python) + " -c 'import PIL.PcxImagePlugin, PIL.DcxImagePlugin'");
    }
    return false;
}

} // namespace

const char* ToolName(Tool tool) {
    switch (tool) {
    case Tool::ImageMagick: return "ImageMagick";
    case Tool::GraphicsMagick: return "GraphicsMagick";
    case Tool::Netpbm: return "netpbm";
    case Tool::Pillow: return "Pillow";
    }
    return "?";
}

bool Installed(Tool tool) {
    // Probing starts a process or two; the answer holds for the whole run.
    static std::map<Tool, bool> known;
    auto it = known.find(tool);
    // A negative answer is kept too, so an absent tool is probed once.
    if (it == known.end()) it = known.emplace(tool, Probe(tool)).first;
    return it->second;
}

std::string Missing(std::initializer_list<Tool> tools) {
    std::string out;
    for (Tool t : tools) {
        // Each name brings its own leading space, so the list can follow "missing oracles:"
        // directly.
        if (!Installed(t)) out += std::string(" ") + ToolName(t);
    }
    return out;
}

bool OraclesRequired() {
    const char* v = std::getenv("PCX_REQUIRE_ORACLES");
    return v != nullptr && std::string(v) == "1";
}

Workspace::Workspace() {
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the folder already exists, so a name in use leads to
    // another number; other errors throw.
    do {
        dir_ = base / ("pcx-interop-" + std::to_string(seed()));
    } while (!std::filesystem::create_directory(dir_));
}

Workspace::~Workspace() {
    // With an error code, a failed removal is dropped instead of thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string Workspace::Path(const std::string& name) const { return (dir_ / name).string(); }

void Workspace::Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Workspace::Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Workspace::Run(const std::string& command) const {
    // The subshell puts all of the command under the redirection, and a failed cd keeps it from
    // running at all. The folder's path must not hold a single quote.
    return std::system(("cd '" + dir_.string() + "' && ( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

std::vector<Bytes> DcxPageBytes(const Bytes& file) {
    std::vector<uint32_t> starts;
    // Offsets follow the 4-byte signature and end at the first zero or after 1023 entries.
    for (size_t at = 4; at + 4 <= file.size() && starts.size() < 1023; at += 4) {
        const uint32_t offset = LoadLe32(&file[at]);
        if (offset == 0) break;
        starts.push_back(offset);
    }
    std::vector<Bytes> pages;
    for (uint32_t start : starts) {
        // A page ends at the nearest higher offset, whatever the directory's order: offsets 4100,
        // 9000, 6000 in a 10000-byte file give 4100 to 6000, 9000 to 10000 and 6000 to 9000.
        uint32_t end = static_cast<uint32_t>(file.size());
        for (uint32_t other : starts) {
            if (other > start && other < end) end = other;
        }
        pages.emplace_back(file.begin() + std::min<size_t>(start, file.size()), file.begin() + std::max(start, end));
    }
    return pages;
}

std::optional<Picture> ReadWith(Tool tool, const Workspace& work, const std::string& name, int pageIndex) {
    // Tool and page are part of the output name, so that results in one folder don't overwrite
    // each other. It goes into the commands unquoted, so names must hold no blanks or shell
    // characters.
    const std::string out = name + "." + ToolName(tool) + "." + std::to_string(pageIndex) + ".ppm";
    // The quotes keep the shell from taking the brackets as a file pattern.
    const std::string frame = "'" + name + "[" + std::to_string(pageIndex) + "]'";
    std::string command;
    switch (tool) {
    // DecodePnm takes only a maxval of 255, hence the forced 8-bit depth.
    case Tool::ImageMagick: command = "convert " + frame + " -depth 8 ppm:" + out; break;
    case Tool::GraphicsMagick: command = "gm convert " + frame + " -depth 8 ppm:" + out; break;
    case Tool::Netpbm:
        if (pageIndex != 0) return std::nullopt;
        command = "pcxtoppm '" + name + "' > " + out;
        break;
    case Tool::Pillow:
        command = std::string(Python) +
                  " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.seek(int(sys.argv[2])); "
                  "im.convert(\"RGB\").save(sys.argv[3], \"PPM\")' '" +
                  name + "' " + std::to_string(pageIndex) + " " + out;
        break;
    }
    if (!work.Run(command)) return std::nullopt;
    return DecodePnm(work.Read(out));
}

} // namespace interop
