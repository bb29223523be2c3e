#include "host/images/tiff_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "host/contract.h"
#include "host/images/page_image.h"
#include "host/images/tiff_handle.h"
#include "host/images/tiff_layout.h"
#include "host/images/tiff_library.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// A band (one strip, or one row of tiles, in each plane) is held decoded;
// one larger than this is refused rather than allocated.
constexpr uint64_t MaxBandBytes = uint64_t{256} << 20;
constexpr uint32_t MaxTileSide = 1 << 20;

// A sample of `bits` bits at `index` in a row, as libtiff decodes it (16-bit
// samples in the machine's order).
uint32_t SampleAt(const uint8_t* row, uint64_t index, uint16_t bits) {
    switch (bits) {
    case 8: return row[index];
    case 16: {
        uint16_t value;
        std::copy_n(row + index * 2, 2, reinterpret_cast<uint8_t*>(&value));
        return value;
    }
    default: {
        const uint64_t bit = index * bits;
        return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
    }
    }
}

// To 8 bits, rounding 16-bit samples as PNG inputs are.
uint8_t ToByte(uint32_t value, uint16_t bits) {
    switch (bits) {
    case 1: return static_cast<uint8_t>(value * 255);
    case 2: return static_cast<uint8_t>(value * 85);
    case 4: return static_cast<uint8_t>(value * 17);
    case 16: return static_cast<uint8_t>((value * 255 + 32895) >> 16);
    default: return static_cast<uint8_t>(value);
    }
}

} // namespace

class TiffFile {
public:
    explicit TiffFile(const fs::path& path) : Path(path), Handle(path, "r") {
        RequireReadable(path, Handle);
        Pages = CountTiffPages(path, Handle);
    }

    const fs::path Path;
    TiffHandle Handle;
    int32_t Pages = 0;
};

namespace {

class TiffSource final : public ImageSource {
public:
    TiffSource(std::shared_ptr<TiffFile> file, int32_t page, DamagedPages damaged, WarningSink warn)
        : file_(std::move(file)), handle_(file_->Handle), path_(file_->Path), page_(page), damaged_(damaged),
          warn_(std::move(warn)) {
        const int32_t count = file_->Pages;
        if (page < 1 || page > count) {
            FailInput(PagePrefix(path_, page) + "no such page (the file has " + std::to_string(count) +
                      (count == 1 ? " page)" : " pages)"));
        }
        layout_ = ReadPage();
        // A damaged page is refused, or kept as libtiff reads it: a palette
        // page whose colour map is lost reads in greys.
        const std::string prefix = PagePrefix(path_, page);
        if (!layout_.Refusal.empty()) FailInput(prefix + layout_.Refusal);
        if (!layout_.Damage.empty() && damaged == DamagedPages::Refuse) FailInput(prefix + layout_.Damage);
        if (!layout_.Damage.empty()) warn_(prefix + layout_.Damage + "; kept as libtiff reads it, " + KeptAs());
        info_.Width = static_cast<int32_t>(layout_.Width);
        info_.Height = static_cast<int32_t>(layout_.Height);
        if (layout_.XResolution > 0) {
            info_.XResolution = layout_.XResolution;
            info_.YResolution = layout_.YResolution;
        }
        info_.Kind = layout_.Kind == TiffKind::Bilevel ? SampleKind::Bilevel
                     : layout_.Kind == TiffKind::Grey  ? SampleKind::Grey
                                                       : SampleKind::Rgb;
        if (layout_.Kind == TiffKind::Palette) ReadColourMap();
        PlanBands();
    }

    void Rewind() override { next_ = 0; }
    int32_t RowsRead() const override { return next_; }

    std::span<const uint8_t> NextRow() override {
        if (next_ >= info_.Height) Fail("read past the last row");
        const auto y = static_cast<uint32_t>(next_++);
        // Only once the page is read: a small file may list thousands of
        // pages a million pixels wide.
        if (row_.empty()) row_.resize(SourceRowBytes(info_));
        if (y / bandRows_ != band_ || !bandRead_) ReadBand(y / bandRows_);
        const size_t at = size_t(y % bandRows_) * bandRowBytes_;
        Convert(at);
        // An append holds every page open from its check to its save; a
        // page read through holds no band meanwhile.
        if (next_ == info_.Height) {
            bands_.assign(planes_, {});
            tile_ = {};
            bandRead_ = false;
        }
        return row_;
    }

private:
    // The page's directory made current and its tags read; what libtiff
    // says after this is of the page's image data.
    TiffLayout ReadPage() {
        std::optional<TiffLayout> layout = ReadTiffPage(handle_, page_ - 1);
        if (!layout) Fail();
        handle_.ForgetReports();
        return std::move(*layout);
    }

    std::string KeptAs() const {
        return layout_.Kind == TiffKind::Grey ? "in greys" : "as " + layout_.KindName;
    }

    // The page's directory made current again once another page's was, for
    // the rest of a pass or another pass over its rows; it must be as it
    // was. Its tags were judged when it was opened: what libtiff says of them
    // again is forgotten.
    void Reselect() {
        const TiffLayout now = ReadPage();
        if (now.Width != layout_.Width || now.Height != layout_.Height || now.BitsPerSample != layout_.BitsPerSample ||
            now.SamplesPerPixel != layout_.SamplesPerPixel || now.Photometric != layout_.Photometric ||
            now.Planar != layout_.Planar || !now.Refusal.empty() || now.Damage != layout_.Damage) {
            Fail("the file changed while it was read");
        }
        PlanBands();
    }

    // After a strip or a row of tiles is read: data that libtiff's codec
    // found cut short or corrupt, and filled in for, is damage as a cut
    // page is. Kept, it is warned of once.
    void CheckBand() {
        const std::string& damage = handle_.Damage();
        if (damage.empty()) return;
        const std::string words = PagePrefix(path_, page_) + "its image data is damaged (libtiff: " + damage + ")";
        if (damaged_ == DamagedPages::Refuse) FailInput(words);
        if (!warnedOfData_) warn_(words + "; kept as libtiff decodes it");
        warnedOfData_ = true;
        handle_.ForgetReports();
    }

    [[noreturn]] void Fail(const std::string& why = "") {
        const std::string cause = !why.empty() ? why : handle_.Message();
        FailInput(PagePrefix(path_, page_) + "not a valid TIFF page: " + (cause.empty() ? "cannot decode" : cause));
    }

    void ReadColourMap() {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (Tiff().GetField(handle_.Get(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1) Fail("the palette is missing");
        const size_t entries = size_t{1} << layout_.BitsPerSample;
        // Some writers store 8-bit values in the 16-bit map; libtiff's own
        // tools read such a map as 8 bits too.
        bool narrow = true;
        for (size_t i = 0; i < entries; ++i) narrow = narrow && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        const auto byte = [narrow](uint16_t v) { return narrow ? static_cast<uint8_t>(v) : ToByte(v, 16); };
        for (size_t i = 0; i < entries; ++i) colours_[i] = {byte(red[i]), byte(green[i]), byte(blue[i])};
    }

    void PlanBands() {
        TIFF* tiff = handle_.Get();
        tiled_ = Tiff().IsTiled(tiff) != 0;
        planes_ = layout_.Planar ? layout_.SamplesPerPixel : 1;
        const uint64_t scanline = Tiff().ScanlineSize64(tiff);
        if (tiled_) {
            uint32_t width = 0, length = 0;
            Tiff().GetField(tiff, TIFFTAG_TILEWIDTH, &width);
            Tiff().GetField(tiff, TIFFTAG_TILELENGTH, &length);
            tileBytes_ = Tiff().TileSize64(tiff);
            tileRowBytes_ = Tiff().TileRowSize64(tiff);
            if (width == 0 || length == 0 || width > MaxTileSide || length > MaxTileSide || tileRowBytes_ == 0 ||
                tileBytes_ < tileRowBytes_ * length) {
                Fail("bad tile size");
            }
            // Tiles side by side make a row only when each ends on a byte.
            const uint64_t planeSamples = layout_.Planar ? 1 : layout_.SamplesPerPixel;
            if (uint64_t{width} * planeSamples * layout_.BitsPerSample % 8 != 0) {
                Fail("tiles whose rows do not end on a byte");
            }
            tileWidth_ = width;
            tilesAcross_ = (layout_.Width + width - 1) / width;
            bandRows_ = length;
            bandRowBytes_ = tileRowBytes_ * tilesAcross_;
        } else {
            uint32_t rows = layout_.Height;
            Tiff().GetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
            bandRows_ = std::clamp<uint32_t>(rows, 1, layout_.Height);
            bandRowBytes_ = scanline;
        }
        if (scanline == 0 || bandRowBytes_ < scanline) Fail("bad row size");
        const uint64_t band = bandRowBytes_ * bandRows_ * planes_ + (tiled_ ? tileBytes_ : 0);
        if (band > MaxBandBytes) {
            FailInput(PagePrefix(path_, page_) + "its strips or tiles of " + std::to_string(bandRows_) +
                      " rows would take " + std::to_string((band + (1 << 20) - 1) >> 20) + " MiB, more than the " +
                      std::to_string(MaxBandBytes >> 20) + " MiB allowed");
        }
        bands_.resize(planes_);
    }

    void ReadBand(uint32_t band) {
        if (handle_.Page() != page_ - 1) Reselect();
        TIFF* tiff = handle_.Get();
        bandRead_ = false;
        const uint32_t top = band * bandRows_;
        const uint32_t rows = std::min(bandRows_, layout_.Height - top);
        if (tiled_) tile_.resize(tileBytes_);
        for (uint16_t plane = 0; plane < planes_; ++plane) {
            bands_[plane].resize(bandRowBytes_ * bandRows_);
            uint8_t* out = bands_[plane].data();
            if (!tiled_) {
                const uint32_t strip = Tiff().ComputeStrip(tiff, top, plane);
                const tmsize_t want = static_cast<tmsize_t>(uint64_t{rows} * bandRowBytes_);
                if (Tiff().ReadEncodedStrip(tiff, strip, out, want) != want) Fail();
                CheckBand();
                continue;
            }
            for (uint32_t across = 0; across < tilesAcross_; ++across) {
                const uint32_t tile = Tiff().ComputeTile(tiff, across * tileWidth_, top, 0, plane);
                if (Tiff().ReadEncodedTile(tiff, tile, tile_.data(), static_cast<tmsize_t>(tileBytes_)) < 0) Fail();
                CheckBand();
                for (uint32_t r = 0; r < rows; ++r) {
                    std::copy_n(tile_.data() + r * tileRowBytes_, tileRowBytes_,
                                out + r * bandRowBytes_ + across * tileRowBytes_);
                }
            }
        }
        band_ = band;
        bandRead_ = true;
    }

    // The sample `c` of pixel `x` in the band row at `at`.
    uint32_t Sample(size_t at, uint32_t x, uint16_t c) const {
        if (layout_.Planar) return SampleAt(bands_[c].data() + at, x, layout_.BitsPerSample);
        return SampleAt(bands_[0].data() + at, uint64_t{x} * layout_.SamplesPerPixel + c, layout_.BitsPerSample);
    }

    void Convert(size_t at) {
        const uint16_t bits = layout_.BitsPerSample;
        if (layout_.Kind == TiffKind::Bilevel) {
            const uint8_t* bytes = bands_[0].data() + at;
            const uint8_t flip = layout_.WhiteIsZero ? 0xFF : 0x00;
            for (size_t i = 0; i < row_.size(); ++i) row_[i] = bytes[i] ^ flip;
            // The bits past the last pixel are 0, whatever the file held.
            if (const uint32_t used = layout_.Width % 8; used != 0) row_.back() &= static_cast<uint8_t>(0xFF00 >> used);
            return;
        }
        uint8_t* out = row_.data();
        const uint32_t opaque = (uint32_t{1} << bits) - 1;
        uint32_t seen = opaque;
        for (uint32_t x = 0; x < layout_.Width; ++x) {
            if (layout_.Kind == TiffKind::Palette) {
                const Rgb& c = colours_[Sample(at, x, 0)];
                *out++ = c.Red;
                *out++ = c.Green;
                *out++ = c.Blue;
            } else if (layout_.Kind == TiffKind::Grey) {
                const uint8_t v = ToByte(Sample(at, x, 0), bits);
                *out++ = layout_.WhiteIsZero ? static_cast<uint8_t>(255 - v) : v;
            } else {
                for (uint16_t c = 0; c < 3; ++c) *out++ = ToByte(Sample(at, x, c), bits);
            }
            if (layout_.Alpha) seen &= Sample(at, x, layout_.ColourSamples);
        }
        sawTransparency_ = sawTransparency_ || seen != opaque;
    }

    std::shared_ptr<TiffFile> file_;
    TiffHandle& handle_; // the file's, shared by its pages
    const fs::path& path_;
    int32_t page_;
    DamagedPages damaged_;
    WarningSink warn_;
    bool warnedOfData_ = false;
    TiffLayout layout_;
    std::array<Rgb, 256> colours_{};
    bool tiled_ = false;
    uint16_t planes_ = 1;
    uint32_t bandRows_ = 1;      // rows of a strip, or of a row of tiles
    uint64_t bandRowBytes_ = 0;  // a row of the band, in one plane
    uint32_t tileWidth_ = 0;
    uint32_t tilesAcross_ = 0;
    uint64_t tileBytes_ = 0;
    uint64_t tileRowBytes_ = 0;
    std::vector<std::vector<uint8_t>> bands_; // one band of each plane, while it is read
    std::vector<uint8_t> tile_;
    uint32_t band_ = 0;
    bool bandRead_ = false;
    int32_t next_ = 0;
    std::vector<uint8_t> row_;
};

} // namespace

std::shared_ptr<TiffFile> OpenTiffFile(const fs::path& path) { return std::make_shared<TiffFile>(path); }

int32_t TiffPageCount(const TiffFile& file) { return file.Pages; }

std::unique_ptr<ImageSource> OpenTiffSource(std::shared_ptr<TiffFile> file, int32_t page, DamagedPages damaged,
                                            WarningSink warn) {
    return std::make_unique<TiffSource>(std::move(file), page, damaged, std::move(warn));
}
