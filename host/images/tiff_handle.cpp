#include "host/images/tiff_handle.h"

#include <cstdarg>
#include <cstdio>

#include "host/printable_name.h"
#include "host/tool_error.h"

namespace {

int OnTiffError(TIFF*, void* message, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto& out = *static_cast<std::string*>(message);
    out = text;
    if (module != nullptr && out.empty()) out = module;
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
