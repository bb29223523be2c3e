#include "host/images/pdf_document.h"

#include <hpdf_doc.h>
#include <hpdf_image.h>
#include <hpdf_objects.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <new>

#include "host/images/pdf_library.h"
#include "host/tool_error.h"

namespace {

// libharu reports each error here as well as in the call's status; the
// first one is kept, since later ones follow from it.
void OnHaruError(HPDF_STATUS error, HPDF_STATUS, void* data) {
    auto* first = static_cast<HPDF_STATUS*>(data);
    if (*first == HPDF_OK) *first = error;
}

HPDF_Date DateOf(int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, 'Z', 0, 0};
}

const char* ColourSpaceName(PdfColours colours) { return colours == PdfColours::Grey ? "DeviceGray" : "DeviceRGB"; }

} // namespace

PdfDocument::PdfDocument(std::string name, std::optional<int64_t> date) : name_(std::move(name)) {
    pdf_ = Haru(ExitCode::BadOutput).New(OnHaruError, &error_);
    if (pdf_ == nullptr) throw std::bad_alloc();
    // The destructor does not run for a constructor that throws.
    try {
        // Without it libharu stores Group 4 data with no filter named.
        Check(Haru().SetCompressionMode(pdf_, HPDF_COMP_ALL));
        Check(Haru().SetInfoAttr(pdf_, HPDF_INFO_CREATOR, "pcx"));
        if (date) {
            Check(Haru().SetInfoDateAttr(pdf_, HPDF_INFO_CREATION_DATE, DateOf(*date)));
            Check(Haru().SetInfoDateAttr(pdf_, HPDF_INFO_MOD_DATE, DateOf(*date)));
        }
    } catch (...) {
        Haru().Free(pdf_);
        throw;
    }
}

PdfDocument::~PdfDocument() { Haru().Free(pdf_); }

void PdfDocument::BeginFlateImage(const PdfImageLayout& layout) {
    // libharu's own raw-image loader drops the padding at the end of each
    // row below 8 bits a sample, so the image is built as it builds one.
    image_ = Haru().DictStream_New(pdf_->mmgr, pdf_->xref);
    if (image_ == nullptr) Fail();
    image_->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
    image_->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    Check(Haru().Dict_AddName(image_, "Type", "XObject"));
    Check(Haru().Dict_AddName(image_, "Subtype", "Image"));
    Check(Haru().Dict_AddNumber(image_, "Width", layout.Width));
    Check(Haru().Dict_AddNumber(image_, "Height", layout.Height));
    Check(Haru().Dict_AddNumber(image_, "BitsPerComponent", layout.BitsPerSample));
    if (layout.Colours != PdfColours::Indexed) {
        Check(Haru().Dict_AddName(image_, "ColorSpace", ColourSpaceName(layout.Colours)));
        return;
    }
    std::vector<HPDF_BYTE> lookup;
    lookup.reserve(layout.Palette.size() * 3);
    for (const Rgb& c : layout.Palette) lookup.insert(lookup.end(), {c.Red, c.Green, c.Blue});
    HPDF_Array space = Haru().Array_New(pdf_->mmgr);
    if (space == nullptr) Fail();
    Check(Haru().Dict_Add(image_, "ColorSpace", space));
    Check(Haru().Array_AddName(space, "Indexed"));
    Check(Haru().Array_AddName(space, "DeviceRGB"));
    Check(Haru().Array_AddNumber(space, static_cast<HPDF_INT32>(layout.Palette.size()) - 1));
    Check(Haru().Array_Add(space, Haru().Binary_New(pdf_->mmgr, lookup.data(), static_cast<HPDF_UINT>(lookup.size()))));
}

void PdfDocument::AddRow(std::span<const uint8_t> row) {
    Check(Haru().Stream_Write(image_->stream, row.data(), static_cast<HPDF_UINT>(row.size())));
    held_ += row.size();
}

void PdfDocument::AddGroup4Image(std::span<const uint8_t> rows, int32_t width, int32_t height) {
    const auto rowBytes = static_cast<HPDF_UINT>(RowBytes(width, 1));
    // libharu's "black is 1" names the opposite sense: with false, the
    // 1 bits are coded as black runs and decoded as black.
    image_ = Haru().Image_LoadRaw1BitImageFromMem(pdf_, rows.data(), static_cast<HPDF_UINT>(width),
                                                static_cast<HPDF_UINT>(height), rowBytes, HPDF_FALSE, HPDF_TRUE);
    if (image_ == nullptr) Fail();
    held_ += image_->stream->size;
}

void PdfDocument::AddPage(const PdfPageSize& size) {
    HPDF_Page page = Haru().AddPage(pdf_);
    if (page == nullptr) Fail();
    const auto width = static_cast<HPDF_REAL>(size.Width);
    const auto height = static_cast<HPDF_REAL>(size.Height);
    Check(Haru().Page_SetWidth(page, width));
    Check(Haru().Page_SetHeight(page, height));
    Check(Haru().Page_DrawImage(page, image_, 0, 0, width, height));
    image_ = nullptr;
}

void PdfDocument::Save(OutputFile& out) {
    Check(Haru().SaveToStream(pdf_));
    Check(Haru().ResetStream(pdf_));
    // Reading exactly what the stream holds never meets its end, which
    // libharu would report as an error.
    std::array<HPDF_BYTE, 65536> chunk;
    for (HPDF_UINT32 left = Haru().GetStreamSize(pdf_); left > 0;) {
        HPDF_UINT32 count = std::min<HPDF_UINT32>(left, chunk.size());
        Check(Haru().ReadFromStream(pdf_, chunk.data(), &count));
        if (count == 0) Fail();
        out.Write(chunk.data(), count);
        left -= count;
    }
}

void PdfDocument::Check(HPDF_STATUS status) {
    if (status != HPDF_OK || error_ != HPDF_OK) Fail();
}

void PdfDocument::Fail() {
    if (error_ == HPDF_FAILD_TO_ALLOC_MEM) throw std::bad_alloc();
    char code[16];
    std::snprintf(code, sizeof code, "0x%04lX", static_cast<unsigned long>(error_));
    FailOutput(name_ + ": PDF: libharu failed with error " + code);
}
