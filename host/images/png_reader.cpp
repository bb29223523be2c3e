// Reads a PNG through libpng, row by row. Palettes are expanded to RGB and
// 16-bit samples cut to 8; the colour analysis finds the palette again.
#include "host/images/png_reader.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "host/images/png_messages.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr png_uint_32 MaxDimension = 1 << 20;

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
    if (setjmp(png_jmpbuf(s->Png))) return false;
    png_init_io(s->Png, s->File);
    png_set_user_limits(s->Png, MaxDimension, MaxDimension);
    png_read_info(s->Png, s->Info);
    png_get_IHDR(s->Png, s->Info, &h->Width, &h->Height, &h->BitDepth, &h->ColourType, &h->Interlace, nullptr,
                 nullptr);
    h->Transparency = (h->ColourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(s->Png, s->Info, PNG_INFO_tRNS);
    h->Unit = -1;
    png_get_pHYs(s->Png, s->Info, &h->XPerMetre, &h->YPerMetre, &h->Unit);
    if (!keepBits) {
        png_set_expand(s->Png);
        png_set_scale_16(s->Png);
        png_set_strip_alpha(s->Png);
    }
    if (h->Interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(s->Png);
    png_read_update_info(s->Png, s->Info);
    return true;
}

bool GuardedRow(PngReadState* s, uint8_t* row) {
    if (setjmp(png_jmpbuf(s->Png))) return false;
    png_read_row(s->Png, row, nullptr);
    return true;
}

bool GuardedImage(PngReadState* s, uint8_t** rows) {
    if (setjmp(png_jmpbuf(s->Png))) return false;
    png_read_image(s->Png, rows);
    return true;
}

// The most that deflate can expand its input, with some room to spare.
constexpr uint64_t MaxDeflateRatio = 1100;

class PngSource final : public ImageSource {
public:
    explicit PngSource(const fs::path& path) : path_(path) {
        // Opened once: reading again starts over on the same file.
        state_.File = std::fopen(path_.c_str(), "rbe");
        if (state_.File == nullptr) FailInput(path_.string() + ": cannot open");
        try {
            Read();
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
        info_.DroppedAlpha = header_.Transparency;
        if (header_.Unit == PNG_RESOLUTION_METER && header_.XPerMetre > 0 && header_.YPerMetre > 0) {
            info_.XResolution = static_cast<int32_t>(std::lround(header_.XPerMetre * 0.0254));
            info_.YResolution = static_cast<int32_t>(std::lround(header_.YPerMetre * 0.0254));
        }
        if (bilevel_) {
            info_.Kind = SampleKind::Bilevel;
        } else {
            info_.Kind = (header_.ColourType & PNG_COLOR_MASK_COLOR) ? SampleKind::Rgb : SampleKind::Grey;
        }
        const size_t bytes = SourceRowBytes(info_);
        if (png_get_rowbytes(state_.Png, state_.Info) != bytes) Fail("unexpected row layout");
        if (header_.Interlace != PNG_INTERLACE_NONE) {
            // Interlaced rows arrive in passes; the whole image is decoded once.
            // Deflate packs at most about 1032 bytes into one, so a file too
            // small for the image it claims is refused before anything is
            // allocated for it.
            const uint64_t image = uint64_t{bytes} * header_.Height;
            std::error_code error;
            const uint64_t fileBytes = fs::file_size(path_, error);
            if (error || image / MaxDeflateRatio > fileBytes) Fail("the image data is too short for its size");
            image_.resize(bytes * header_.Height);
            std::vector<uint8_t*> rows(header_.Height);
            for (size_t y = 0; y < rows.size(); ++y) rows[y] = image_.data() + y * bytes;
            Check(GuardedImage(&state_, rows.data()));
        } else {
            row_.resize(bytes);
        }
    }

    void Rewind() override {
        next_ = 0;
        if (image_.empty()) Start();
    }

    std::span<const uint8_t> NextRow() override {
        if (next_ >= info_.Height) Fail("read past the last row");
        const size_t bytes = SourceRowBytes(info_);
        if (!image_.empty()) return {image_.data() + bytes * size_t(next_++), bytes};
        ++next_;
        Check(GuardedRow(&state_, row_.data()));
        return row_;
    }

private:
    [[noreturn]] void Fail(const std::string& why) { FailInput(path_.string() + ": not a valid PNG file: " + why); }
    void Check(bool ok) {
        if (!ok) Fail(state_.Message.Text);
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
    }

    // A fresh decoder at the start of the file.
    void NewDecoder() {
        EndDecoder();
        std::rewind(state_.File);
        state_.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_.Message, OnPngError, OnPngWarning);
        if (state_.Png != nullptr) state_.Info = png_create_info_struct(state_.Png);
        if (state_.Info == nullptr) throw std::bad_alloc();
    }

    void EndDecoder() {
        if (state_.Png != nullptr) png_destroy_read_struct(&state_.Png, &state_.Info, nullptr);
        state_.Png = nullptr;
        state_.Info = nullptr;
    }

    void Stop() {
        EndDecoder();
        if (state_.File != nullptr) std::fclose(state_.File);
        state_.File = nullptr;
    }

    fs::path path_;
    PngReadState state_;
    PngHeader header_{};
    bool bilevel_ = false;
    int32_t next_ = 0;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> image_;
};

} // namespace

std::unique_ptr<ImageSource> OpenPngSource(const fs::path& path) { return std::make_unique<PngSource>(path); }
