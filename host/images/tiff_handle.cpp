#include "host/images/tiff_handle.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "host/images/tiff_library.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace {

// No buffer that libtiff allocates for a damaged or hostile file grows past
// this; the tool's own bands are smaller still.
constexpr tmsize_t MaxTiffAllocation = tmsize_t{512} << 20;

std::string Format(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (text[0] == '\0') return module != nullptr ? module : "";
    return text;
}

int OnTiffError(TIFF*, void* reports, const char* module, const char* format, va_list args) {
    // The first error names the cause; later ones follow from it.
    auto& out = static_cast<TiffHandle::Reports*>(reports)->Error;
    if (!out.empty()) return 1;
    out = Format(module, format, args);
    if (out.empty()) out = "libtiff failed";
    return 1;
}

// Most warnings say nothing about the pixels: a tag libtiff does not know,
// tags out of order, a tag that is missing and has a sound default, an
// ASCII value holding several strings. Those that mean lost data are kept,
// the first one only.
int OnTiffWarning(TIFF*, void* reports, const char* module, const char* format, va_list args) {
    auto& out = static_cast<TiffHandle::Reports*>(reports)->Damage;
    if (!out.empty()) return 1;
    std::string text = Format(module, format, args);
    if (TiffWarningMeansDamage(text)) out = std::move(text);
    return 1;
}

} // namespace

bool TiffWarningMeansDamage(const std::string& warning) {
    // What libtiff and its codecs say when they drop a tag, read a value
    // that is not there, or decode image data that ends early or is
    // corrupt, filling in for it: e.g. 'Incorrect count for "ColorMap"; tag
    // ignored', 'IO error during reading of "Software"; tag ignored',
    // 'Premature EOF at line 30 of strip 0', 'Premature end of JPEG file',
    // 'Discarding 12 bytes to avoid buffer overrun'.
    static constexpr std::array<std::string_view, 11> Signs = {
        "tag ignored", "ignoring", "io error", "read error",  "invalid data type", "premature",
        "lack of data", "not enough data", "discarding", "line length mismatch", "corrupt",
    };
    std::string lower = warning;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(Signs.begin(), Signs.end(),
                       [&](std::string_view sign) { return lower.find(sign) != std::string::npos; });
}

TiffHandle::TiffHandle(const std::filesystem::path& path, const char* mode) {
    // Whether a TIFF is read or written decides whose fault a missing libtiff is.
    const bool reading = mode[0] == 'r';
    const TiffFunctions& tiff = Tiff(reading ? ExitCode::BadInput : ExitCode::BadOutput);
    TIFFOpenOptions* options = tiff.OpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    tiff.OpenOptionsSetErrorHandlerExtR(options, OnTiffError, reports_.get());
    tiff.OpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, reports_.get());
    tiff.OpenOptionsSetMaxSingleMemAlloc(options, MaxTiffAllocation);
    // "h": the header only.
    tiff_ = tiff.OpenExt(path.c_str(), reading ? (std::string(mode) + "h").c_str() : mode, options);
    tiff.OpenOptionsFree(options);
    if (tiff_ == nullptr && reports_->Error.empty()) reports_->Error = "cannot open";
}

TiffHandle::~TiffHandle() { Close(); }

bool TiffHandle::SelectPage(int32_t index) {
    ForgetReports();
    const bool next = page_ >= 0 && index == page_ + 1;
    page_ = -1;
    const int done = next ? Tiff().ReadDirectory(tiff_) : Tiff().SetDirectory(tiff_, static_cast<tdir_t>(index));
    if (done == 1) page_ = index;
    return done == 1;
}

bool TiffHandle::Close() {
    if (tiff_ != nullptr) Tiff().Close(tiff_);
    tiff_ = nullptr;
    return !Failed();
}

void RequireReadable(const std::filesystem::path& path, const TiffHandle& handle) {
    if (handle.Get() == nullptr) FailInput(PrintableName(path) + ": not a valid TIFF file: " + handle.Message());
}
