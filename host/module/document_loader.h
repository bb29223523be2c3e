// Loading every page of a PCX or DCX file into a many-page picture file.
#ifndef PCX_HOST_MODULE_DOCUMENT_LOADER_H
#define PCX_HOST_MODULE_DOCUMENT_LOADER_H

#include "host/contract.h"
#include "host/images/document_writer.h"
#include "host/module/container.h"
#include "host/module/filter_module.h"

// Every page is judged before the first is written, so that a page refused
// anywhere leaves no output; then each page is loaded in order into the
// writer, which is committed at the end. Warnings go to `warn`.
void LoadEveryPage(const FilterModule& module, const Container& file, DocumentWriter& writer, DamagedPages damaged,
                   const WarningSink& warn);

#endif
