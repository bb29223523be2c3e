// Reads a PNG through libpng, row by row. Palettes are expanded to RGB and
// 16-bit samples cut to 8; the colour analysis finds the palette again.
#include "host/images/png_reader.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "host/images/png_messages.h"
#include "host/printable_name.h"
#include "host/round_half_away.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr png_uint_32 MaxDimension = MaxSourceSide;

struct PngReadState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    FILE* File = nullptr;
    PngMessage Message;
};

struct PngHeader {
    png_uint_32 Width, Height;
    int BitDepth, ColourType, Interlace;
    bool Transparency;
    png_uint_32 XPerMetre, YPerMetre;
    int Unit;
};

// Reads the header and sets the transforms; no object with a destructor
// lives here, since libpng leaves by longjmp.
bool GuardedStart(PngReadState* s, PngHeader* h, bool keepBits) {
    if (setjmp(PngJumpBuffer(s->Png))) return false;
    Png().init_io(s->Png, s->File);
    Png().set_user_limits(s->Png, MaxDimension, MaxDimension);
    Png().read_info(s->Png, s->Info);
    Png().get_IHDR(s->Png, s->Info, &h->Width, &h->Height, &h->BitDepth, &h->ColourType, &h->Interlace, nullptr,
                   nullptr);
    h->Transparency = (h->ColourType & PNG_COLOR_MASK_ALPHA) != 0 || Png().get_valid(s->Png, s->Info, PNG_INFO_tRNS);
    h->Unit = -1;
    Png().get_pHYs(s->Png, s->Info, &h->XPerMetre, &h->YPerMetre, &h->Unit);
    if (!keepBits) {
        // Alpha, and a tRNS chunk expanded into alpha, stays in the rows:
        // only the pixels tell whether the image is really transparent.
        Png().set_expand(s->Png);
        Png().set_scale_16(s->Png);
    }
    if (h->Interlace != PNG_INTERLACE_NONE) Png().set_interlace_handling(s->Png);
    Png().read_update_info(s->Png, s->Info);
    return true;
}

bool GuardedRow(PngReadState* s, uint8_t* row) {
    if (setjmp(PngJumpBuffer(s->Png))) return false;
    Png().read_row(s->Png, row, nullptr);
    return true;
}

bool GuardedImage(PngReadState* s, uint8_t** rows) {
    if (setjmp(PngJumpBuffer(s->Png))) return false;
    Png().read_image(s->Png, rows);
    return true;
}

// The most that deflate can expand its input, with some room to spare.
constexpr uint64_t MaxDeflateRatio = 1100;

// Interlaced rows arrive in passes, so such an image is held whole; other
// PNGs are read a row at a time and have no such limit.
constexpr uint64_t MaxInterlacedBytes = uint64_t{256} << 20;

class PngSource final : public ImageSource {
public:
    // `noted`, when given, takes what the file would be refused for as
    // damaged, instead of `damaged` deciding on it.
    PngSource(const fs::path& path, DamagedPages damaged, WarningSink warn, std::string* noted)
        : path_(path), damaged_(damaged), warn_(std::move(warn)), noted_(noted) {
        Png(ExitCode::BadInput);
        // Opened once: reading again starts over on the same file.
        state_.File = std::fopen(path_.c_str(), "rbe");
        if (state_.File == nullptr) FailInput(PrintableName(path_) + ": cannot open");
        try {
            Read();
            // A chunk the tool reads that libpng dropped: the page is
            // refused, or kept as libpng reads it.
            if (!headerDamage_.empty()) Damaged(headerDamage_.c_str(), HeaderKeptAs());
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~PngSource() override { Stop(); }

    void Read() {
        Start();
        info_.Width = static_cast<int32_t>(header_.Width);
        info_.Height = static_cast<int32_t>(header_.Height);
        if (header_.Unit == PNG_RESOLUTION_METER && header_.XPerMetre > 0 && header_.YPerMetre > 0) {
            info_.XResolution = static_cast<int32_t>(RoundHalfAway(header_.XPerMetre * 0.0254));
            info_.YResolution = static_cast<int32_t>(RoundHalfAway(header_.YPerMetre * 0.0254));
            stored_.ResolutionGiven = true;
        }
        DescribeStorage();
        if (bilevel_) {
            info_.Kind = SampleKind::Bilevel;
        } else {
            info_.Kind = (header_.ColourType & PNG_COLOR_MASK_COLOR) ? SampleKind::Rgb : SampleKind::Grey;
        }
        interlaced_ = header_.Interlace != PNG_INTERLACE_NONE;
        const size_t bytes = SourceRowBytes(info_);
        const int channels = Png().get_channels(state_.Png, state_.Info);
        alpha_ = !bilevel_ && (channels == 2 || channels == 4);
        decodedBytes_ = Png().get_rowbytes(state_.Png, state_.Info);
        if (decodedBytes_ != (alpha_ ? bytes / size_t(channels - 1) * size_t(channels) : bytes)) {
            Fail("unexpected row layout");
        }
        if (interlaced_) {
            // Checked on the header alone: nothing is decoded before the
            // first row is asked for. Deflate packs at most about 1032 bytes
            // into one, so a file too small for the image it claims is
            // refused as well.
            const uint64_t image = uint64_t{decodedBytes_} * header_.Height;
            std::error_code error;
            const uint64_t fileBytes = fs::file_size(path_, error);
            if (error || image / MaxDeflateRatio > fileBytes) Fail("the image data is too short for its size");
            if (image > MaxInterlacedBytes) {
                FailInput(PrintableName(path_) + ": an interlaced PNG is read whole, and this one (" +
                          std::to_string(info_.Width) + " x " + std::to_string(info_.Height) + ") would take " +
                          std::to_string((image + (1 << 20) - 1) >> 20) + " MiB, more than the " +
                          std::to_string(MaxInterlacedBytes >> 20) +
                          " MiB allowed; saved without interlacing it is read row by row, at any size");
            }
        } else {
            decoded_.resize(decodedBytes_);
        }
        if (alpha_) row_.resize(bytes);
    }

    void Rewind() override {
        next_ = 0;
        if (image_.empty()) Start();
    }

    int32_t RowsRead() const override { return next_; }

    std::span<const uint8_t> NextRow() override {
        if (next_ >= info_.Height) Fail("read past the last row");
        const uint8_t* decoded;
        if (interlaced_) {
            if (image_.empty()) DecodeWhole();
            decoded = image_.data() + decodedBytes_ * size_t(next_);
        } else {
            Check(GuardedRow(&state_, decoded_.data()));
            CheckData();
            decoded = decoded_.data();
        }
        ++next_;
        if (!alpha_) return {decoded, decodedBytes_};
        return DropAlpha(decoded);
    }

private:
    [[noreturn]] void Fail(const std::string& why) {
        FailInput(PrintableName(path_) + ": not a valid PNG file: " + why);
    }
    void Check(bool ok) {
        if (!ok) Fail(state_.Message.Text);
    }

    // What libpng said of `warning` makes the file damaged: refused unless
    // damaged pages are kept, then warned of, or noted for info.
    void Damaged(const char* warning, const std::string& keptAs) {
        const std::string words = PngDamageWords(warning);
        if (noted_ != nullptr) {
            if (noted_->empty()) *noted_ = words;
            return;
        }
        const std::string said = PrintableName(path_) + ": " + words;
        if (damaged_ == DamagedPages::Refuse) FailInput(said);
        warn_(said + "; " + keptAs);
    }

    std::string HeaderKeptAs() const {
        const std::string_view chunk = headerDamage_;
        std::string kept = "kept as libpng reads it";
        if (chunk.starts_with("pHYs") && !stored_.ResolutionGiven) kept += ", at 72 dpi";
        if (chunk.starts_with("tRNS") && !header_.Transparency) kept += ", without transparency";
        return kept;
    }

    // After rows are decoded: libpng warns of compressed data that is
    // corrupt once it has read the last row. Kept, it is warned of once.
    void CheckData() {
        if (state_.Message.Damage[0] == '\0' || warnedOfData_) return;
        warnedOfData_ = true;
        Damaged(state_.Message.Damage, "kept as libpng decodes it");
    }

    void DescribeStorage() {
        stored_.Format = "PNG";
        stored_.BitsPerSample = header_.BitDepth;
        stored_.Compression = "deflate";
        stored_.Interlaced = header_.Interlace != PNG_INTERLACE_NONE;
        switch (header_.ColourType) {
        case PNG_COLOR_TYPE_GRAY: stored_.Colour = "grey", stored_.Channels = 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: stored_.Colour = "grey-alpha", stored_.Channels = 2; break;
        case PNG_COLOR_TYPE_PALETTE: stored_.Colour = "palette", stored_.Channels = 1; break;
        case PNG_COLOR_TYPE_RGB: stored_.Colour = "rgb", stored_.Channels = 3; break;
        default: stored_.Colour = "rgb-alpha", stored_.Channels = 4; break;
        }
    }

    void Start() {
        // A grey 1-bit image without transparency keeps its packed bits; the
        // choice has to be made before libpng reads the header, so peek at
        // the IHDR bytes first.
        NewDecoder();
        uint8_t head[26];
        const bool packedGrey = std::fread(head, 1, sizeof head, state_.File) == sizeof head && head[24] == 1 &&
                                head[25] == PNG_COLOR_TYPE_GRAY;
        std::rewind(state_.File);
        Check(GuardedStart(&state_, &header_, packedGrey));
        bilevel_ = packedGrey && !header_.Transparency;
        if (packedGrey && header_.Transparency) {
            NewDecoder();
            Check(GuardedStart(&state_, &header_, false));
        }
        // What libpng said of the chunks before the image data; what it
        // says from here on is of the image data.
        headerDamage_ = state_.Message.Damage;
        state_.Message.Damage[0] = '\0';
    }

    // A fresh decoder at the start of the file.
    void NewDecoder() {
        EndDecoder();
        std::rewind(state_.File);
        state_.Message = {};
        state_.Png = Png().create_read_struct(PNG_LIBPNG_VER_STRING, &state_.Message, OnPngError, OnPngWarning);
        if (state_.Png != nullptr) state_.Info = Png().create_info_struct(state_.Png);
        if (state_.Info == nullptr) throw std::bad_alloc();
    }

    void EndDecoder() {
        if (state_.Png != nullptr) Png().destroy_read_struct(&state_.Png, &state_.Info, nullptr);
        state_.Png = nullptr;
        state_.Info = nullptr;
    }

    void Stop() {
        EndDecoder();
        if (state_.File != nullptr) std::fclose(state_.File);
        state_.File = nullptr;
    }

    void DecodeWhole() {
        image_.resize(decodedBytes_ * header_.Height);
        std::vector<uint8_t*> rows(header_.Height);
        for (size_t y = 0; y < rows.size(); ++y) rows[y] = image_.data() + y * decodedBytes_;
        Check(GuardedImage(&state_, rows.data()));
        CheckData();
    }

    // The colour channels of a row whose last channel is alpha.
    std::span<const uint8_t> DropAlpha(const uint8_t* decoded) {
        const size_t colour = info_.Kind == SampleKind::Rgb ? 3 : 1;
        uint8_t opaque = 0xFF;
        for (size_t x = 0, out = 0; x < size_t(info_.Width); ++x) {
            const uint8_t* pixel = decoded + x * (colour + 1);
            for (size_t c = 0; c < colour; ++c) row_[out++] = pixel[c];
            opaque &= pixel[colour];
        }
        sawTransparency_ = sawTransparency_ || opaque != 0xFF;
        return row_;
    }

    fs::path path_;
    DamagedPages damaged_;
    WarningSink warn_;
    std::string* noted_;
    std::string headerDamage_; // libpng's warning of a chunk the tool reads, lost
    bool warnedOfData_ = false;
    PngReadState state_;
    PngHeader header_{};
    bool bilevel_ = false;
    bool interlaced_ = false;
    bool alpha_ = false;          // the decoded rows carry alpha after the colour of each pixel
    size_t decodedBytes_ = 0;     // a row as libpng delivers it
    int32_t next_ = 0;
    std::vector<uint8_t> decoded_; // one row, when not interlaced
    std::vector<uint8_t> row_;     // a row without its alpha
    std::vector<uint8_t> image_;   // the whole image, when interlaced, once the first row is read
};

} // namespace

std::unique_ptr<ImageSource> OpenPngSource(const fs::path& path, DamagedPages damaged, WarningSink warn) {
    return std::make_unique<PngSource>(path, damaged, std::move(warn), nullptr);
}

std::unique_ptr<ImageSource> OpenPngSourceNoting(const fs::path& path, std::string& damage) {
    return std::make_unique<PngSource>(path, DamagedPages::Keep, WarningSink{}, &damage);
}
