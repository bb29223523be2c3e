#include "host/module/status_text.h"

#include "filter/filter.h"

namespace {

struct StatusEntry {
    int32_t Status;
    const char* Words;
};

// Every status the module can return, and the tool's own callback results.
constexpr StatusEntry Table[] = {
    {StatusSuccess, "done"},
    {0, "the call was stopped without a reason"},
    {StatusNoMemory, "out of memory"},
    {StatusSeekFailed, "the file could not be positioned (it may be damaged or too large)"},
    {StatusWriteFailed, "writing failed (disk full, or the DCX file already holds 1023 pages)"},
    {StatusReadFailed, "reading failed while moving the DCX pages"},
    {StatusNoFileName, "no file name was given"},
    {StatusNotPcxPage, "not a PCX page (header too short, or its first byte is not 10)"},
    {StatusOpenFailed, "the file could not be opened"},
    {StatusWriteOpenFailed, "the output file could not be created or opened"},
    {StatusBadBitsPerPixel, "the depth is not one the module accepts"},
    {HostStatusStopped, "stopped by the tool"},
    {HostStatusNoPalette, "the page's palette could not be read"},
    {HostStatusRowOrder, "the rows arrived out of order"},
    {HostStatusNotPrepared, "the image could not be prepared for saving"},
};

} // namespace

std::string StatusWords(int32_t status) {
    for (const auto& entry : Table) {
        if (entry.Status == status) return entry.Words;
    }
    return "failed with unknown status " + std::to_string(status);
}
