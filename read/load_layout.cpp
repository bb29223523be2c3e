#include "read/load_layout.h"

#include "filter/line_kernels.h"

namespace {

int64_t Larger(int64_t a, int64_t b) { return a > b ? a : b; }

} // namespace

LoadLayout PlanLoadLayout(const PcxHeader& header, int32_t bytesPerLine) {
    const int64_t planes = header.Planes;
    const int32_t product = PixelProduct(header);
    const int64_t planeBytes = Larger(header.BytesPerPlaneLine, 0);
    const int64_t rowMinimum = Larger(bytesPerLine, 0);

    // The CPU is asked once per page; every row then runs these kernels.
    const LineKernels& kernels = SelectLineKernels();
    LoadLayout layout{};
    layout.PlaneBytes = static_cast<uint32_t>(planeBytes);
    layout.PlaneLines = PlaneLinesPerRow(header);
    layout.ReadLine = header.Encoding == PcxEncodingNone ? ReadRawLine : kernels.DecodeLine;
    if (planes > 1) {
        // Planes the merge reads but the page lacks stay zero.
        const int64_t held = Larger(planes, PlanesMerged(product));
        // Two planes of 2 bits are 4-bit pixels too, but not bit planes.
        const bool twoBitPlanes = product == 4 && planes == 2;
        const int64_t merged = planeBytes * (twoBitPlanes ? 2 : MergedBytesPerPlaneByte(product));
        const int64_t customary = planeBytes * (product == 3 ? planes + 1 : planes) + 20;
        layout.Planar = true;
        layout.PlaneBufferSize = static_cast<uint64_t>(planeBytes * held + 8);
        layout.RowBufferSize = static_cast<uint64_t>(Larger(customary, Larger(merged, rowMinimum)));
        layout.BuildRow = twoBitPlanes ? MergeTwoPlanesOfTwoBits : SelectPlaneMerge(product, kernels.InterleaveThree);
    } else {
        // One plane of 2- or 3-bit pixels is widened in place to the bitmap's 4 bits.
        const int64_t row = product == 2   ? 2 * planeBytes
                            : product == 3 ? ThreeBitRowBytes(planeBytes)
                                           : planeBytes;
        const int64_t customary = Larger(rowMinimum * planes, planeBytes * planes) + 20;
        layout.Planar = false;
        layout.PlaneBufferSize = 0;
        layout.RowBufferSize = static_cast<uint64_t>(Larger(customary, Larger(row, rowMinimum)));
        layout.BuildRow = product == 2 ? ExpandTwoBitPixels : product == 3 ? ExpandThreeBitPixels : nullptr;
    }
    return layout;
}
