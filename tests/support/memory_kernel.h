// An in-memory kernel for tests and fuzzing: files are byte vectors held by
// name, every service call is logged, and any call can be made to fail.
#ifndef PCXFILTER_TESTS_MEMORY_KERNEL_H
#define PCXFILTER_TESTS_MEMORY_KERNEL_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "filter/kernel.h"

namespace memory_kernel {

using Bytes = std::vector<uint8_t>;

enum class Op { Open, Read, Write, Seek, Close, Alloc, Free, AllocBitmap, FreeBitmap, CreatePalette };

// One service call as the module made it.
struct Call {
    Op op;
    int index;        // how many calls of this op came before it
    int32_t file;     // handle, for file operations
    std::string name; // Open
    int32_t flags;    // Open: flags; Seek: origin
    int32_t mode;     // Open: permission mode
    int64_t value;    // Read/Write: count; Seek: offset; Alloc: size; Open: handle
    int64_t position; // Read/Write: file position before the transfer
    int64_t result;   // what the call returned (bytes moved, position, handle, 0/1 for Alloc)
};

// A fault decides the outcome of a call before it happens. Return nothing to
// let the call run; otherwise, for Open and Seek the value returned, for
// Read and Write the number of bytes actually moved (0 to the count, or -1),
// for Alloc and AllocBitmap any value to refuse the storage, for
// CreatePalette the handle returned (0 for none).
using Fault = std::function<std::optional<int64_t>(const Call&)>;

// Makes the n-th call (counted from 0) of `op` fail with `value`.
Fault FailNth(Op op, int n, int64_t value = -1);
// Refuses every allocation of exactly `size` bytes.
Fault RefuseAllocOfSize(int64_t size);

void Reset();                      // no files, no faults, empty log
void SetFault(Fault fault);        // replaces any earlier fault
void AddFault(Fault fault);        // the first fault that answers decides

void PutFile(const std::string& name, Bytes bytes);
bool HasFile(const std::string& name);
Bytes FileBytes(const std::string& name); // empty when missing
void RemoveFile(const std::string& name);

// Opens `name` as a host would for fltInfo (read only); -1 when missing.
int32_t OpenForHost(const std::string& name);

const std::vector<Call>& Log();
std::vector<Call> CallsOf(Op op);
void ClearLog();

int OpenHandles();     // files opened and not yet closed
int LiveBlocks();      // HostAlloc blocks not yet freed
int LiveBitmaps();     // bitmaps allocated and not yet freed
int Palettes();        // palettes created since Reset
// Contents of a palette made by HostCreatePalette.
std::vector<PaletteEntry> PaletteOf(uintptr_t handle);
// Storage given by HostAllocBitmap (Height rows of BytesPerLine bytes).
uint8_t* BitmapBits(const BitmapDesc* bitmap);

} // namespace memory_kernel

#endif
