// The size of a PDF page that shows a picture at its resolution: its
// physical size in points, kept within the sizes PDF allows a page.
#ifndef PCX_HOST_IMAGES_PDF_PAGE_SIZE_H
#define PCX_HOST_IMAGES_PDF_PAGE_SIZE_H

#include "host/images/page_image.h"

inline constexpr double PointsPerInch = 72.0;
// PDF's bounds on a page side: 1/24 inch and 200 inches.
inline constexpr double LeastPageSide = 3.0;
inline constexpr double GreatestPageSide = 14400.0;

struct PdfPageSize {
    double Width = 0; // points
    double Height = 0;
    bool ScaledDown = false; // it was beyond the greatest side
};

// The physical length of `pixels` at `dpi`, 72 dpi when it is 0 or less.
double PhysicalPoints(int32_t pixels, int32_t dpi);

// A resolution of 0 or less counts as 72 dpi. A page beyond the greatest
// side is scaled down to fit, keeping its shape; one below the least side is
// scaled up, and a side still below it (a sliver) is widened to it.
PdfPageSize PdfPageSizeOf(const PageImage& page);

#endif
