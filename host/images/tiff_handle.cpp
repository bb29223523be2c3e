#include "host/images/tiff_handle.h"

#include <cstdarg>
#include <cstdio>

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
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, message_.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, MaxTiffAllocation);
    tiff_ = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    if (tiff_ == nullptr && message_->empty()) *message_ = "cannot open";
}

TiffHandle::~TiffHandle() { Close(); }

bool TiffHandle::Close() {
    if (tiff_ != nullptr) TIFFClose(tiff_);
    tiff_ = nullptr;
    return !Failed();
}

void RequireReadable(const std::filesystem::path& path, const TiffHandle& handle) {
    if (handle.Get() == nullptr) FailInput(PrintableName(path) + ": not a valid TIFF file: " + handle.Message());
}
