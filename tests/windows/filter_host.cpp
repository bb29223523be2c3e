// A small host program that drives the module as an imaging host does: it
// loads the module at run time, finds the entry points (on Windows by
// ordinal, as the hosts do; elsewhere by name), supplies the callbacks, and
// takes files, bitmaps and palettes from the stand-in kernel.
//
//   filter_host [--write] MODULE WORK_DIR EXPECTED FILE...
//
// Every page of every FILE is loaded, saved as a new PCX file at its own
// depth and added to one DCX file; then the pages of both are loaded back
// and must show the colours the originals showed. A line of the report
// tells each step, with digests of the rows and palettes loaded and of the
// files written; it must equal EXPECTED, which this same program wrote
// (--write) through the Linux module. So the Windows DLLs are held to the
// bytes of the Linux build.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/quarvexk.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

namespace fs = std::filesystem;

using InfoFn = int32_t(FLTAPI*)(InfoRequest*);
using LoadFn = int32_t(FLTAPI*)(LoadRequest*);
using SaveFn = int32_t(FLTAPI*)(SaveRequest*);

#if defined(_WIN32) && defined(__i386__)
extern "C" int32_t CallWithStackOffset(void* function, void* argument, int32_t offset);
#endif

// Usable only once OpenModule has returned true. The entry points share one call counter, so the
// order of calls across all three decides the stack offset each call gets.
struct Module {
    InfoFn Info = nullptr;
    LoadFn Load = nullptr;
    SaveFn Save = nullptr;
    int32_t Calls = 0;

    // A host built by another compiler may keep the stack only 4-byte
    // aligned, not 16 as GCC does: on 32-bit Windows the calls go in with
    // the stack 0, 4, 8 and 12 bytes off a 16-byte boundary, in turn.
    template <typename Request>
    int32_t Call(int32_t(FLTAPI* entry)(Request*), Request* request) {
        // Counted before use, so the first call goes in 4 bytes off, then 8, 12 and 0.
        ++Calls;
#if defined(_WIN32) && defined(__i386__)
        return CallWithStackOffset(reinterpret_cast<void*>(entry), request, 4 * (Calls % 4));
#else
        return entry(request);
#endif
    }
};

template <typename Fn, typename Address>
Fn As(Address address) {
    // The step through void (*)() lets one template take both the function pointer of
    // GetProcAddress and the void* of dlsym. A null address stays null, which OpenModule relies
    // on.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

bool OpenModule(const std::string& path, Module& module) {
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) return false;
    module.Info = As<InfoFn>(GetProcAddress(library, MAKEINTRESOURCEA(100)));
    module.Load = As<LoadFn>(GetProcAddress(library, MAKEINTRESOURCEA(101)));
    module.Save = As<SaveFn>(GetProcAddress(library, MAKEINTRESOURCEA(102)));
#else
    // RTLD_NOW resolves the module's functions at once, so an unresolved one fails here and not in
    // the middle of a run. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    module.Info = As<InfoFn>(dlsym(library, "fltInfo"));
    module.Load = As<LoadFn>(dlsym(library, "fltLoad"));
    module.Save = As<SaveFn>(dlsym(library, "fltSave"));
#endif
    // All three entry points must be present. The library is never unloaded, so the pointers hold
    // until the process ends.
    return module.Info != nullptr && module.Load != nullptr && module.Save != nullptr;
}

// FNV-1a, 64 bits: enough to tell any two of these images apart.
struct Digest {
    // An empty input keeps this start value, so a digest of no bytes prints as cbf29ce484222325.
    uint64_t value = 0xcbf29ce484222325u;
    void Add(const void* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            // FNV-1a combines the byte first and multiplies second; swapping the two would change
            // the digests in EXPECTED. The product wraps at 64 bits by design. State carries over
            // between calls, so bytes added in pieces give the same digest as in one go.
            value ^= static_cast<const uint8_t*>(bytes)[i];
            value *= 0x100000001b3u;
        }
    }
    std::string Hex() const {
        // Room for 16 hex digits and the terminator.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return text;
    }
};

// Rows and Palette are copies that outlive the kernel's bitmap and palette, which LoadPage frees
// before it returns. Row needs a page that loaded, since Rows stays empty otherwise.
struct LoadedPage {
    int32_t Status = 0;
    BitmapDesc Bitmap{};
    std::vector<uint8_t> Rows; // Height rows of BytesPerLine bytes
    std::vector<PaletteEntry> Palette;

    const uint8_t* Row(int32_t y) const { return Rows.data() + size_t(y) * size_t(Bitmap.BytesPerLine); }
};

int32_t FLTAPI StoreRow(uintptr_t, BitmapDesc* bitmap, const uint8_t* line, uint32_t, int32_t row,
                        int32_t, uintptr_t) {
    // Refused before anything is written. Each row goes to the place its number gives, so the
    // order of delivery does not matter.
    if (row < 0 || row >= bitmap->Height) return -100;
    std::memcpy(HostBitmapBits(bitmap) + size_t(row) * size_t(bitmap->BytesPerLine), line,
                size_t(bitmap->BytesPerLine));
    return 1;
}

// fltInfo's answer for a page, through a file the host opens itself.
int32_t QueryPage(Module& module, const std::string& file, int32_t page, FileInfo& info) {
    const int32_t handle = HostOpenFile(file.c_str(), HostOpenForLoad, HostModeRead);
    if (handle < 0) return -1;
    InfoRequest request{};
    request.File = handle;
    request.Info = &info;
    request.Page = page;
    const int32_t result = module.Call(module.Info, &request);
    // Closed whatever fltInfo answered, since the host opened the handle.
    HostCloseFile(handle);
    return result;
}

LoadedPage LoadPage(Module& module, const std::string& file, int32_t page) {
    LoadedPage loaded;
    // Asks for 24 bits, but the code that follows reads the depth from Bitmap after the load, as
    // indexed pages come back with fewer bits and a palette.
    loaded.Bitmap.BitsPerPixel = 24;
    LoadRequest request{};
    request.FileName = file.c_str();
    request.Bitmap = &loaded.Bitmap;
    request.LineCallback = StoreRow;
    request.Page = page;
    request.ReadBufferSize = 16384;
    loaded.Status = module.Call(module.Load, &request);
    const uint8_t* bits = HostBitmapBits(&loaded.Bitmap);
    // Copied before HostFreeBitmap below gives the storage up. A failed load leaves Rows empty.
    if (loaded.Status == StatusSuccess && bits != nullptr) {
        loaded.Rows.assign(bits, bits + size_t(loaded.Bitmap.Height) * size_t(loaded.Bitmap.BytesPerLine));
    }
    // Status is not tested here, so a palette made before a load failed is released too.
    if (loaded.Bitmap.ColorCount > 0 && loaded.Bitmap.Palette != 0) {
        int32_t count = 0;
        const PaletteEntry* entries = HostPaletteEntries(loaded.Bitmap.Palette, &count);
        loaded.Palette.assign(entries, entries + count);
        HostFreePalette(loaded.Bitmap.Palette);
    }
    HostFreeBitmap(&loaded.Bitmap);
    return loaded;
}

// The colour of every pixel, blue, green, red: what a page looks like,
// whichever way its palette and indices hold it.
std::string Colours(const LoadedPage& page) {
    Digest digest;
    const int32_t depth = page.Bitmap.BitsPerPixel;
    for (int32_t y = 0; y < page.Bitmap.Height; ++y) {
        const uint8_t* row = page.Row(y);
        // Only Width pixels enter the digest, never the padding, so pages with different line
        // lengths can still compare equal.
        for (int32_t x = 0; x < page.Bitmap.Width; ++x) {
            uint8_t colour[3] = {};
            if (depth == 24) {
                std::memcpy(colour, row + 3 * x, 3);
            } else {
                const int32_t bit = x * depth;
                // Pixels are packed high bits first. At depth 4, x = 3 starts at bit 12: byte 1,
                // shift 8 - 4 - 4 = 0, mask 15, so the low half. At depth 1, x = 10 takes byte 1
                // shifted by 5. This needs a depth that divides 8, so that no pixel spans two
                // bytes.
                const int index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
                // An index past the palette's end counts as black, the zeroes colour started with.
                if (size_t(index) < page.Palette.size()) {
                    const PaletteEntry& e = page.Palette[size_t(index)];
                    colour[0] = e.Blue;
                    colour[1] = e.Green;
                    colour[2] = e.Red;
                }
            }
            digest.Add(colour, 3);
        }
    }
    return digest.Hex();
}

// The text is compared with EXPECTED character by character, so changing its wording means writing
// that file anew.
std::string Describe(const LoadedPage& page) {
    if (page.Status != StatusSuccess) return "load status " + std::to_string(page.Status);
    const BitmapDesc& b = page.Bitmap;
    Digest rows;
    // Unlike Colours, this covers the whole lines with their padding, so a change in the padding
    // bytes shows in the report as well.
    rows.Add(page.Rows.data(), page.Rows.size());
    Digest palette;
    palette.Add(page.Palette.data(), page.Palette.size() * sizeof(PaletteEntry));
    return std::to_string(b.Width) + "x" + std::to_string(b.Height) + " " + std::to_string(b.BitsPerPixel) +
           " bits, " + std::to_string(b.BytesPerLine) + " bytes a line, " + std::to_string(b.ColorCount) +
           " colours, " + std::to_string(b.XResolution) + "x" + std::to_string(b.YResolution) + " dpi, rows " +
           rows.Hex() + ", palette " + palette.Hex() + ", colours " + Colours(page);
}

// A save's source: the loaded page, handed to the callbacks in
// ConvertParam1 as a host hands its own conversion state.
struct SaveSource {
    // Borrowed: the page must outlive the save, which holds because SavePage keeps this struct
    // only for the length of the call.
    const LoadedPage* Page;
    BitmapDesc Bitmap;
    std::vector<uint8_t> Line;
    PaletteBlock Palette;
};

int32_t FLTAPI Prepare(BitmapDesc*, BitmapDesc** prepared, int32_t, uint32_t*, uint8_t** lineBuffer, int32_t,
                       uintptr_t param1, uintptr_t, PaletteBlock** palette) {
    auto* source = reinterpret_cast<SaveSource*>(param1);
    // Sizes the buffer that GetRow later fills; GetRow takes its copy length from it, so Prepare
    // has to run first.
    source->Line.assign(size_t(source->Bitmap.BytesPerLine), 0);
    *prepared = &source->Bitmap;
    *lineBuffer = source->Line.data();
    *palette = &source->Palette;
    return 1;
}

int32_t FLTAPI GetRow(BitmapDesc*, BitmapDesc*, uint8_t* lineBuffer, int32_t row, int32_t, uint32_t,
                      uintptr_t param1, uintptr_t, PaletteBlock*) {
    const auto* source = reinterpret_cast<const SaveSource*>(param1);
    // Checked first, because Row computes an address without testing y.
    if (row < 0 || row >= source->Bitmap.Height) return -100;
    std::memcpy(lineBuffer, source->Page->Row(row), source->Line.size());
    return 1;
}

// Only withdraws the pointers. What they point to belongs to the SaveSource and goes when SavePage
// returns.
int32_t FLTAPI Release(BitmapDesc*, BitmapDesc** prepared, uint32_t*, uint8_t** lineBuffer, PaletteBlock** palette) {
    *prepared = nullptr;
    *lineBuffer = nullptr;
    *palette = nullptr;
    return 1;
}

int32_t FLTAPI Exists(const char* fileName, int32_t* exists) {
    // With an error_code, exists reports trouble through the return value instead of throwing an
    // exception through the module's calls.
    std::error_code error;
    *exists = fs::exists(fileName, error) ? 1 : 0;
    return error ? 0 : 1;
}

int32_t SavePage(Module& module, const LoadedPage& page, const std::string& file, uint32_t flags) {
    // The empty braces zero the palette block, so entries beyond the page's own colours are zero.
    // The page's palette must fit into Entries, as the copy below does not check.
    SaveSource source{&page, page.Bitmap, {}, {}};
    std::copy(page.Palette.begin(), page.Palette.end(), source.Palette.Entries);
    SaveRequest request{};
    request.FileName = file.c_str();
    request.Bitmap = &source.Bitmap;
    request.BitsPerPixel = page.Bitmap.BitsPerPixel;
    request.Flags = flags;
    request.ConvertParam1 = reinterpret_cast<uintptr_t>(&source);
    request.Page = 1;
    request.FileExists = Exists;
    request.PrepareBitmap = Prepare;
    request.ReleaseBitmap = Release;
    request.GetLine = GetRow;
    const int32_t status = module.Call(module.Save, &request);
    // A write failure noted by the kernel overrides whatever status the module returned.
    if (HostTakeWriteFailure() != 0) return StatusWriteFailed;
    return status;
}

std::string DescribeFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as empty and is reported as 0 bytes, not as an error.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    Digest digest;
    digest.Add(bytes.data(), bytes.size());
    return std::to_string(bytes.size()) + " bytes " + digest.Hex();
}

// Every page a file holds: fltInfo answers the last page for any request
// beyond it.
std::vector<int32_t> PagesOf(Module& module, const std::string& file, std::vector<std::string>& report,
                             const std::string& name) {
    std::vector<int32_t> pages;
    for (int32_t page = 1;; ++page) {
        FileInfo info{};
        const int32_t result = QueryPage(module, file, page, info);
        // Any answer but 1 ends the search and goes into the report, so a file that cannot be read
        // still leaves a line there.
        if (result != 1) {
            report.push_back(name + " page " + std::to_string(page) + ": info " + std::to_string(result));
            break;
        }
        // The normal end: for a file of 3 pages, the request for page 4 is answered with Page 3,
        // and the result is 1, 2, 3.
        if (info.Page != page) break;
        report.push_back(name + " page " + std::to_string(page) + ": info " + std::to_string(info.Width) + "x" +
                         std::to_string(info.Height) + " " + std::to_string(info.BitsPerPixel) + " bits, " +
                         std::to_string(info.SizeMem) + " bytes, " + info.Compression);
        pages.push_back(page);
    }
    return pages;
}

std::string SameColours(const LoadedPage& original, const LoadedPage& again) {
    if (again.Status != StatusSuccess) return "load status " + std::to_string(again.Status);
    // Compares what the pixels look like, so a copy with its palette in another order still
    // passes. On a difference the full description is added to help find the cause.
    return Colours(again) == Colours(original) ? "the same colours" : "other colours: " + Describe(again);
}

std::vector<std::string> Run(Module& module, const fs::path& work, const std::vector<std::string>& files) {
    std::vector<std::string> report;
    const std::string dcx = (work / "added.dcx").string();
    // Pages are added to this file one by one, so one left by an earlier run would change the page
    // count and the digests.
    fs::remove(dcx);
    std::vector<LoadedPage> added;
    for (const std::string& file : files) {
        const std::string name = fs::path(file).filename().string();
        for (int32_t page : PagesOf(module, file, report, name)) {
            const std::string where = name + " page " + std::to_string(page);
            LoadedPage loaded = LoadPage(module, file, page);
            report.push_back(where + ": " + Describe(loaded));
            // A page that fails to load is reported but not saved, so added holds only pages
            // offered to the DCX file.
            if (loaded.Status != StatusSuccess) continue;

            // Page 2 of a.dcx becomes a-2.pcx. Inputs that share a stem and page number share a
            // copy, the later one being saved to the same name.
            const std::string copy =
                (work / (fs::path(file).stem().string() + "-" + std::to_string(page) + ".pcx")).string();
            int32_t status = SavePage(module, loaded, copy, 0);
            report.push_back(where + " saved: status " + std::to_string(status) + ", " + DescribeFile(copy) +
                             ", loads back with " + SameColours(loaded, LoadPage(module, copy, 1)));

            // The file is digested after each addition, so the report shows at which page its
            // bytes first differ.
            status = SavePage(module, loaded, dcx, SaveAsDcxPage);
            report.push_back(where + " added to added.dcx: status " + std::to_string(status) + ", " +
                             DescribeFile(dcx));
            // Moved last, since both saves and the comparison above still need the page.
            added.push_back(std::move(loaded));
        }
    }
    const std::vector<int32_t> pages = PagesOf(module, dcx, report, "added.dcx");
    report.push_back("added.dcx: " + std::to_string(pages.size()) + " pages");
    // Pairs pages by the order in which they were added and stops at the shorter list; the page
    // count reported above shows when the two differ.
    for (size_t k = 0; k < added.size() && k < pages.size(); ++k) {
        report.push_back("added.dcx page " + std::to_string(pages[k]) + " loads back with " +
                         SameColours(added[k], LoadPage(module, dcx, pages[k])));
    }
    return report;
}

std::vector<std::string> ReadExpected(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return of a file with Windows line ends, which would otherwise make
        // every line differ.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Comment lines and empty lines are skipped, so the heading that --write puts first takes
        // no part in the comparison.
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool write = !args.empty() && args[0] == "--write";
    if (write) args.erase(args.begin());
    // MODULE, WORK_DIR, EXPECTED and at least one FILE, counted after --write has been removed.
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: filter_host [--write] MODULE WORK_DIR EXPECTED FILE...\n");
        return 2;
    }
    Module module;
    if (!OpenModule(args[0], module)) {
        std::fprintf(stderr, "filter_host: cannot load %s or its entry points\n", args[0].c_str());
        return 1;
    }
    fs::create_directories(args[1]);
    const std::vector<std::string> report = Run(module, args[1], {args.begin() + 3, args.end()});

    if (write) {
        // Binary mode keeps the line ends as a bare newline on every platform.
        std::ofstream out(args[2], std::ios::binary);
        out << "# Written by filter_host --write through the Linux module (tests/windows/CMakeLists.txt).\n";
        for (const std::string& line : report) out << line << '\n';
        return out ? 0 : 1;
    }
    const std::vector<std::string> expected = ReadExpected(args[2]);
    int differences = 0;
    for (size_t i = 0; i < report.size() || i < expected.size(); ++i) {
        const std::string got = i < report.size() ? report[i] : "(nothing)";
        const std::string want = i < expected.size() ? expected[i] : "(nothing)";
        if (got == want) continue;
        ++differences;
        // The number counts report lines, which in EXPECTED come after the skipped heading.
        std::printf("line %zu\n  expected: %s\n  got:      %s\n", i + 1, want.c_str(), got.c_str());
    }
    std::printf("%zu lines, %d differ from %s\n", report.size(), differences, args[2].c_str());
    // The exit status carries the verdict: 0 when all lines match, 1 when some differ; wrong usage
    // returned 2 earlier.
    return differences == 0 ? 0 : 1;
}
