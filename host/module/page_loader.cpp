#include "host/module/page_loader.h"

#include <exception>

#include "format/color_class.h"
#include "host/module/status_text.h"
#include "host/tool_error.h"
#include "host/printable_name.h"
#include "kernel/quarvexk.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t ReadBufferBytes = 64 * 1024;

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

} // namespace

std::string PagePrefix(const fs::path& file, int32_t page) {
    return PrintableName(file) + ": page " + std::to_string(page) + ": ";
}

PageFacts InspectPage(const FilterModule& module, const Container& file, int32_t page) {
    const std::string prefix = PagePrefix(file.Path(), page);
    const int32_t count = file.PageCount();
    if (count == 0) FailInput(PrintableName(file.Path()) + ": the DCX file lists no pages");
    if (page < 1 || page > count) {
        FailInput(prefix + "no such page (the file has " + std::to_string(count) +
                  (count == 1 ? " page)" : " pages)"));
    }
    const PageProbe probe = file.Page(page);
    if (probe.Verdict.Image != PageFault::None) FailInput(prefix + PageFaultWords(probe, file.FileSize()));

    PageFacts facts;
    facts.Page = page;
    facts.PageCount = count;
    facts.Span = probe.Span;
    facts.Header = probe.Verdict.Header;
    InfoRequest request{};
    request.File = file.Handle();
    request.Info = &facts.Info;
    request.Page = page;
    // Another build of the module may judge by other rules than the tool's.
    if (module.Info(&request) != 1) FailInput(prefix + "refused by the filter module");
    if (facts.Info.Page != page) FailInput(prefix + "no such page");
    facts.DeliveredDepth = SelectColorClass(PixelProduct(facts.Header)).BitsPerPixel;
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
