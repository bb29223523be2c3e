#include "host/module/page_loader.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <vector>

#include "format/color_class.h"
#include "host/images/threaded_row_sink.h"
#include "host/module/row_count_beside.h"
#include "host/module/status_text.h"
#include "host/printable_name.h"
#include "host/tool_error.h"
#include "kernel/quarvexk.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t ReadBufferBytes = 64 * 1024;

void WarnOfFilledRows(const WarningSink& warn, const std::string& prefix, const PageData& data) {
    const std::string first = std::to_string(data.WholeRows + 1);
    const std::string last = std::to_string(data.Height);
    warn(prefix + DataCutShortWords(data) + "; rows " + first + " to " + last + " are filled with colour 0");
}

// Which rows of the page are its own: known before the load, or learnt from
// the count beside it, which settles the page once it ends short of a row or
// once the load fails. Settling refuses a short page, or warns of it and
// fills its rows from the first missing one.
class PageRows {
public:
    PageRows(const Container& file, const PageFacts& facts, const std::string& prefix, const WarningSink& warn)
        : damaged_(facts.Damaged), prefix_(prefix), warn_(warn), kept_(facts.Data.Counted ? facts.Data.WholeRows : INT32_MAX) {
        if (!facts.Data.Counted) count_.emplace(file.Descriptor(), file.Path(), facts.Header, file.Level(), facts.Data);
    }

    // Whether `row` is the page's own rather than filled; waits for the
    // count to reach it.
    bool Own(int32_t row) {
        if (count_ && !count_->Whole(row)) Settle(true);
        return row < kept_;
    }

    // After a failure: the count's read error, or the refusal of a short
    // page, comes first, as when the count was made before anything else;
    // a kept page is warned of if the load had come as far as the warning.
    void SettleAfterFailure(bool warn) {
        if (count_) Settle(warn);
    }

private:
    void Settle(bool warn) {
        const PageData data = count_->Result();
        count_.reset();
        if (!IsCutShort(data)) return;
        if (damaged_ == DamagedPages::Refuse) FailInput(prefix_ + DataCutShortWords(data));
        if (warn) WarnOfFilledRows(warn_, prefix_, data);
        kept_ = data.WholeRows;
    }

    DamagedPages damaged_;
    const std::string& prefix_;
    const WarningSink& warn_;
    int32_t kept_; // rows from here on are filled
    std::optional<RowCountBeside> count_;
};

struct LoadContext {
    RowSink* Sink;
    PageImage Image;
    size_t RowBytes;
    PageRows* Rows;
    bool Greys; // ShownInGreys
    std::vector<uint8_t> FilledRow; // colour 0 at every depth: index 0, or black
    int32_t NextRow = 0;
    std::exception_ptr Error;
};

// The module's palette, or greys where the tool found none: the module
// takes a byte 12 769 bytes before the page's end for the palette's marker
// even inside the rows (JudgeTrailingPalette knows better).
bool TakePalette(const BitmapDesc& bitmap, bool greys, PageImage& image) {
    const int32_t colours = 1 << image.Depth;
    if (bitmap.ColorCount != colours || bitmap.Palette == 0) return false;
    int32_t count = 0;
    const PaletteEntry* entries = HostPaletteEntries(bitmap.Palette, &count);
    if (entries == nullptr || count < colours) return false;
    image.Palette.resize(static_cast<size_t>(colours));
    for (int32_t i = 0; i < colours; ++i) {
        const auto grey = static_cast<uint8_t>(i);
        image.Palette[static_cast<size_t>(i)] = greys ? Rgb{grey, grey, grey}
                                                      : Rgb{entries[i].Red, entries[i].Green, entries[i].Blue};
    }
    return true;
}

int32_t FLTAPI OnLine(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t /*flags*/,
                      int32_t row, int32_t rowCount, uintptr_t /*userData*/) {
    auto* load = reinterpret_cast<LoadContext*>(context);
    try {
        if (row != load->NextRow || rowCount != 1 || row >= load->Image.Height) return HostStatusRowOrder;
        const bool own = load->Rows->Own(row);
        if (row == 0) {
            if (load->Image.Depth < 24 && !TakePalette(*bitmap, load->Greys, load->Image)) return HostStatusNoPalette;
            load->Image.XResolution = bitmap->XResolution;
            load->Image.YResolution = bitmap->YResolution;
            load->Sink->Begin(load->Image);
        }
        if (own) {
            load->Sink->Row({line, load->RowBytes});
        } else {
            load->FilledRow.resize(load->RowBytes);
            load->Sink->Row(load->FilledRow);
        }
        ++load->NextRow;
        return StatusSuccess;
    } catch (...) {
        // Nothing may unwind through the module.
        load->Error = std::current_exception();
        return HostStatusStopped;
    }
}

// The load once the sink is open: warnings first, then every row.
void LoadInto(const FilterModule& module, const Container& file, const PageFacts& facts, const std::string& prefix,
              PageRows& rows, RowSink& sink, const WarningSink& warn) {
    if (facts.Data.Counted && IsCutShort(facts.Data)) WarnOfFilledRows(warn, prefix, facts.Data);
    if (facts.Data.Palette.Fit == TrailingPaletteFit::Absent) warn(prefix + PaletteWords(facts.Data));
    if (facts.Data.Palette.Fit == TrailingPaletteFit::CutShort) {
        warn(prefix + PaletteWords(facts.Data) + "; the page is shown in greys");
    }
    const size_t rowBytes = RowBytes(facts.Info.Width, facts.DeliveredDepth);
    // A large page's rows are written on a thread of their own while the
    // module decodes the rows after them.
    std::optional<ThreadedRowSink> threaded;
    if (ThreadedRowSink::Pays(uint64_t(std::max(facts.Info.Width, 0)) * uint64_t(std::max(facts.Info.Height, 0)),
                               facts.DeliveredDepth)) {
        threaded.emplace(sink, rowBytes);
    }
    RowSink& target = threaded ? *threaded : sink;
    LoadContext context{&target, {}, rowBytes, &rows, ShownInGreys(facts.Data), {}, 0, {}};
    context.Image.Width = facts.Info.Width;
    context.Image.Height = facts.Info.Height;
    context.Image.Depth = facts.DeliveredDepth;

    // The tool supplies the bitmap's storage itself (one row at a time, in
    // the writer), so the module allocates none.
    BitmapDesc bitmap{};
    bitmap.Width = facts.Info.Width;
    bitmap.Height = facts.Info.Height;
    bitmap.BitsPerPixel = facts.DeliveredDepth;
    bitmap.BytesPerLine = static_cast<int32_t>(context.RowBytes);
    bitmap.Flags = BitmapStorageAllocated;

    LoadRequest request{};
    const std::string name = file.Path().string();
    request.FileName = name.c_str();
    request.Bitmap = &bitmap;
    request.LineCallback = OnLine;
    request.Page = facts.Page;
    request.ReadBufferSize = ReadBufferBytes;
    request.CallbackContext = reinterpret_cast<uintptr_t>(&context);

    const int32_t status = module.Load(&request);
    if (bitmap.Palette != 0) HostFreePalette(bitmap.Palette);
    if (context.Error) std::rethrow_exception(context.Error);
    // A failure of the writer on the rows it was given came before the
    // module's, as when the rows were written as they came.
    if (threaded && (status != StatusSuccess || context.NextRow != facts.Info.Height)) threaded->Settle();
    if (status != StatusSuccess) FailInput(prefix + StatusWords(status));
    if (context.NextRow != facts.Info.Height) {
        FailInput(prefix + "the module delivered " + std::to_string(context.NextRow) + " of " +
                  std::to_string(facts.Info.Height) + " rows");
    }
    target.Finish();
}

} // namespace

PageFacts InspectPage(const FilterModule& module, const Container& file, int32_t page, DamagedPages damaged,
                      RowCounting counting) {
    const std::string prefix = PagePrefix(file.Path(), page);
    const int32_t count = file.PageCount();
    if (count == 0) FailInput(PrintableName(file.Path()) + ": the DCX file lists no pages");
    if (page < 1 || page > count) {
        FailInput(prefix + "no such page (the file has " + std::to_string(count) +
                  (count == 1 ? " page)" : " pages)"));
    }
    const PageProbe probe = file.Page(page, counting);
    const bool kept = damaged == DamagedPages::Keep && (probe.Verdict.Image == PageFault::DataCutShort ||
                                                        probe.Verdict.Image == PageFault::PaletteCutShort);
    if (probe.Verdict.Image != PageFault::None && !kept) FailInput(prefix + PageFaultWords(probe, file.FileSize()));

    PageFacts facts;
    facts.Page = page;
    facts.PageCount = count;
    facts.Span = probe.Span;
    facts.Header = probe.Verdict.Header;
    facts.Data = probe.Data;
    facts.Damaged = damaged;
    // A page left to be counted beside its load is counted now: as when its
    // rows were counted first, a refusal for them comes before the module's.
    const auto refuse = [&](const std::string& why) {
        PageRows(file, facts, prefix, {}).SettleAfterFailure(false);
        FailInput(prefix + why);
    };
    InfoRequest request{};
    request.File = file.Handle();
    request.Info = &facts.Info;
    request.Page = page;
    // Another build of the module may judge by other rules than the tool's.
    if (module.Info(&request) != 1) refuse("refused by the filter module");
    if (facts.Info.Page != page) refuse("no such page");
    facts.DeliveredDepth = SelectColorClass(PixelProduct(facts.Header)).BitsPerPixel;
    return facts;
}

void LoadPage(const FilterModule& module, const Container& file, const PageFacts& facts,
              const std::function<RowSink&()>& openSink, const WarningSink& warn) {
    const std::string prefix = PagePrefix(file.Path(), facts.Page);
    PageRows rows(file, facts, prefix, warn);
    bool opened = false;
    try {
        RowSink& sink = openSink();
        opened = true;
        LoadInto(module, file, facts, prefix, rows, sink, warn);
    } catch (...) {
        rows.SettleAfterFailure(opened);
        throw;
    }
}
