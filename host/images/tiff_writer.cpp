/*
 * Writes pages to a TIFF through libtiff, one directory for each finished page. The writer owns
 * the output file, the libtiff handle on it and a single page sink, which it hands out again for
 * every page. For each page the caller runs Begin, which sets the tags, then Row for each row from
 * the top, then Finish, which writes the directory. Commit comes last: it closes the handle and
 * only then commits the output file. Failures end in FailOutput.
 */
#include "host/images/tiff_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/images/tiff_handle.h"
#include "host/images/tiff_library.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// libtiff's colour maps have 16 bits a channel.
constexpr uint16_t Widen(uint8_t v) { return static_cast<uint16_t>(v * 257); }

// Deflate strips of about this many bytes: small enough for any reader to
// hold one, large enough to compress well.
constexpr size_t DeflateStripBytes = 64 * 1024;

class TiffPage final : public RowSink {
public:
    TiffPage(TIFF* tiff, const fs::path& target, const TiffHandle& handle)
        : tiff_(tiff), target_(target), handle_(handle) {}

    // The tags have to be in place before the first row, because libtiff fixes the strip layout
    // and the codec from them when writing starts.
    void Begin(const PageImage& page) override {
        row_ = 0;
        height_ = page.Height;
        rowBytes_ = RowBytes(page.Width, page.Depth);
        Set(Tiff().SetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE));
        Set(Tiff().SetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.Width)));
        Set(Tiff().SetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.Height)));
        Set(Tiff().SetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
        if (page.Depth == 24) {
            Set(Tiff().SetField(tiff_, TIFFTAG_BITSPERSAMPLE, 8));
            Set(Tiff().SetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, 3));
            Set(Tiff().SetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB));
            // Neighbouring RGB samples tend to be close, so their differences compress better;
            // palette indexes have no such relation and go without a predictor.
            Deflate(PREDICTOR_HORIZONTAL);
        } else if (IsBlackAndWhitePage(page)) {
            // The bits stay as the module gives them; the photometric
            // interpretation says which of them is white.
            Set(Tiff().SetField(tiff_, TIFFTAG_BITSPERSAMPLE, 1));
            Set(Tiff().SetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, 1));
            Set(Tiff().SetField(tiff_, TIFFTAG_PHOTOMETRIC,
                             IsBlack(page.Palette[0]) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE));
            Set(Tiff().SetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4));
            // The whole page is one strip, since Group 4 codes a row against the one above and
            // would start afresh at each new strip.
            Set(Tiff().SetField(tiff_, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.Height)));
        } else {
            Set(Tiff().SetField(tiff_, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(page.Depth)));
            Set(Tiff().SetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, 1));
            Set(Tiff().SetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE));
            const size_t entries = size_t{1} << page.Depth;
            // The maps start as zeros, so entries past the palette are black: at depth 4 with 10
            // colours, entries 10 to 15 stay 0.
            std::vector<uint16_t> red(entries), green(entries), blue(entries);
            for (size_t i = 0; i < entries && i < page.Palette.size(); ++i) {
                red[i] = Widen(page.Palette[i].Red);
                green[i] = Widen(page.Palette[i].Green);
                blue[i] = Widen(page.Palette[i].Blue);
            }
            // libtiff copies 2^BitsPerSample entries from each array, so that tag must be set
            // before this one.
            Set(Tiff().SetField(tiff_, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()));
            Deflate(PREDICTOR_NONE);
        }
        if (page.XResolution > 0 && page.YResolution > 0) {
            Set(Tiff().SetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<double>(page.XResolution)));
            Set(Tiff().SetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<double>(page.YResolution)));
            Set(Tiff().SetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH));
        }
    }

    void Row(std::span<const uint8_t> row) override {
        // A shorter row would be read past its end, and a row beyond the height would contradict
        // the tags already set.
        if (row.size() < rowBytes_ || row_ >= height_) Fail("a row does not fit the page");
        // libtiff reads the row but takes no const pointer.
        if (Tiff().WriteScanline(tiff_, const_cast<uint8_t*>(row.data()), static_cast<uint32_t>(row_), 0) != 1) Fail();
        ++row_;
    }

    void Finish() override {
        if (row_ != height_) Fail("the page ended early");
        // This also flushes the last strip and starts an empty directory, so the next Begin sets
        // every tag anew.
        if (Tiff().WriteDirectory(tiff_) != 1) Fail();
    }

private:
    void Deflate(uint16_t predictor) {
        // Compression goes first: libtiff knows the predictor tag only once a codec that uses it
        // is chosen.
        Set(Tiff().SetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE));
        Set(Tiff().SetField(tiff_, TIFFTAG_PREDICTOR, predictor));
        // With rows of 3000 bytes, 65536 / 3000 + 1 gives 22 rows a strip. The 1 keeps a row wider
        // than the target from giving 0; rowBytes_ itself must not be 0.
        const size_t rows = std::min(DeflateStripBytes / rowBytes_ + 1, static_cast<size_t>(height_));
        Set(Tiff().SetField(tiff_, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows)));
    }
    void Set(int done) {
        if (done != 1) Fail();
    }
    [[noreturn]] void Fail(const std::string& why = "") {
        const std::string& cause = why.empty() ? handle_.Message() : why;
        FailOutput(PrintableName(target_) + ": TIFF: " + (cause.empty() ? "cannot write" : cause));
    }

    TIFF* tiff_;
    const fs::path& target_;
    const TiffHandle& handle_;
    int32_t row_ = 0;
    int32_t height_ = 0;
    size_t rowBytes_ = 0;
};

class TiffWriter final : public DocumentWriter {
public:
    TiffWriter(const fs::path& target, Existing existing)
        : out_(target, existing), handle_(out_.HandOver(), "w"), page_(handle_.Get(), out_.Target(), handle_) {
        // page_ has only stored the pointer by now, so a null one is caught before use.
        if (handle_.Get() == nullptr) FailOutput(PrintableName(out_.Target()) + ": TIFF: " + handle_.Message());
    }

    RowSink& NextPage() override {
        ++pages_;
        return page_;
    }

    void Commit() override {
        if (pages_ == 0) FailOutput(PrintableName(out_.Target()) + ": TIFF: no pages to write");
        // Closing can still write and fail, so it is checked before the output is committed.
        if (!handle_.Close()) FailOutput(PrintableName(out_.Target()) + ": TIFF: " + handle_.Message());
        out_.Commit();
    }

private:
    // Declaration order matters: the handle is made from out_, and page_ refers to both;
    // destruction runs the other way.
    OutputFile out_;
    TiffHandle handle_;
    TiffPage page_;
    int32_t pages_ = 0;
};

} // namespace

std::unique_ptr<DocumentWriter> MakeTiffWriter(const fs::path& target, Existing existing) {
    return std::make_unique<TiffWriter>(target, existing);
}
