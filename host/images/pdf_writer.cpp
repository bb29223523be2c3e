/*
 * Writes pages to a PDF through one sink that is used again for every page, with the document held
 * in memory until Commit. Begin picks the path of a page: black-and-white rows are gathered into a
 * bitmap and coded together in Finish, while other rows go straight to the document's Flate
 * stream. Finish then places the image on a page. The sink holds the state of one page, so each
 * page must be finished before the next begins.
 */
#include "host/images/pdf_writer.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/images/pdf_document.h"
#include "host/images/pdf_page_size.h"
#include "host/images/pixel_rows.h"
#include "host/printable_name.h"
#include "host/source_date_epoch.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// Common extractors take any 1-bit image for black and white, whatever its
// colours, so a two-colour page goes out at 4 bits a pixel.
int32_t SampleBitsOf(const PageImage& page) {
    if (page.Depth == 24) return 8;
    return page.Depth == 1 ? 4 : page.Depth;
}

// Greys where the palette is a grey ramp, else the palette itself, whole
// to the last index of its bits so that every index has a colour.
PdfImageLayout FlateLayoutOf(const PageImage& page) {
    PdfImageLayout layout{page.Width, page.Height, SampleBitsOf(page), PdfColours::Rgb, {}};
    if (page.Depth == 24) return layout;
    // A step of 17 spreads 16 greys over 0 to 255 (15 * 17 = 255), just as DeviceGray reads 4-bit
    // samples, so the indices can serve as grey samples unchanged.
    if ((page.Depth == 4 && IsGreyRamp(page, 17)) || (page.Depth == 8 && IsGreyRamp(page, 1))) {
        layout.Colours = PdfColours::Grey;
        return layout;
    }
    layout.Colours = PdfColours::Indexed;
    layout.Palette = page.Palette;
    // A two-colour page is stored at 4 bits, so its palette grows from 2 entries to 16, the added
    // ones black.
    layout.Palette.resize(size_t{1} << layout.BitsPerSample, Rgb{0, 0, 0});
    return layout;
}

// A 1-bit row as 4-bit indices, two pixels a byte, high nibble first.
void WidenToNibbles(std::span<const uint8_t> row, int32_t width, std::vector<uint8_t>& out) {
    out.assign(RowBytes(width, 4), 0);
    for (int32_t x = 0; x < width; ++x) {
        const auto i = static_cast<size_t>(x);
        // Even pixels go to the high nibble. Pixels 1, 0, 1 give the bytes 0x10 0x10, the last low
        // nibble staying 0 as padding.
        out[i >> 1] |= static_cast<uint8_t>(IndexAt(row, 1, x) << ((i & 1) ? 0 : 4));
    }
}

std::string Inches(double points) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", points / PointsPerInch);
    return text;
}

class PdfPageSink final : public RowSink {
public:
    PdfPageSink(PdfDocument& document, std::string name, WarningSink warn)
        : document_(document), name_(std::move(name)), warn_(std::move(warn)) {}

    void Begin(const PageImage& page) override {
        ++number_;
        page_ = page;
        rows_ = 0;
        rowBytes_ = RowBytes(page.Width, page.Depth);
        group4_ = IsBlackAndWhitePage(page);
        // Counts the row as it will be held: a two-colour row of 100 pixels takes 50 bytes once
        // widened, not 13.
        const size_t heldRowBytes = page.Depth == 1 && !group4_ ? RowBytes(page.Width, 4) : rowBytes_;
        const uint64_t bytes = uint64_t{heldRowBytes} * static_cast<uint64_t>(page.Height);
        // Checked before any of the page is stored, on its uncompressed size. A Group 4 page later
        // adds only the size of its finished stream to HeldBytes.
        if (document_.HeldBytes() + bytes > PdfHeldBytesLimit) {
            FailOutput(name_ + ": page " + std::to_string(number_) + ": PDF output holds at most " +
                       std::to_string(PdfHeldBytesLimit >> 30) + " GiB of pixels, and this page passes it");
        }
        if (group4_) {
            // The expander's buffer and tables depend on the page's width and palette, so each
            // page needs a new one.
            expander_ = RowExpander(page);
            bilevel_.assign(static_cast<size_t>(bytes), 0);
        } else {
            document_.BeginFlateImage(FlateLayoutOf(page));
        }
    }

    void Row(std::span<const uint8_t> row) override {
        if (rows_ >= page_.Height || row.size() < rowBytes_) FailOutput(name_ + ": PDF: a row too many or too short");
        // A longer row is accepted but cut here: AddRow stores every byte it is given, and surplus
        // bytes would shift all later rows.
        row = row.first(rowBytes_);
        if (group4_) {
            // Group 4 input needs 1 for black. When palette entry 1 is black the bits already fit;
            // otherwise they are inverted. The padding bits are cleared either way.
            const auto black = expander_.BlackIsOne(row, IsBlack(page_.Palette[1]));
            std::copy(black.begin(), black.end(), bilevel_.begin() + static_cast<ptrdiff_t>(rows_ * rowBytes_));
        } else if (page_.Depth == 1) {
            WidenToNibbles(row, page_.Width, widened_);
            document_.AddRow(widened_);
        } else {
            document_.AddRow(row);
        }
        ++rows_;
    }

    void Finish() override {
        if (rows_ != page_.Height) FailOutput(name_ + ": PDF: the page ended before its last row");
        // The bitmap can be coded only when its last row is in, and this must come before AddPage,
        // which shows the image added last.
        if (group4_) {
            document_.AddGroup4Image(bilevel_, page_.Width, page_.Height);
            bilevel_ = {};
        }
        const PdfPageSize size = PdfPageSizeOf(page_);
        if (size.ScaledDown) {
            // The first pair of sizes is the physical one, worked out again from the pixels, since
            // `size` already holds the scaled sides. The limit shown is 14400 / 72 = 200 inches.
            warn_(name_ + ": page " + std::to_string(number_) + ": " +
                          Inches(PhysicalPoints(page_.Width, page_.XResolution)) + " x " +
                          Inches(PhysicalPoints(page_.Height, page_.YResolution)) + " inches is beyond PDF's " +
                          std::to_string(static_cast<int>(GreatestPageSide / PointsPerInch)) +
                          "-inch page side: scaled down to " +
                          Inches(size.Width) + " x " + Inches(size.Height) + " inches");
        }
        document_.AddPage(size);
    }

    // Counts pages begun, as Begin raises the number.
    int32_t Pages() const { return number_; }

private:
    PdfDocument& document_;
    std::string name_;
    WarningSink warn_;
    int32_t number_ = 0;
    PageImage page_;
    size_t rowBytes_ = 0;
    int32_t rows_ = 0;
    bool group4_ = false;
    RowExpander expander_;
    std::vector<uint8_t> bilevel_;
    std::vector<uint8_t> widened_;
};

class PdfWriter final : public DocumentWriter {
public:
    PdfWriter(const fs::path& target, Existing existing, WarningSink warn)
        : out_(target, existing), document_(PrintableName(target), SourceDateEpoch()),
          sink_(document_, PrintableName(target), std::move(warn)) {}

    RowSink& NextPage() override { return sink_; }

    void Commit() override {
        if (sink_.Pages() == 0) FailOutput(PrintableName(out_.Target()) + ": PDF: no pages to write");
        // The target is committed only after Save has returned, so a failure while saving throws
        // before that step.
        document_.Save(out_);
        out_.Commit();
    }

private:
    OutputFile out_;
    // Must stay declared before the sink, which is constructed with a reference to it and keeps
    // that reference.
    PdfDocument document_;
    PdfPageSink sink_;
};

} // namespace

std::unique_ptr<DocumentWriter> MakePdfWriter(const fs::path& target, Existing existing, WarningSink warn) {
    return std::make_unique<PdfWriter>(target, existing, std::move(warn));
}
