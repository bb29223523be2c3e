// PBM, PGM, PPM and PAM output. Palette pages are expanded through their
// palette; the format is the smallest that holds the page's colours.
#include "host/images/pnm_writer.h"

#include <algorithm>
#include <array>
#include <string>

#include "host/files/output_file.h"
#include "host/images/output_format.h"
#include "host/images/pixel_rows.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// The enumerators index the Tuple, Depth, Magic and Picked tables in Begin, so their order must
// match those arrays.
enum class Layout { BlackWhite, Grey, Colour };

// Judges by the palette and not by the pixels: one coloured entry makes the page Colour even if no
// pixel uses it. Depth 24 is settled first, so a 24-bit page counts as Colour even when its pixels
// are all grey.
Layout LayoutOf(const PageImage& page) {
    if (page.Depth == 24) return Layout::Colour;
    if (IsBlackAndWhitePage(page)) return Layout::BlackWhite;
    return std::all_of(page.Palette.begin(), page.Palette.end(), IsGrey) ? Layout::Grey : Layout::Colour;
}

// Begin must come before Row, which relies on the layout, palette and expander set there. The
// output is committed only by Finish.
class PnmWriter final : public RowSink {
public:
    PnmWriter(ImageFormat format, const fs::path& target, Existing existing, bool pickExtension)
        : format_(format), out_(target, existing), pickExtension_(pickExtension) {}

    void Begin(const PageImage& page) override {
        page_ = page;
        Layout layout = LayoutOf(page);
        // Both refusals come before the header is written, and use the page's own layout, before
        // it is widened below.
        if (format_ == ImageFormat::Pbm && layout != Layout::BlackWhite) {
            FailOutput(PrintableName(out_.Target()) + ": a PBM file holds only black and white, and this page has " +
                       (layout == Layout::Grey ? "grey" : "colour") + " pixels (write .pgm, .ppm or .pnm)");
        }
        if (format_ == ImageFormat::Pgm && layout == Layout::Colour) {
            FailOutput(PrintableName(out_.Target()) +
                       ": a PGM file holds only greys, and this page has colours (write .ppm or .pnm)");
        }
        // A format may hold more than the page needs: black and white in a PGM goes out as grey
        // bytes, and a PPM takes every page as RGB. The other formats keep the page's own layout.
        if (format_ == ImageFormat::Pgm && layout == Layout::BlackWhite) layout = Layout::Grey;
        if (format_ == ImageFormat::Ppm) layout = Layout::Colour;
        layout_ = layout;
        expander_ = RowExpander(page);

        const std::string size = std::to_string(page.Width) + " " + std::to_string(page.Height) + "\n";
        std::string header;
        if (format_ == ImageFormat::Pam) {
            static constexpr std::array<const char*, 3> Tuple{"BLACKANDWHITE", "GRAYSCALE", "RGB"};
            static constexpr std::array<int, 3> Depth{1, 1, 3};
            const auto k = static_cast<size_t>(layout);
            // PAM gives black and white a whole byte per pixel, hence one sample with a MAXVAL of
            // 1.
            header = "P7\nWIDTH " + std::to_string(page.Width) + "\nHEIGHT " + std::to_string(page.Height) +
                     "\nDEPTH " + std::to_string(Depth[k]) + "\nMAXVAL " + (k == 0 ? "1" : "255") +
                     "\nTUPLTYPE " + Tuple[k] + "\nENDHDR\n";
        } else {
            static constexpr std::array<const char*, 3> Magic{"P4\n", "P5\n", "P6\n"};
            static constexpr std::array<ImageFormat, 3> Picked{ImageFormat::Pbm, ImageFormat::Pgm, ImageFormat::Ppm};
            const auto k = static_cast<size_t>(layout);
            // PBM has no maximum value in its header. A grey page of 640 x 480 gives "P5\n640
            // 480\n255\n", a black and white one "P4\n640 480\n".
            header = std::string(Magic[k]) + size + (k == 0 ? "" : "255\n");
            // The name follows the layout chosen above, so this has to wait until it is final, and
            // it precedes the first write.
            if (pickExtension_) out_.Retarget(fs::path(out_.Target()).replace_extension(ExtensionOf(Picked[k])));
        }
        out_.Write(header.data(), header.size());
    }

    void Row(std::span<const uint8_t> row) override {
        if (layout_ == Layout::BlackWhite) {
            // The palette may hold black at either index. PBM wants 1 for black in packed bits,
            // while PAM wants 1 for white in bytes, so each has its own expansion.
            const bool blackIsOne = IsBlack(page_.Palette[1]);
            const auto bytes = format_ == ImageFormat::Pam ? expander_.BilevelBytes(row, blackIsOne)
                                                           : expander_.BlackIsOne(row, blackIsOne);
            out_.Write(bytes);
        } else if (layout_ == Layout::Grey) {
            out_.Write(expander_.Grey(row));
        } else {
            out_.Write(expander_.Colour(row));
        }
    }

    void Finish() override { out_.Commit(); }
    // An empty path means that the name the caller gave stands.
    fs::path ChosenName() const override { return pickExtension_ ? out_.Target() : fs::path(); }

private:
    ImageFormat format_;
    OutputFile out_;
    bool pickExtension_;
    PageImage page_;
    Layout layout_ = Layout::Colour;
    RowExpander expander_;
};

} // namespace

std::unique_ptr<RowSink> MakePnmWriter(ImageFormat format, const fs::path& target, Existing existing,
                                        bool pickExtension) {
    return std::make_unique<PnmWriter>(format, target, existing, pickExtension);
}
