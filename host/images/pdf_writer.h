// PDF output: a page for each page, at its physical size, its pixels kept
// exactly: black-and-white pages as CCITT Group 4, all others Flate.
#ifndef PCX_HOST_IMAGES_PDF_WRITER_H
#define PCX_HOST_IMAGES_PDF_WRITER_H

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/contract.h"
#include "host/files/output_file.h"
#include "host/images/document_writer.h"

// The file is put together in memory, which its images may take up to
// this much of, and written on Commit.
inline constexpr uint64_t PdfHeldBytesLimit = uint64_t{2} << 30;

// Dated by SOURCE_DATE_EPOCH, else undated: the same pages give the same
// bytes. Throws ToolError(BadOutput), or (Usage) for a bad SOURCE_DATE_EPOCH.
// A page scaled down to fit is warned of to `warn`.
std::unique_ptr<DocumentWriter> MakePdfWriter(const std::filesystem::path& target, Existing existing,
                                              WarningSink warn);

#endif
