// The picture formats that hold many pages, and their writers: a DCX
// archive converted to one of them keeps every page in one file.
#ifndef PCX_HOST_IMAGES_DOCUMENT_OUTPUT_H
#define PCX_HOST_IMAGES_DOCUMENT_OUTPUT_H

#include <filesystem>
#include <memory>

#include "host/contract.h"
#include "host/files/output_file.h"
#include "host/images/document_writer.h"
#include "host/images/output_format.h"

bool IsDocumentFormat(ImageFormat format);

// The writer of a many-page `format` into `target`, doing with a file of
// that name what `existing` says, warning to `warn`.
std::unique_ptr<DocumentWriter> MakeDocumentWriter(ImageFormat format, const std::filesystem::path& target,
                                                   Existing existing, const WarningSink& warn);

// A file of the one page given to the sink, committed when it finishes.
std::unique_ptr<RowSink> MakeOnePageDocument(std::unique_ptr<DocumentWriter> writer);

#endif
