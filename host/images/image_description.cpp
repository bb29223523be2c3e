#include "host/images/image_description.h"

#include <cctype>
#include <memory>

#include "host/images/image_source.h"
#include "host/images/png_reader.h"
#include "host/images/pnm_reader.h"
#include "host/images/tiff_layout.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// The one page of a PNG or PNM file. Every row is read, so that a file
// whose data ends early is not called sound.
ImageDescription DescribeSource(const fs::path& file, const std::unique_ptr<ImageSource>& source) {
    const SourceInfo& info = source->Info();
    const StoredLayout& stored = source->Stored();
    PageDescription page;
    page.Width = info.Width;
    page.Height = info.Height;
    page.Colour = stored.Colour;
    page.BitsPerSample = stored.BitsPerSample;
    page.Channels = stored.Channels;
    page.MaxValue = stored.MaxValue;
    page.Compression = stored.Compression;
    page.Interlaced = stored.Interlaced;
    if (stored.ResolutionGiven) {
        page.XResolution = info.XResolution;
        page.YResolution = info.YResolution;
    }
    try {
        for (int32_t row = 0; row < info.Height; ++row) source->NextRow();
    } catch (const ToolError& error) {
        page.Refusal = WithoutPrefix(error.what(), PrintableName(file) + ": ");
    }
    return {stored.Format, {page}};
}

// A PNG whose chunks or data libpng reports damaged is refused as convert
// refuses it by default.
ImageDescription DescribePng(const fs::path& file) {
    std::string damage;
    ImageDescription description = DescribeSource(file, OpenPngSourceNoting(file, damage));
    PageDescription& page = description.Pages.front();
    if (page.Refusal.empty()) page.Refusal = damage;
    return description;
}

ImageDescription DescribePnm(const fs::path& file) { return DescribeSource(file, OpenPnmSource(file)); }

// Every page of a TIFF file, as its tags say; a page the tool does not take,
// or whose tags libtiff reports damaged, carries the reason.
ImageDescription DescribeTiff(const fs::path& file) {
    ImageDescription description{"TIFF", {}};
    for (const TiffLayout& layout : DescribeTiffPages(file)) {
        PageDescription page;
        page.Width = layout.Width;
        page.Height = layout.Height;
        page.Colour = layout.Kind == TiffKind::Other ? "other" : layout.KindName;
        for (char& c : page.Colour) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (layout.Alpha) page.Colour += "-alpha";
        page.BitsPerSample = layout.BitsPerSample;
        page.Channels = layout.SamplesPerPixel;
        page.XResolution = layout.XResolution;
        page.YResolution = layout.YResolution;
        // A damaged page is refused as convert refuses it by default.
        page.Refusal = !layout.Refusal.empty() ? layout.Refusal : layout.Damage;
        description.Pages.push_back(std::move(page));
    }
    return description;
}

struct Describer {
    FileType Type;
    ImageDescription (*Describe)(const fs::path& file);
};

constexpr Describer Describers[] = {
    {FileType::Png, DescribePng},
    {FileType::Pnm, DescribePnm},
    {FileType::Tiff, DescribeTiff},
};

const Describer* DescriberOf(FileType type) {
    for (const Describer& describer : Describers) {
        if (describer.Type == type) return &describer;
    }
    return nullptr;
}

} // namespace

bool HasDescriber(FileType type) { return DescriberOf(type) != nullptr; }

ImageDescription DescribeImage(const fs::path& file, FileType type) {
    const Describer* describer = DescriberOf(type);
    if (describer == nullptr) FailInput(PrintableName(file) + ": not a file that pcx describes");
    return describer->Describe(file);
}
