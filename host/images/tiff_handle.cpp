#include "host/images/tiff_handle.h"

#include <cstdarg>
#include <cstdio>

#include "host/images/tiff_library.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace {

// No buffer that libtiff allocates for a damaged or hostile file grows past
// this; the tool's own bands are smaller still.
constexpr tmsize_t MaxTiffAllocation = tmsize_t{512} << 20;

int OnTiffError(TIFF*, void* message, const char* module, const char* format, va_list args) {
    // The first error names the cause; later ones follow from it.
    auto& out = *static_cast<std::string*>(message);
    if (!out.empty()) return 1;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    out = text;
    if (out.empty()) out = module != nullptr ? module : "libtiff failed";
    return 1;
}

// Warnings (unknown tags and the like) say nothing about the pixels.
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

TiffHandle::TiffHandle(const std::filesystem::path& path, const char* mode) {
    // Whether a TIFF is read or written decides whose fault a missing libtiff is.
    const TiffFunctions& tiff = Tiff(mode[0] == 'r' ? ExitCode::BadInput : ExitCode::BadOutput);
    TIFFOpenOptions* options = tiff.OpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    tiff.OpenOptionsSetErrorHandlerExtR(options, OnTiffError, message_.get());
    tiff.OpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    tiff.OpenOptionsSetMaxSingleMemAlloc(options, MaxTiffAllocation);
    tiff_ = tiff.OpenExt(path.c_str(), mode, options);
    tiff.OpenOptionsFree(options);
    if (tiff_ == nullptr && message_->empty()) *message_ = "cannot open";
}

TiffHandle::~TiffHandle() { Close(); }

bool TiffHandle::Close() {
    if (tiff_ != nullptr) Tiff().Close(tiff_);
    tiff_ = nullptr;
    return !Failed();
}

void RequireReadable(const std::filesystem::path& path, const TiffHandle& handle) {
    if (handle.Get() == nullptr) FailInput(PrintableName(path) + ": not a valid TIFF file: " + handle.Message());
}
