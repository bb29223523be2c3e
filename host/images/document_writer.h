// A picture file of many pages (TIFF, PDF), written page by page: a DCX
// archive's pages go into one file in order.
#ifndef PCX_HOST_IMAGES_DOCUMENT_WRITER_H
#define PCX_HOST_IMAGES_DOCUMENT_WRITER_H

#include "host/images/page_image.h"

class DocumentWriter {
public:
    virtual ~DocumentWriter() = default;
    // The sink of the next page: Begin, every row, Finish, as for one
    // picture. The sink stays valid until the next call or Commit.
    virtual RowSink& NextPage() = 0;
    // Completes the file and gives it its name; without Commit nothing is
    // left under the output's name. Throws ToolError(BadOutput).
    virtual void Commit() = 0;
};

#endif
