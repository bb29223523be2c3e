// What each status from the module, or from the tool's own callbacks, means
// in words.
#ifndef PCX_HOST_MODULE_STATUS_TEXT_H
#define PCX_HOST_MODULE_STATUS_TEXT_H

#include <cstdint>
#include <string>

#include "host/module/container.h"

// Results the tool's callbacks hand back to the module to stop a call; the
// module returns them unchanged. They lie below every module status.
enum : int32_t {
    HostStatusStopped = -1000,     // a callback failed; the reason is kept by the tool
    HostStatusNoPalette = -1001,   // the module delivered a palette the kernel cannot show
    HostStatusRowOrder = -1002,    // rows came in an unexpected order
    HostStatusNotPrepared = -1003, // the save source could not be prepared
};

// A short lower-case phrase for the status, for "FILE: page N: <words>".
std::string StatusWords(int32_t status);

// Why a page does not decode into a whole image, in the same form: the first
// rule of format/ it breaks (probe.Verdict.Image), with the numbers that
// break it. `fileSize` is the size of the file that holds it.
std::string PageFaultWords(const PageProbe& probe, uint64_t fileSize);

// Why a page whose own bytes end before its last row is refused: the fault
// DataCutShort, in the same form.
std::string DataCutShortWords(const PageData& data);

// What is wrong with a 256-colour page's palette, missing or cut short
// (ShownInGreys), with where; for a missing one, that the page is shown in
// greys. A palette cut short is the fault PaletteCutShort in these words.
std::string PaletteWords(const PageData& data);

#endif
