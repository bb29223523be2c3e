/*
 * Converts both sides to points, then applies one scale to the two of them, chosen from the longer
 * and the shorter.
 */
#include "host/images/pdf_page_size.h"

#include <algorithm>

double PhysicalPoints(int32_t pixels, int32_t dpi) {
    return static_cast<double>(pixels) / (dpi > 0 ? dpi : PointsPerInch) * PointsPerInch;
}

PdfPageSize PdfPageSizeOf(const PageImage& page) {
    const double width = PhysicalPoints(page.Width, page.XResolution);
    const double height = PhysicalPoints(page.Height, page.YResolution);
    const double longer = std::max(width, height);
    const double shorter = std::min(width, height);
    double scale = 1.0;
    if (longer > GreatestPageSide) {
        scale = GreatestPageSide / longer;
    } else if (shorter < LeastPageSide) {
        // The second bound keeps a sliver's long side legal: 1 x 7200 points scales by 2, not 3,
        // and the short side is then raised to 3.
        scale = std::min(LeastPageSide / shorter, GreatestPageSide / longer);
    }
    return {std::max(width * scale, LeastPageSide), std::max(height * scale, LeastPageSide),
            longer > GreatestPageSide};
}
