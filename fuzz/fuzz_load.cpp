// Feeds arbitrary bytes as a file to fltInfo and fltLoad through the
// in-memory kernel, and checks what a host relies on: statuses, row order and
// flags, rows readable to the bitmap's full width, and every file and block
// released.
//
// The first 10 bytes steer the call; the rest is the file:
//   0     requested page (signed)
//   1-2   read buffer size, little-endian, low 14 bits
//   3     mode: bit 0 storage already allocated, bit 1 negative read buffer
//         size, bit 2 callback stops at the row in byte 9, bits 4-6 fault
//         (1 allocation, 2 short read, 3 failed seek, 4 failed open, 5 failed
//         read, 6 bitmap storage refused, 7 no palette handle)
//   4-5   BytesPerLine of the host's own storage (low 15 bits)
//   6     Height of the host's own storage (low 6 bits)
//   7     which call of the faulted kind fails (from 0)
//   8     bytes a faulted read still moves
//   9     row at which the callback stops
#include <cstdint>
#include <cstring>

#include "filter/filter.h"
#include "fuzz_check.h"
#include "memory_kernel.h"

namespace {

namespace mk = memory_kernel;

constexpr size_t ControlBytes = 10;
constexpr int32_t StopStatus = 0x570;        // returned by the callback to stop the load
constexpr int32_t BudgetStatus = 0x571;      // the callback ends runs that would take long
constexpr int64_t RowByteBudget = 16 << 20;  // bytes decoded and read per run, roughly
constexpr int64_t MaxBitmapPixels = 1 << 20; // larger bitmaps are refused by the kernel

struct Rows {
    int32_t next = 0;        // row number expected next
    int32_t stopRow = -1;
    int32_t budgetRows = -1; // rows allowed, set at the first row
    uint64_t digest = 0;     // of every byte of every row handed over
};

// Cost of one row: the largest block the module allocated bounds what it
// decodes and merges per row.
int64_t RowCost(const BitmapDesc& bitmap) {
    int64_t largest = bitmap.BytesPerLine > 0 ? bitmap.BytesPerLine : 1;
    for (const mk::Call& c : mk::Log()) {
        if (c.op == mk::Op::Alloc && c.result == 1 && c.value > largest) largest = c.value;
    }
    return largest;
}

int32_t FLTAPI CheckRow(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t flags, int32_t row,
                        int32_t rowCount, uintptr_t userData) {
    auto* rows = reinterpret_cast<Rows*>(context);
    FUZZ_CHECK(userData == 0x55AA);
    FUZZ_CHECK(rowCount == 1);
    FUZZ_CHECK(row == rows->next);
    FUZZ_CHECK(row < bitmap->Height);
    const uint32_t want = 3u | (row == 0 ? 4u : 0u) | (row == bitmap->Height - 1 ? 8u : 0u);
    FUZZ_CHECK(flags == want);
    FUZZ_CHECK(line != nullptr);
    // A host copies whole rows of its storage: every byte up to BytesPerLine
    // must be readable and initialised.
    if (bitmap->BytesPerLine > 0) rows->digest = fuzz::Digest(line, size_t(bitmap->BytesPerLine), rows->digest);
    if (rows->budgetRows < 0) {
        const int64_t allowed = RowByteBudget / RowCost(*bitmap);
        rows->budgetRows = static_cast<int32_t>(allowed < 1 ? 1 : allowed > INT32_MAX ? INT32_MAX : allowed);
    }
    rows->next = row + 1;
    if (row == rows->stopRow) return StopStatus;
    if (rows->next >= rows->budgetRows) return BudgetStatus;
    return 1;
}

mk::Fault FaultFor(uint8_t kind, uint8_t index, uint8_t value) {
    switch (kind) {
    case 1: return mk::FailNth(mk::Op::Alloc, index);
    case 2: return mk::FailNth(mk::Op::Read, index, value);
    case 3: return mk::FailNth(mk::Op::Seek, index);
    case 4: return mk::FailNth(mk::Op::Open, index);
    case 5: return mk::FailNth(mk::Op::Read, index, -1);
    case 6: return mk::FailNth(mk::Op::AllocBitmap, index);
    case 7: return mk::FailNth(mk::Op::CreatePalette, index, 0);
    default: return nullptr;
    }
}

// fltInfo on a handle the host opened: 1 or 0, and on 0 the record untouched.
int32_t CheckInfo(int32_t page, FileInfo* facts = nullptr) {
    const int32_t file = mk::OpenForHost("fuzz.pcx");
    FileInfo info;
    std::memset(&info, 0x5A, sizeof info);
    FileInfo before = info;
    InfoRequest request{};
    request.File = file;
    request.Info = &info;
    request.Page = page;
    const int32_t result = fltInfo(&request);
    FUZZ_CHECK(result == 0 || result == 1);
    if (result == 0) {
        FUZZ_CHECK(std::memcmp(&info, &before, sizeof info) == 0);
    } else {
        FUZZ_CHECK(info.Format == PcxFormatCode);
        FUZZ_CHECK(std::memcmp(info.Compression, "Run Length", 11) == 0);
        FUZZ_CHECK(std::memcmp(info.Compression + 11, before.Compression + 11, 9) == 0);
        FUZZ_CHECK(info.Reserved1 == 0 && info.Reserved2 == 0);
        FUZZ_CHECK(info.Page >= 1 && info.Page <= 1023);
    }
    HostCloseFile(file);
    FUZZ_CHECK(mk::LiveBlocks() == 0);
    if (facts != nullptr) *facts = info;
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < ControlBytes) return 0;
    const auto page = static_cast<int8_t>(data[0]);
    int32_t readBuffer = (data[1] | (data[2] << 8)) & 0x3FFF;
    const uint8_t mode = data[3];
    if (mode & 0x02) readBuffer = -readBuffer;
    const uint8_t faultKind = (mode >> 4) & 7;

    mk::Reset();
    mk::PutFile("fuzz.pcx", mk::Bytes(data + ControlBytes, data + size));

    FileInfo facts;
    const int32_t info = CheckInfo(page, &facts);
    CheckInfo(page + 1);
    CheckInfo(1023);

    mk::ClearLog();
    mk::SetFault([](const mk::Call& c) -> std::optional<int64_t> {
        if (c.op == mk::Op::AllocBitmap && c.value > MaxBitmapPixels) return 0;
        return std::nullopt;
    });
    if (mk::Fault f = FaultFor(faultKind, data[7], data[8])) mk::AddFault(f);

    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 24;
    if (mode & 0x01) {
        bitmap.Flags = BitmapStorageAllocated;
        bitmap.BytesPerLine = (data[4] | (data[5] << 8)) & 0x7FFF;
        bitmap.Height = data[6] & 0x3F;
    }
    Rows rows;
    if (mode & 0x04) rows.stopRow = data[9];
    LoadRequest request{};
    request.FileName = "fuzz.pcx";
    request.Bitmap = &bitmap;
    request.LineCallback = CheckRow;
    request.UserData = 0x55AA;
    request.CallbackContext = reinterpret_cast<uintptr_t>(&rows);
    request.Page = page;
    request.ReadBufferSize = readBuffer;
    const int32_t status = fltLoad(&request);

    FUZZ_CHECK(mk::OpenHandles() == 0);
    FUZZ_CHECK(mk::LiveBlocks() == 0);
    switch (status) {
    case StatusSuccess:
        FUZZ_CHECK(rows.next == (bitmap.Height > 0 ? bitmap.Height : 0));
        break;
    case StopStatus: FUZZ_CHECK(rows.next == rows.stopRow + 1); break;
    case BudgetStatus: FUZZ_CHECK(rows.next == rows.budgetRows); break;
    case StatusNoMemory:
    case StatusSeekFailed:
        // The bitmap's storage goes back on these paths.
        FUZZ_CHECK(mk::LiveBitmaps() == 0);
        break;
    case StatusReadFailed:
        FUZZ_CHECK(faultKind == 5);
        // Once the host holds rows, the storage stays; before, it goes back.
        if (rows.next == 0 || (mode & 0x01)) FUZZ_CHECK(mk::LiveBitmaps() == 0);
        if (rows.next > 0 && !(mode & 0x01)) FUZZ_CHECK(mk::LiveBitmaps() == 1);
        break;
    case StatusOpenFailed: FUZZ_CHECK(faultKind == 4); break;
    case StatusNotPcxPage: break;
    default: FUZZ_CHECK(!"unexpected status");
    }
    if (status != StatusSuccess && status != StopStatus && status != BudgetStatus && status != StatusReadFailed) {
        FUZZ_CHECK(rows.next == 0);
    }
    // A branch on the rows' digest, so that a memory checker (MSan, Valgrind)
    // reports any row byte that was never written. It holds but for odds of
    // one in 2^64.
    FUZZ_CHECK(rows.digest != 0x5EED5EED5EED5EEDu);
    // Both readers take the same header: one that the query accepts is never
    // refused by the loader, unless a fault got in the way or its window has
    // no pixels, which the query reports and the loader refuses.
    if (faultKind == 0 && info == 1 && facts.Width > 0 && facts.Height > 0) FUZZ_CHECK(status != StatusNotPcxPage);
    if (faultKind == 0 && status == StatusNotPcxPage) FUZZ_CHECK(info == 0 || facts.Width <= 0 || facts.Height <= 0);
    mk::Reset();
    return 0;
}
