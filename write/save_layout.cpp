#include "write/save_layout.h"

#include <algorithm>

#include "filter/line_kernels.h"
#include "format/pcx_header.h"

int32_t PlanSaveLayout(const BitmapDesc* prepared, int32_t depth, SaveLayout* layout) {
    const int64_t width = prepared->Width;
    if (width < 0) return StatusNoMemory;
    const int64_t planeLine = PlaneLineBytes(prepared->Width, depth);
    // A coded plane line is at most twice its length, and its length at most
    // the width + 1.
    const int64_t coding = 2 * width + 4;
    if (coding > UINT32_MAX) return StatusNoMemory;
    const int64_t line = std::max(prepared->BytesPerLine, 0);

    int64_t planeBuffer = 0;
    if (depth == 24) {
        // At least one byte, so that even an empty row has a buffer to split into.
        planeBuffer = std::max({line, planeLine, int64_t{1}});
    } else if (line < planeLine) {
        // A host that keeps its rows unpadded gives an odd line: code it
        // from a copy with zeros after the host's bytes, never past them.
        planeBuffer = planeLine;
    }

    layout->Width = static_cast<int32_t>(width);
    layout->Planes = depth == 24 ? 3 : 1;
    layout->PlaneLineBytes = static_cast<uint32_t>(planeLine);
    layout->LineBytes = static_cast<uint32_t>(line);
    layout->CodingBytes = static_cast<uint32_t>(coding);
    layout->PlaneBufferBytes = static_cast<uint32_t>(planeBuffer);
    // The CPU is asked once per save; every row then runs these kernels.
    const LineKernels& kernels = SelectLineKernels();
    layout->CodeLine = kernels.CodeLine;
    layout->SplitPlane = kernels.SplitPlane;
    return StatusSuccess;
}
