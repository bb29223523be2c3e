// Adding a page to the end of a DCX file: the file is opened or created, a
// plain PCX file becomes page 1, page data moves up when the directory needs
// more room, and the directory is rewritten with the new page last.
#ifndef PCXFILTER_WRITE_DCX_INSERT_H
#define PCXFILTER_WRITE_DCX_INSERT_H

#include <cstdint>

#include "filter/filter.h"

// Prepares request->FileName for one more page and leaves *file open at the
// offset where the page goes, recorded in the directory as the last page.
//
// Returns 1, or a failure status: StatusWriteOpenFailed when FileExists does
// not answer 1 or no file could be opened (*file is then -1); otherwise the
// file stays open for the caller to close. A file that already lists the most
// pages a directory holds is refused with StatusWriteFailed before anything
// is written. When a step fails after the file was changed, the change is
// undone so that the old directory and every old page read as before, as far
// as the kernel lets it: a further failure while moved data goes back stops
// the undo, and leaves pages moved, in part or whole, under the old
// directory. Once this returns 1 the directory lists the new page, so a
// failure in writing it leaves the old pages intact and the page listed as
// far as it was written.
int32_t InsertDcxPage(const SaveRequest* request, int32_t* file);

#endif
