// PNG output through libpng, tuned for speed: the fastest zlib level (with
// run-length matches only, for bilevel pages), and palette PNGs wherever the
// page has a palette that is not all greys.
#include "host/images/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <string>

#include "host/files/output_file.h"
#include "host/images/pixel_rows.h"
#include "host/images/png_messages.h"
#include "host/printable_name.h"
#include "host/round_half_away.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

struct PngLayout {
    int ColourType;
    int BitDepth;
    bool InvertBits; // a white-then-black 1-bit page written as PNG grey
    bool MapGreys;   // an 8-bit page of grey entries: each index written as its grey
};

PngLayout LayoutFor(const PageImage& page) {
    if (page.Depth == 24) return {PNG_COLOR_TYPE_RGB, 8, false, false};
    if (page.Depth == 1 && IsBlack(page.Palette[0]) && IsWhite(page.Palette[1])) {
        return {PNG_COLOR_TYPE_GRAY, 1, false, false};
    }
    if (page.Depth == 1 && IsWhite(page.Palette[0]) && IsBlack(page.Palette[1])) {
        return {PNG_COLOR_TYPE_GRAY, 1, true, false};
    }
    if (page.Depth == 4 && IsGreyRamp(page, 17)) return {PNG_COLOR_TYPE_GRAY, 4, false, false};
    if (page.Depth == 8 && IsGreyRamp(page, 1)) return {PNG_COLOR_TYPE_GRAY, 8, false, false};
    // Any other grey 8-bit page: a grey sample a pixel holds it as exactly.
    if (page.Depth == 8 && std::all_of(page.Palette.begin(), page.Palette.end(), IsGrey)) {
        return {PNG_COLOR_TYPE_GRAY, 8, false, true};
    }
    return {PNG_COLOR_TYPE_PALETTE, page.Depth, false, false};
}

// libpng reports errors by longjmp; every call into it goes through one of
// the guarded functions below, which hold no object with a destructor.
struct PngState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    OutputFile* Out = nullptr;
    std::exception_ptr WriteError;
    PngMessage Message;
};

void OnPngWrite(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<PngState*>(Png().get_io_ptr(png));
    bool failed = false;
    try {
        state->Out->Write(data, length);
    } catch (...) {
        state->WriteError = std::current_exception();
        failed = true;
    }
    if (failed) Png().error(png, "write failed");
}

void OnPngFlush(png_structp) {}

bool GuardedHeader(PngState* s, const PageImage* page, const PngLayout* layout) {
    if (setjmp(PngJumpBuffer(s->Png))) return false;
    Png().set_write_fn(s->Png, s, OnPngWrite, OnPngFlush);
    Png().set_compression_level(s->Png, Z_BEST_SPEED);
    // Bilevel rows are long runs of 0x00 and 0xFF, which run-length matches
    // find faster than the usual search, and code smaller.
    if (layout->BitDepth == 1) Png().set_compression_strategy(s->Png, Z_RLE);
    Png().set_filter(s->Png, PNG_FILTER_TYPE_BASE,
                     layout->ColourType == PNG_COLOR_TYPE_RGB ? PNG_FILTER_SUB : PNG_FILTER_NONE);
    Png().set_IHDR(s->Png, s->Info, static_cast<png_uint_32>(page->Width), static_cast<png_uint_32>(page->Height),
                   layout->BitDepth, layout->ColourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                   PNG_FILTER_TYPE_BASE);
    if (layout->ColourType == PNG_COLOR_TYPE_PALETTE) {
        png_color colours[256];
        for (size_t i = 0; i < page->Palette.size(); ++i) {
            colours[i] = {page->Palette[i].Red, page->Palette[i].Green, page->Palette[i].Blue};
        }
        Png().set_PLTE(s->Png, s->Info, colours, static_cast<int>(page->Palette.size()));
    }
    if (page->XResolution > 0 && page->YResolution > 0) {
        const auto perMetre = [](int32_t dpi) { return static_cast<png_uint_32>(RoundHalfAway(dpi / 0.0254)); };
        Png().set_pHYs(s->Png, s->Info, perMetre(page->XResolution), perMetre(page->YResolution),
                       PNG_RESOLUTION_METER);
    }
    Png().write_info(s->Png, s->Info);
    return true;
}

bool GuardedRow(PngState* s, const uint8_t* row) {
    if (setjmp(PngJumpBuffer(s->Png))) return false;
    Png().write_row(s->Png, row);
    return true;
}

bool GuardedEnd(PngState* s) {
    if (setjmp(PngJumpBuffer(s->Png))) return false;
    Png().write_end(s->Png, nullptr);
    return true;
}

class PngWriter final : public RowSink {
public:
    // libpng is loaded before the output is created, so that a missing one
    // leaves nothing behind.
    PngWriter(const fs::path& target, Existing existing) : png_(Png(ExitCode::BadOutput)), out_(target, existing) {
        state_.Out = &out_;
        state_.Png = png_.create_write_struct(PNG_LIBPNG_VER_STRING, &state_.Message, OnPngError, OnPngWarning);
        if (state_.Png != nullptr) state_.Info = png_.create_info_struct(state_.Png);
        if (state_.Info == nullptr) throw std::bad_alloc();
    }
    ~PngWriter() override { png_.destroy_write_struct(&state_.Png, &state_.Info); }

    void Begin(const PageImage& page) override {
        layout_ = LayoutFor(page);
        expander_ = RowExpander(page);
        Check(GuardedHeader(&state_, &page, &layout_));
    }

    void Row(std::span<const uint8_t> row) override {
        const uint8_t* bytes = layout_.InvertBits ? expander_.WhiteIsOne(row, true).data()
                               : layout_.MapGreys ? expander_.Grey(row).data()
                                                  : row.data();
        Check(GuardedRow(&state_, bytes));
    }

    void Finish() override {
        Check(GuardedEnd(&state_));
        out_.Commit();
    }

private:
    void Check(bool ok) {
        if (ok) return;
        if (state_.WriteError) std::rethrow_exception(state_.WriteError);
        FailOutput(PrintableName(out_.Target()) + ": PNG: " + state_.Message.Text);
    }

    const PngFunctions& png_;
    OutputFile out_;
    PngState state_;
    PngLayout layout_{};
    RowExpander expander_;
};

} // namespace

std::unique_ptr<RowSink> MakePngWriter(const fs::path& target, Existing existing) {
    return std::make_unique<PngWriter>(target, existing);
}
