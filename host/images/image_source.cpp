/*
 * Turns a width into a row's byte count: 9 pixels take 2 bytes bilevel, 9 grey, 27 RGB.
 */
#include "host/images/image_source.h"

size_t SourceRowBytes(const SourceInfo& info) {
    const auto width = static_cast<size_t>(info.Width);
    switch (info.Kind) {
    case SampleKind::Bilevel: return (width + 7) / 8;
    case SampleKind::Grey: return width;
    default: return width * 3;
    }
}
