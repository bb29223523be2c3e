// Reading a page's place and header through the kernel's file services: thin
// readers over the rules in dcx_directory.h and page_verdict.h.
#ifndef PCXFILTER_FORMAT_PAGE_READER_H
#define PCXFILTER_FORMAT_PAGE_READER_H

#include <cstdint>

#include "format/dcx_directory.h"
#include "format/pcx_header.h"

// Finds the requested page (see LocateInDirectory) and leaves the file at its
// end. Returns 1 with *location filled, or StatusNoMemory without touching
// the file or *location.
int32_t LocatePage(int32_t file, int32_t requestedPage, PageLocation* location);

// Seeks to startOffset and reads the header there. Returns 1 when both
// readers accept the page (HeaderBytesFault finds nothing; the file then
// stands at startOffset + 128), 0 when they refuse it.
int32_t ReadPcxHeader(int32_t file, uint32_t startOffset, PcxHeader* header);

#endif
