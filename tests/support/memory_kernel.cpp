/*
 * Stands in for the host: the extern "C" services work on one process-wide State that tests fill
 * and inspect through the memory_kernel functions. A service opens a Call record with Begin, in
 * most cases lets Decide ask the installed faults for an outcome, does its work and closes the
 * record with Finish, which appends it to the log. Closing and freeing consult no fault, and using
 * an unknown file handle or block aborts the process. Reset belongs before each scenario, since
 * files, faults, call counts and handles otherwise carry over.
 */
#include "memory_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace memory_kernel {
namespace {

// Larger requests are refused, so that hostile headers cannot exhaust a
// test's or a fuzzer's memory.
constexpr uint64_t MaxBlockBytes = uint64_t{1} << 28;

struct OpenFile {
    // Shared with the files map, so an open handle keeps its bytes when RemoveFile drops the name
    // or PutFile puts a new vector under it.
    std::shared_ptr<Bytes> data;
    int64_t position = 0;
    bool writable = false;
};

struct State {
    std::map<std::string, std::shared_ptr<Bytes>> files;
    std::map<int32_t, OpenFile> handles;
    // Only counts up until Reset, so the number of a closed file is not handed out again and a
    // late use of it is caught.
    int32_t nextHandle = 3;
    std::map<void*, uint32_t> blocks;
    // Keyed by the descriptor's address: a copy of a BitmapDesc does not find the storage of the
    // original.
    std::map<const BitmapDesc*, std::unique_ptr<uint8_t[]>> bitmaps;
    std::map<uintptr_t, std::vector<PaletteEntry>> palettes;
    uintptr_t nextPalette = 0x1000;
    std::vector<Fault> faults;
    std::vector<Call> log;
    std::map<Op, int> counts;
};

State& S() {
    static State state;
    return state;
}

// Numbers the call within its op, refused calls included. ClearLog leaves these counts alone, so
// the n of FailNth still counts from the last Reset.
Call Begin(Op op) {
    Call c{};
    c.op = op;
    c.index = S().counts[op]++;
    c.file = -1;
    return c;
}

std::optional<int64_t> Decide(const Call& c) {
    for (const Fault& f : S().faults) {
        if (auto v = f(c)) return v;
    }
    return std::nullopt;
}

// Entries are logged on completion, so a fault that looks at Log() does not find the call it is
// deciding.
int64_t Finish(Call c, int64_t result) {
    c.result = result;
    S().log.push_back(std::move(c));
    return result;
}

OpenFile* Handle(int32_t file) {
    auto it = S().handles.find(file);
    return it == S().handles.end() ? nullptr : &it->second;
}

} // namespace

Fault FailNth(Op op, int n, int64_t value) {
    return [=](const Call& c) -> std::optional<int64_t> {
        if (c.op == op && c.index == n) return value;
        return std::nullopt;
    };
}

Fault RefuseAllocOfSize(int64_t size) {
    return [=](const Call& c) -> std::optional<int64_t> {
        // The 0 is an answer, not the absence of one: HostAlloc refuses on whatever value comes
        // back.
        if (c.op == Op::Alloc && c.value == size) return 0;
        return std::nullopt;
    };
}

void Reset() {
    State& s = S();
    // The map holds raw malloc pointers, which replacing the State would leak; bitmaps and files
    // free themselves.
    for (auto& [block, size] : s.blocks) std::free(block);
    s = State{};
}

void SetFault(Fault fault) {
    S().faults.clear();
    S().faults.push_back(std::move(fault));
}

void AddFault(Fault fault) { S().faults.push_back(std::move(fault)); }

void PutFile(const std::string& name, Bytes bytes) {
    S().files[name] = std::make_shared<Bytes>(std::move(bytes));
}

bool HasFile(const std::string& name) { return S().files.count(name) != 0; }

Bytes FileBytes(const std::string& name) {
    auto it = S().files.find(name);
    return it == S().files.end() ? Bytes{} : *it->second;
}

void RemoveFile(const std::string& name) { S().files.erase(name); }

// Neither logged, counted nor subject to faults, but the handle comes from the same sequence and
// shows in OpenHandles() until HostCloseFile.
int32_t OpenForHost(const std::string& name) {
    auto it = S().files.find(name);
    if (it == S().files.end()) return -1;
    int32_t h = S().nextHandle++;
    S().handles[h] = OpenFile{it->second, 0, false};
    return h;
}

const std::vector<Call>& Log() { return S().log; }

std::vector<Call> CallsOf(Op op) {
    std::vector<Call> out;
    for (const Call& c : S().log) {
        if (c.op == op) out.push_back(c);
    }
    return out;
}

void ClearLog() { S().log.clear(); }

int OpenHandles() { return static_cast<int>(S().handles.size()); }
int LiveBlocks() { return static_cast<int>(S().blocks.size()); }
int LiveBitmaps() { return static_cast<int>(S().bitmaps.size()); }
int Palettes() { return static_cast<int>(S().palettes.size()); }

std::vector<PaletteEntry> PaletteOf(uintptr_t handle) {
    auto it = S().palettes.find(handle);
    return it == S().palettes.end() ? std::vector<PaletteEntry>{} : it->second;
}

uint8_t* BitmapBits(const BitmapDesc* bitmap) {
    auto it = S().bitmaps.find(bitmap);
    return it == S().bitmaps.end() ? nullptr : it->second.get();
}

} // namespace memory_kernel

using namespace memory_kernel;

extern "C" {

int32_t FLTAPI HostOpenFile(const char* name, int32_t flags, int32_t mode) {
    Call c = Begin(Op::Open);
    c.name = name ? name : "";
    c.flags = flags;
    c.mode = mode;
    // Decided before the lookup, so a failed open neither creates nor empties the file.
    if (auto v = Decide(c)) return static_cast<int32_t>(Finish(c, *v));
    State& s = S();
    auto it = s.files.find(c.name);
    if (it == s.files.end()) {
        if (!(flags & HostOpenCreate) || name == nullptr) return static_cast<int32_t>(Finish(c, -1));
        it = s.files.emplace(c.name, std::make_shared<Bytes>()).first;
    }
    // Clears the vector that other handles on this file share, so they see it empty too.
    if (flags & HostOpenTruncate) it->second->clear();
    int32_t h = s.nextHandle++;
    s.handles[h] = OpenFile{it->second, 0, (flags & HostOpenReadWrite) != 0};
    return static_cast<int32_t>(Finish(c, h));
}

int32_t FLTAPI HostReadFile(int32_t file, void* buffer, uint32_t count) {
    Call c = Begin(Op::Read);
    c.file = file;
    c.value = count;
    OpenFile* f = Handle(file);
    // Checked ahead of Decide, so that an injected failure cannot hide the use of a closed handle.
    if (f == nullptr) std::abort();
    c.position = f->position;
    const int64_t size = static_cast<int64_t>(f->data->size());
    int64_t n = f->position < size ? std::min<int64_t>(count, size - f->position) : 0;
    // A fault can shorten the transfer but not lengthen it: with 10 bytes left, 4 moves 4 and 50
    // still moves 10. With -1 nothing is copied, the position stays and -1 is returned.
    if (auto v = Decide(c)) n = std::min<int64_t>(n, *v);
    if (n > 0) {
        std::memcpy(buffer, f->data->data() + f->position, static_cast<size_t>(n));
        f->position += n;
    }
    return static_cast<int32_t>(Finish(c, n));
}

int32_t FLTAPI HostWriteFile(int32_t file, const void* buffer, uint32_t count) {
    Call c = Begin(Op::Write);
    c.file = file;
    c.value = count;
    OpenFile* f = Handle(file);
    if (f == nullptr) std::abort();
    c.position = f->position;
    if (!f->writable) return static_cast<int32_t>(Finish(c, -1));
    int64_t n = count;
    if (auto v = Decide(c)) n = std::min<int64_t>(n, *v);
    if (n > 0) {
        const auto at = static_cast<size_t>(f->position);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        Bytes& data = *f->data;
        if (data.size() < at) data.resize(at); // a write past the end leaves zeros before it
        // Splits the write at the present end: 5 bytes at position 8 of a 10-byte file overwrite 2
        // and append 3, giving 13.
        const size_t inside = std::min(static_cast<size_t>(n), data.size() - at);
        if (inside > 0) std::memcpy(data.data() + at, bytes, inside);
        // The rest is appended, rather than zeroed and then copied over.
        data.insert(data.end(), bytes + inside, bytes + n);
        f->position += n;
    }
    return static_cast<int32_t>(Finish(c, n));
}

int32_t FLTAPI HostSeekFile(int32_t file, int32_t offset, int32_t origin) {
    Call c = Begin(Op::Seek);
    c.file = file;
    c.value = offset;
    c.flags = origin;
    OpenFile* f = Handle(file);
    if (f == nullptr) std::abort();
    c.position = f->position;
    // The fault's value is returned as it is, and the position does not move even if that value
    // looks like a success.
    if (auto v = Decide(c)) return static_cast<int32_t>(Finish(c, *v));
    int64_t base = origin == HostSeekStart ? 0
                   : origin == HostSeekCurrent ? f->position
                   : origin == HostSeekEnd ? static_cast<int64_t>(f->data->size())
                                           : -1;
    int64_t target = base + offset;
    // An unknown origin has base -1 and is refused. A target past the end is accepted, and the
    // file grows only when something is written there; the upper limit keeps the result within
    // int32_t.
    if (base < 0 || target < 0 || target > INT32_MAX) return static_cast<int32_t>(Finish(c, -1));
    f->position = target;
    return static_cast<int32_t>(Finish(c, target));
}

void FLTAPI HostCloseFile(int32_t file) {
    Call c = Begin(Op::Close);
    c.file = file;
    if (S().handles.erase(file) == 0) std::abort();
    Finish(c, 0);
}

void* FLTAPI HostAlloc(uint32_t size) {
    Call c = Begin(Op::Alloc);
    c.value = size;
    if (Decide(c) || size > MaxBlockBytes) {
        Finish(c, 0);
        return nullptr;
    }
    // A request for 0 bytes still gets a block of its own, which HostFree can find.
    void* block = std::malloc(size == 0 ? 1 : size);
    // Contents are not to be relied on: make that visible.
    std::memset(block, 0xA5, size);
    S().blocks[block] = size;
    Finish(c, 1);
    return block;
}

void FLTAPI HostFree(void* block) {
    Call c = Begin(Op::Free);
    auto it = S().blocks.find(block);
    if (it == S().blocks.end()) std::abort(); // not ours, or freed twice
    // Logs the size of the block released, to be matched with the Alloc entry's value.
    c.value = it->second;
    S().blocks.erase(it);
    std::free(block);
    Finish(c, 0);
}

int32_t FLTAPI HostAllocBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                               int32_t bitsPerPixel) {
    Call c = Begin(Op::AllocBitmap);
    c.value = int64_t{width} * height;
    State& s = S();
    // Earlier storage of this descriptor goes first, even if the new request is then refused; a
    // refusal also leaves Height and BytesPerLine at 0.
    s.bitmaps.erase(bitmap);
    bitmap->Width = width;
    bitmap->BitsPerPixel = bitsPerPixel;
    bitmap->Height = 0;
    bitmap->BytesPerLine = 0;
    const bool refused = Decide(c).has_value();
    if (refused || width <= 0 || height <= 0 || bitsPerPixel <= 0) return static_cast<int32_t>(Finish(c, 0));
    // Rounds a row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 =
    // 8 words, 32 bytes.
    const uint64_t bytesPerLine = (uint64_t(width) * uint64_t(bitsPerPixel) + 31) / 32 * 4;
    const uint64_t total = bytesPerLine * uint64_t(height);
    if (total > MaxBlockBytes) return static_cast<int32_t>(Finish(c, 0));
    // make_unique zeroes the array, so undelivered rows read as 0, unlike the filled blocks of
    // HostAlloc.
    s.bitmaps[bitmap] = std::make_unique<uint8_t[]>(static_cast<size_t>(total));
    bitmap->Height = height;
    bitmap->BytesPerLine = static_cast<int32_t>(bytesPerLine);
    return static_cast<int32_t>(Finish(c, 1));
}

void FLTAPI HostFreeBitmap(BitmapDesc* bitmap) {
    Call c = Begin(Op::FreeBitmap);
    // A descriptor without storage is accepted here, where HostFree would abort; its fields are
    // left as they are.
    S().bitmaps.erase(bitmap);
    Finish(c, 0);
}

uintptr_t FLTAPI HostCreatePalette(const PaletteEntry* entries, int32_t count) {
    Call c = Begin(Op::CreatePalette);
    c.value = count;
    // The value becomes the handle with no palette stored behind it, so PaletteOf finds it empty.
    if (auto v = Decide(c)) return static_cast<uintptr_t>(Finish(c, *v));
    State& s = S();
    uintptr_t handle = s.nextPalette++;
    // A count of 0 or less makes an empty palette that still has a handle.
    s.palettes[handle].assign(entries, entries + (count > 0 ? count : 0));
    return static_cast<uintptr_t>(Finish(c, static_cast<int64_t>(handle)));
}

} // extern "C"
