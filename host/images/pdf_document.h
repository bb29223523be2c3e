// A PDF file of picture pages, put together in memory through libharu and
// written out whole: each page shows one image over all of it.
#ifndef PCX_HOST_IMAGES_PDF_DOCUMENT_H
#define PCX_HOST_IMAGES_PDF_DOCUMENT_H

#include <hpdf.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/files/output_file.h"
#include "host/images/page_image.h"
#include "host/images/pdf_page_size.h"

// How an image's samples are to be read.
enum class PdfColours { Grey, Rgb, Indexed };

struct PdfImageLayout {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerSample = 8;
    PdfColours Colours = PdfColours::Rgb;
    std::vector<Rgb> Palette; // for Indexed
};

class PdfDocument {
public:
    // `name` is the output's name in messages; `date`, seconds since 1970
    // UTC, is given as the creation and modification date, and without it
    // the file has no dates. Throws ToolError(BadOutput).
    PdfDocument(std::string name, std::optional<int64_t> date);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // A Flate-compressed image whose rows follow through AddRow, packed as
    // PDF packs them (each row starting on a byte).
    void BeginFlateImage(const PdfImageLayout& layout);
    void AddRow(std::span<const uint8_t> row);
    // A CCITT Group 4 image of packed bilevel rows, 1 meaning black.
    void AddGroup4Image(std::span<const uint8_t> rows, int32_t width, int32_t height);
    // A new last page of `size` showing the image begun or added last.
    void AddPage(const PdfPageSize& size);

    // The bytes that the images hold in memory, until Save.
    uint64_t HeldBytes() const { return held_; }

    // Writes the whole file.
    void Save(OutputFile& out);

private:
    void Check(HPDF_STATUS status);
    [[noreturn]] void Fail();

    std::string name_;
    HPDF_Doc pdf_ = nullptr;
    HPDF_Image image_ = nullptr;
    uint64_t held_ = 0;
    HPDF_STATUS error_ = HPDF_OK; // libharu's first error
};

#endif
