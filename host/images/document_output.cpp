/*
 * Picks the TIFF or PDF writer for a format, and can wrap a document writer as a plain row sink
 * whose Finish ends the page and then commits the whole document.
 */
#include "host/images/document_output.h"

#include "host/images/pdf_writer.h"
#include "host/images/tiff_writer.h"

namespace {

class OnePageDocument final : public RowSink {
public:
    explicit OnePageDocument(std::unique_ptr<DocumentWriter> writer)
        : writer_(std::move(writer)), page_(writer_->NextPage()) {}
    void Begin(const PageImage& page) override { page_.Begin(page); }
    void Row(std::span<const uint8_t> row) override { page_.Row(row); }
    void Finish() override {
        page_.Finish();
        writer_->Commit();
    }

private:
    // Must stay declared before page_: members are initialised in this order, and page_ comes from
    // writer_->NextPage().
    std::unique_ptr<DocumentWriter> writer_;
    RowSink& page_;
};

} // namespace

bool IsDocumentFormat(ImageFormat format) { return format == ImageFormat::Tiff || format == ImageFormat::Pdf; }

std::unique_ptr<DocumentWriter> MakeDocumentWriter(ImageFormat format, const std::filesystem::path& target,
                                                   Existing existing, const WarningSink& warn) {
    switch (format) {
    case ImageFormat::Tiff: return MakeTiffWriter(target, existing);
    case ImageFormat::Pdf: return MakePdfWriter(target, existing, warn);
    // Null for any other format; MakeOnePageDocument uses its writer at once, so a null must not
    // reach it.
    default: return nullptr;
    }
}

std::unique_ptr<RowSink> MakeOnePageDocument(std::unique_ptr<DocumentWriter> writer) {
    return std::make_unique<OnePageDocument>(std::move(writer));
}
