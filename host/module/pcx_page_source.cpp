// A PCX or DCX page as the source of a save: loaded whole through the module,
// since the module pushes rows on load and pulls them on save.
#include "host/module/pcx_page_source.h"

#include <vector>

#include "host/images/pixel_rows.h"
#include "host/images/png_reader.h"
#include "host/images/pnm_reader.h"
#include "host/images/tiff_reader.h"
#include "host/module/page_loader.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace {

// Collects the loaded rows in the source's own buffer, end to end and without gaps, in the layout
// that NextRow cuts them from. It holds references only, so the source must outlive it.
class FrameSink final : public RowSink {
public:
    explicit FrameSink(SourceInfo& info, std::vector<uint8_t>& pixels) : info_(info), pixels_(pixels) {}

    void Begin(const PageImage& page) override {
        // The depth is tested first because a 24-bit page arrives with an empty palette. A 1-bit
        // page in other colours, even white before black, is expanded to RGB so that its colours
        // survive.
        bilevel_ = page.Depth == 1 && IsBlack(page.Palette[0]) && IsWhite(page.Palette[1]);
        info_.Width = page.Width;
        info_.Height = page.Height;
        info_.Kind = bilevel_ ? SampleKind::Bilevel : SampleKind::Rgb;
        info_.XResolution = page.XResolution;
        info_.YResolution = page.YResolution;
        expander_ = RowExpander(page);
        // The size and kind must be set by now, since the row length is worked out from them.
        pixels_.reserve(SourceRowBytes(info_) * size_t(page.Height));
    }
    void Row(std::span<const uint8_t> row) override {
        const auto bytes = bilevel_ ? expander_.WhiteIsOne(row, false) : expander_.Colour(row);
        pixels_.insert(pixels_.end(), bytes.begin(), bytes.end());
    }
    void Finish() override {}

private:
    SourceInfo& info_;
    std::vector<uint8_t>& pixels_;
    bool bilevel_ = false;
    RowExpander expander_;
};

class PcxPageSource final : public ImageSource {
public:
    // Either ends with every row in memory or throws, so a refused page never becomes a source and
    // the rows gathered until then are dropped with it.
    PcxPageSource(const Container& file, const FilterModule& module, int32_t page, DamagedPages damaged,
                  const WarningSink& warn) {
        // The whole page is loaded before anything is written, so its rows
        // may be counted beside the load.
        const PageFacts facts = InspectPage(module, file, page, damaged, RowCounting::BesideLoad);
        FrameSink sink(info_, pixels_);
        LoadPage(module, file, facts, sink, warn);
    }
    // The pixels stay in memory, so a second pass needs no new load through the module.
    void Rewind() override { next_ = 0; }
    int32_t RowsRead() const override { return next_; }
    std::span<const uint8_t> NextRow() override {
        if (next_ >= info_.Height) FailInput("read past the last row of a loaded page");
        const size_t bytes = SourceRowBytes(info_);
        // The index moves on after its use: with rows of 300 bytes, the third call returns bytes
        // 600 to 899. The span points into the buffer, which no longer changes after construction.
        return {pixels_.data() + bytes * size_t(next_++), bytes};
    }

private:
    std::vector<uint8_t> pixels_;
    int32_t next_ = 0;
};

} // namespace

std::unique_ptr<ImageSource> OpenPcxPageSource(const Container& file, const FilterModule& module, int32_t page,
                                               DamagedPages damaged, const WarningSink& warn) {
    return std::make_unique<PcxPageSource>(file, module, page, damaged, warn);
}

// Only PCX and DCX pages go through the module. The page number counts for these and for TIFF; PNG
// and PNM are opened without it.
std::unique_ptr<ImageSource> OpenImageSource(const Container& file, const FilterModule& module, int32_t page,
                                             DamagedPages damaged, const WarningSink& warn) {
    switch (file.Type()) {
    case FileType::Png: return OpenPngSource(file.Path(), damaged, warn);
    case FileType::Pnm: return OpenPnmSource(file.Path());
    case FileType::Tiff: return OpenTiffSource(OpenTiffFile(file.Path()), page, damaged, warn);
    case FileType::Pcx:
    case FileType::Dcx: return OpenPcxPageSource(file, module, page, damaged, warn);
    default: FailInput(PrintableName(file.Path()) + ": not a PCX, DCX, PNG, PNM or TIFF file");
    }
}
