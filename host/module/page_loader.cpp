#include "host/module/page_loader.h"

#include <exception>

#include "host/module/status_text.h"
#include "host/tool_error.h"
#include "kernel/quarvexk.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t ReadBufferBytes = 64 * 1024;
constexpr uint32_t HeaderBytes = 128;

std::string Hex(uint8_t value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    return std::string("0x") + Digits[value >> 4] + Digits[value & 15];
}

struct LoadContext {
    RowSink* Sink;
    PageImage Image;
    size_t RowBytes;
    int32_t NextRow = 0;
    std::exception_ptr Error;
};

bool TakePalette(const BitmapDesc& bitmap, PageImage& image) {
    const int32_t colours = 1 << image.Depth;
    if (bitmap.ColorCount != colours || bitmap.Palette == 0) return false;
    int32_t count = 0;
    const PaletteEntry* entries = HostPaletteEntries(bitmap.Palette, &count);
    if (entries == nullptr || count < colours) return false;
    image.Palette.resize(static_cast<size_t>(colours));
    for (int32_t i = 0; i < colours; ++i) {
        image.Palette[static_cast<size_t>(i)] = {entries[i].Red, entries[i].Green, entries[i].Blue};
    }
    return true;
}

int32_t FLTAPI OnLine(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t /*flags*/,
                      int32_t row, int32_t rowCount, uintptr_t /*userData*/) {
    auto* load = reinterpret_cast<LoadContext*>(context);
    try {
        if (row != load->NextRow || rowCount != 1 || row >= load->Image.Height) return HostStatusRowOrder;
        if (row == 0) {
            if (load->Image.Depth < 24 && !TakePalette(*bitmap, load->Image)) return HostStatusNoPalette;
            load->Image.XResolution = bitmap->XResolution;
            load->Image.YResolution = bitmap->YResolution;
            load->Sink->Begin(load->Image);
        }
        load->Sink->Row({line, load->RowBytes});
        ++load->NextRow;
        return StatusSuccess;
    } catch (...) {
        // Nothing may unwind through the module.
        load->Error = std::current_exception();
        return HostStatusStopped;
    }
}

class KernelFile {
public:
    explicit KernelFile(const fs::path& path) : handle_(HostOpenFile(path.c_str(), HostOpenForLoad, HostModeRead)) {}
    ~KernelFile() {
        if (handle_ >= 0) HostCloseFile(handle_);
    }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;
    int32_t Handle() const { return handle_; }

private:
    int32_t handle_;
};

} // namespace

std::string PagePrefix(const fs::path& file, int32_t page) {
    return file.string() + ": page " + std::to_string(page) + ": ";
}

int32_t DeliveredDepth(int32_t reported) {
    switch (reported) {
    case 1: case 4: case 8: return reported;
    default: return 24;
    }
}

PageFacts InspectPage(const FilterModule& module, const fs::path& file, const Container& container,
                      int32_t page) {
    const std::string prefix = PagePrefix(file, page);
    const auto count = static_cast<int32_t>(container.Pages.size());
    if (count == 0) FailInput(file.string() + ": the DCX file lists no pages");
    if (page < 1 || page > count) {
        FailInput(prefix + "no such page (the file has " + std::to_string(count) +
                  (count == 1 ? " page)" : " pages)"));
    }
    PageFacts facts;
    facts.Page = page;
    facts.PageCount = count;
    facts.Kind = container.Kind;
    facts.Span = container.Pages[static_cast<size_t>(page - 1)];

    const auto header = ReadHeaderFields(file, facts.Span.Offset);
    if (!header) {
        if (facts.Span.Offset >= container.FileSize) {
            FailInput(prefix + "starts at offset " + std::to_string(facts.Span.Offset) +
                      ", past the end of the file (" + std::to_string(container.FileSize) +
                      " bytes): the file is truncated");
        }
        FailInput(prefix + "the file ends inside the page header (" +
                  std::to_string(container.FileSize - facts.Span.Offset) + " of 128 bytes): the file is truncated");
    }
    facts.Header = *header;
    if (header->Manufacturer != 10) {
        FailInput(prefix + "not a PCX page (its first byte is " + Hex(header->Manufacturer) +
                  ", a PCX page starts with 0x0A)");
    }

    // Layouts that no writer makes, and lines too short for the window,
    // would come out as zeros: refused as damaged instead.
    if (header->Planes <= 0 || header->BitsPerPlane <= 0) {
        FailInput(prefix + "the header gives no pixel layout (" + std::to_string(header->Planes) + " planes x " +
                  std::to_string(header->BitsPerPlane) + " bits)");
    }
    if (header->Width > 0 &&
        int64_t{header->BytesPerPlaneLine} * 8 < int64_t{header->Width} * header->BitsPerPlane) {
        FailInput(prefix + "the header's line length (" + std::to_string(header->BytesPerPlaneLine) +
                  " bytes) is too short for " + std::to_string(header->Width) + " pixels");
    }

    KernelFile handle(file);
    if (handle.Handle() < 0) FailInput(prefix + StatusWords(StatusOpenFailed));
    InfoRequest request{};
    request.File = handle.Handle();
    request.Info = &facts.Info;
    request.Page = page;
    if (module.Info(&request) != 1) {
        if (header->Version > 5) {
            FailInput(prefix + "PCX version " + std::to_string(header->Version) +
                      " is not supported (the last version is 5)");
        }
        FailInput(prefix + "refused by the filter module");
    }
    if (facts.Info.Page != page) FailInput(prefix + "no such page");
    if (facts.Info.Width <= 0 || facts.Info.Height <= 0) {
        FailInput(prefix + "the page holds no pixels (its window is " + std::to_string(facts.Info.Width) + " x " +
                  std::to_string(facts.Info.Height) + ")");
    }
    const uint64_t coded = facts.Span.Size() > HeaderBytes ? facts.Span.Size() - HeaderBytes : 0;
    const uint64_t needed = MinimumCodedBytes(facts.Header);
    if (coded < needed) {
        FailInput(prefix + "the image data is cut short (" + std::to_string(coded) + " bytes, at least " +
                  std::to_string(needed) + " needed): the file is truncated");
    }
    facts.DeliveredDepth = DeliveredDepth(facts.Info.BitsPerPixel);
    return facts;
}

void LoadPage(const FilterModule& module, const fs::path& file, const PageFacts& facts, RowSink& sink) {
    LoadContext context{&sink, {}, 0, 0, {}};
    context.Image.Width = facts.Info.Width;
    context.Image.Height = facts.Info.Height;
    context.Image.Depth = facts.DeliveredDepth;
    context.RowBytes = RowBytes(facts.Info.Width, facts.DeliveredDepth);

    // The tool supplies the bitmap's storage itself (one row at a time, in
    // the writer), so the module allocates none.
    BitmapDesc bitmap{};
    bitmap.Width = facts.Info.Width;
    bitmap.Height = facts.Info.Height;
    bitmap.BitsPerPixel = facts.DeliveredDepth;
    bitmap.BytesPerLine = static_cast<int32_t>(context.RowBytes);
    bitmap.Flags = BitmapStorageAllocated;

    LoadRequest request{};
    const std::string name = file.string();
    request.FileName = name.c_str();
    request.Bitmap = &bitmap;
    request.LineCallback = OnLine;
    request.Page = facts.Page;
    request.ReadBufferSize = ReadBufferBytes;
    request.CallbackContext = reinterpret_cast<uintptr_t>(&context);

    const int32_t status = module.Load(&request);
    if (bitmap.Palette != 0) HostFreePalette(bitmap.Palette);
    if (context.Error) std::rethrow_exception(context.Error);
    if (status != StatusSuccess) FailInput(PagePrefix(file, facts.Page) + StatusWords(status));
    if (context.NextRow != facts.Info.Height) {
        FailInput(PagePrefix(file, facts.Page) + "the module delivered " + std::to_string(context.NextRow) + " of " +
                  std::to_string(facts.Info.Height) + " rows");
    }
    sink.Finish();
}
