// Judging a page by the readers that read its layout correctly.
#ifndef PCXFILTER_TESTS_INTEROP_AGREEMENT_H
#define PCXFILTER_TESTS_INTEROP_AGREEMENT_H

#include <string>
#include <vector>

#include "oracles.h"
#include "picture.h"

namespace interop {

// Page `pageIndex` of `name` must read as `want` with every tool not in
// `misread`, and at least two tools must agree. On 1-bit pages the readers
// part ways over colours: some draw the header's colour map, some plain black
// and white, and ImageMagick white and black. `blackWhite`, the page's pixels
// drawn black for 0 and white for 1, is given for 1-bit pages (else null),
// and each reader must draw the page in one of those ways.
void ExpectReadersAgree(const Workspace& work, const std::string& name, int pageIndex, const Picture& want,
                        const Picture* blackWhite, const std::vector<Tool>& misread);

} // namespace interop

#endif
