#include "host/images/image_source.h"

#include "host/images/png_reader.h"
#include "host/images/pnm_reader.h"
#include "host/module/container.h"
#include "host/module/pcx_page_source.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

size_t SourceRowBytes(const SourceInfo& info) {
    const auto width = static_cast<size_t>(info.Width);
    switch (info.Kind) {
    case SampleKind::Bilevel: return (width + 7) / 8;
    case SampleKind::Grey: return width;
    default: return width * 3;
    }
}

std::unique_ptr<ImageSource> OpenImageSource(const fs::path& path, const FilterModule& module, int32_t page) {
    switch (SniffFile(path)) {
    case FileType::Png: return OpenPngSource(path);
    case FileType::Pnm: return OpenPnmSource(path);
    case FileType::Pcx:
    case FileType::Dcx: return OpenPcxPageSource(path, module, page);
    default: FailInput(path.string() + ": not a PNG, PNM, PCX or DCX file");
    }
}
