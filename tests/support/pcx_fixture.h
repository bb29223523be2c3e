// Tiny PCX and DCX files built in the tests, byte by byte.
#ifndef PCXFILTER_TESTS_SUPPORT_PCX_FIXTURE_H
#define PCXFILTER_TESTS_SUPPORT_PCX_FIXTURE_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "format/pcx_header.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

// A header as the tests' pages carry it: version 5, run-length coded, window
// 0,0 to width-1,height-1, 72 dpi.
PcxHeader Header(int planes, int bitsPerPlane, int width, int height, int bytesPerPlaneLine);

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
// A DCX directory with the given slots (then a zero), padded to `size` bytes
// (at least the magic and the slots).
Bytes Directory(std::initializer_list<uint32_t> slots, size_t size);

Bytes Concat(std::initializer_list<Bytes> parts);

} // namespace fixture

#endif
