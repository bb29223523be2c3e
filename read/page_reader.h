// Reading a page's place and header through the kernel's file services: thin
// readers over the rules in dcx_directory.h and page_verdict.h.
#ifndef PCXFILTER_READ_PAGE_READER_H
#define PCXFILTER_READ_PAGE_READER_H

#include <cstdint>

#include "format/dcx_directory.h"
#include "format/pcx_header.h"

// Reads until `count` bytes have come, the file ends (a read brings 0) or a
// read fails: a kernel may bring fewer bytes than asked while the file holds
// more. Returns the bytes read, or -1 when a read failed.
int32_t ReadFully(int32_t file, void* buffer, uint32_t count);

// Finds the requested page (see LocateInDirectory) and leaves the file at its
// end. Returns 1 with *location filled; else *location is not touched, and
// the status is StatusNoMemory (the file not touched either) or
// StatusReadFailed (the directory could not be read). A file whose end the
// kernel cannot tell is taken to end at the last 32-bit offset.
int32_t LocatePage(int32_t file, int32_t requestedPage, PageLocation* location);

// Seeks to startOffset and reads the header there. Returns 1 when both
// readers accept the page (HeaderBytesFault finds nothing; the file then
// stands at startOffset + 128), StatusNotPcxPage when they refuse it (also
// for an offset beyond the kernel's reach), StatusSeekFailed when the seek
// misses, StatusReadFailed when the read fails.
int32_t ReadPcxHeader(int32_t file, uint32_t startOffset, PcxHeader* header);

#endif
