// Tiny PCX and DCX files built in the tests, byte by byte; headers and
// directories come from format_fixture.h.
#ifndef PCXFILTER_TESTS_READ_PCX_FIXTURE_H
#define PCXFILTER_TESTS_READ_PCX_FIXTURE_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "format/pcx_header.h"
#include "format_fixture.h"

namespace fixture {

// Plainest coding: every byte as a literal, or as a run of one where it
// must be.
Bytes CodeLiterally(const Bytes& raw);
// Runs of equal bytes, at most 63 long, never crossing the end of `raw`.
Bytes CodeRuns(const Bytes& raw);

// Header bytes, then `data`.
Bytes Page(const PcxHeader& header, const Bytes& data);
// Marker 12 and 256 triples red, green, blue.
Bytes TrailingBlock(const std::vector<uint8_t>& rgb);

// A DCX file of the given pages, directory of 4100 bytes.
Bytes Dcx(const std::vector<Bytes>& pages);

Bytes Concat(std::initializer_list<Bytes> parts);

} // namespace fixture

#endif
