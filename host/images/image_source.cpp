#include "host/images/image_source.h"

#include "host/images/png_reader.h"
#include "host/images/pnm_reader.h"
#include "host/images/tiff_reader.h"
#include "host/module/container.h"
#include "host/module/pcx_page_source.h"
#include "host/tool_error.h"
#include "host/printable_name.h"

size_t SourceRowBytes(const SourceInfo& info) {
    const auto width = static_cast<size_t>(info.Width);
    switch (info.Kind) {
    case SampleKind::Bilevel: return (width + 7) / 8;
    case SampleKind::Grey: return width;
    default: return width * 3;
    }
}

std::unique_ptr<ImageSource> OpenImageSource(const Container& file, const FilterModule& module, int32_t page,
                                             DamagedPages damaged) {
    switch (file.Type()) {
    case FileType::Png: return OpenPngSource(file.Path(), damaged);
    case FileType::Pnm: return OpenPnmSource(file.Path());
    case FileType::Tiff: return OpenTiffSource(OpenTiffFile(file.Path()), page, damaged);
    case FileType::Pcx:
    case FileType::Dcx: return OpenPcxPageSource(file, module, page, damaged);
    default: FailInput(PrintableName(file.Path()) + ": not a PCX, DCX, PNG, PNM or TIFF file");
    }
}
